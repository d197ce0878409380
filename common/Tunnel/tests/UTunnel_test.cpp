// The tunnel runner: opening with retries and the reconnect schedule on a fake clock, the
// worker's passes with scripted channels and a recording host, and the data pump over real
// loopback sockets.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EventHandlerImplBase.h"
#include "IUTie.h"
#include "SocketEnds.h"
#include "TunnelStallLimit.h"
#include "UException.h"
#include "UHashTable.h"
#include "ULogRateLimit.h"
#include "USocket.h"
#include "USocketChannel.h"
#include "UTrelkFramePacketizerChannel.h"
#include "UTrelkPPPEmulationChannel.h"
#include "ChannelControl.h"
#include "TunnelStallLimit.h"
#include "UTunnel.h"
#include "support/CapturingErrorLog.h"
#include "support/LoopbackListener.h"
#include "support/ScriptedChannel.h"

namespace {

using Clock = std::chrono::steady_clock;

// Time that moves only when the tunnel sleeps.
class FakeClock : public UTunnelClock
{
public:
    std::atomic<unsigned long long> now{1000000};
    std::atomic<unsigned long long> slept{0};
    unsigned long long nowMs() override { return now; }
    void sleepMs(unsigned ms) override
    {
        now += ms;
        slept += ms;
        std::this_thread::yield();
    }
};

// Answers the tunnel's questions (events 2, 3 and 16) from scripted lists, the last answer
// repeating (3 when none is scripted), and notes when each was asked on the fake clock.
class Host : public UEventHandlerImplBase
{
public:
    explicit Host(FakeClock* clock = nullptr) : m_clock(clock) {}

    void answer(int event, std::deque<int> answers)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_answers[event] = std::move(answers);
    }
    // (event, fake time) of every question so far.
    std::vector<std::pair<int, unsigned long long>> asked()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_asked;
    }
    int count(int event)
    {
        int n = 0;
        for (const auto& a : asked())
            n += a.first == event;
        return n;
    }

    int HandleEvent(int event, unsigned int flags, intptr_t pContext1, intptr_t pContext2,
                    const char* szDescr) override
    {
        if (event != EVENT_TYPE_CONNECT_FAILED && event != EVENT_NEED_TO_RECONNECT &&
            event != EVENT_TYPE_IS_OPEN_CONNECTION)
            return UEventHandlerImplBase::HandleEvent(event, flags, pContext1, pContext2, szDescr);
        std::lock_guard<std::mutex> guard(m_lock);
        m_asked.emplace_back(event, m_clock ? m_clock->now.load() : 0);
        std::deque<int>& answers = m_answers[event];
        if (answers.empty())
            return EVENT_RESULT_NOT_HANDLED;
        const int result = answers.front();
        if (answers.size() > 1)
            answers.pop_front();
        return result;
    }

private:
    FakeClock* m_clock;
    std::mutex m_lock;
    std::map<int, std::deque<int>> m_answers;
    std::vector<std::pair<int, unsigned long long>> m_asked;
};

class TestTie : public IUTie
{
public:
    std::atomic<int> reconnectStarts{0}, reconnectEnds{0}, closed{0};
    // What the tunnel never calls.
    int setSocket(int) override { return -1; }
    int configure(UPropertyList&) override { return -1; }
    int reserved1() override { return 0; }
    void setId(const char*) override {}
    IUChannel* getChannel(bool) override { return nullptr; }
    int getLastErrorCode(bool) override { return -1; }
    CString getLastErrorText(bool) override { return CString(); }
    int getStatistics(int64_t&, int64_t&, int64_t&, int64_t&) override { return 0; }
    void resetStatistics() override {}
    int open() override { return -1; }
    int restart() override { return -1; }
    int close() override { return -1; }
    bool isRunning() override { return false; }
    bool isOpen() override { return false; }
    int reserved2() override { return 0; }
    int setEventHandler(IUEventHandler*) override { return 0; }
    int reserved3() override { return 1; }

    CString getId() override { return "tie1"; }
    int notifyReconnection(bool starts) override
    {
        ++(starts ? reconnectStarts : reconnectEnds);
        return 1;
    }
    int notifyTunnelClosed() override
    {
        ++closed;
        return 1;
    }
};

// A channel whose Open fails with the given result and error.
std::unique_ptr<ScriptedChannel> Failing(int rc, int err)
{
    auto channel = std::make_unique<ScriptedChannel>();
    channel->openResult = rc;
    channel->setOwnError(err, "scripted failure");
    return channel;
}

bool Logged(const CapturingErrorLog& log, const std::string& part)
{
    return log.text().find(part) != std::string::npos;
}

// How long a test waits for what is sure to come (a log line, a state of the worker): a bound
// on a hang, not a guess at the machine's speed, so far beyond what a sanitizer build on a
// loaded machine takes. A wait that runs out fails the test.
constexpr int kWaitMs = 60000;
// What a row calls an end "at once" comes this soon: well before the limit that would end the
// same wait later (the stall limit, 30 s; a PPP negotiation's 40 s).
constexpr int kAtOnceMs = 10000;

// Every row here is written against the tunnel's own stall limit: fake clocks step past its
// 30 s, and real waits end long before it. A limit that the environment shortens for other
// tests (TRELK_TEST_STALL_LIMIT_MS) must not reach this program; the limit is read once, at
// its first use, after this.
class OwnStallLimit : public ::testing::Environment
{
public:
    void SetUp() override
    {
        unsetenv("TRELK_TEST_STALL_LIMIT_MS");
        ASSERT_EQ(tunnelStallLimitMs(), 30000u);
    }
};
::testing::Environment* const g_ownStallLimit = ::testing::AddGlobalTestEnvironment(new OwnStallLimit);

// Waits up to `ms` for `condition`.
template <class Condition>
bool WaitFor(Condition condition, int ms = kWaitMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// True when a thread of this process other than the caller sleeps in one of `calls` (system
// call numbers), as the kernel reports it: a worker is known to wait before a test measures
// how soon it is let go, instead of being given a guessed head start.
bool AnotherThreadSleepsIn(std::initializer_list<long> calls)
{
    const long self = syscall(SYS_gettid);
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool found = false;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.' || std::atol(task->d_name) == self)
            continue;
        // "<number> <arguments>" while in a call; "running" or "-1 ..." otherwise.
        std::ifstream record(std::string("/proc/self/task/") + task->d_name + "/syscall");
        long call = -1;
        if (record >> call && std::find(calls.begin(), calls.end(), call) != calls.end()) {
            found = true;
            break;
        }
    }
    closedir(tasks);
    return found;
}

// Waits for `condition` while `progress()` keeps changing: the bound restarts at each change,
// so that a slow machine is waited for and only a stall of `ms` fails.
template <class Condition, class Progress>
bool WaitWhileMoving(Condition condition, Progress progress, int ms = kWaitMs)
{
    for (auto last = progress();;) {
        if (WaitFor([&] { return condition() || progress() != last; }, ms) == false)
            return false;
        if (condition())
            return true;
        last = progress();
    }
}

// Waits for `part` in the captured log; a failure carries the whole log.
::testing::AssertionResult LoggedSoon(const CapturingErrorLog& log, const std::string& part, int ms = kWaitMs)
{
    if (WaitFor([&] { return Logged(log, part); }, ms))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << part << "\" within " << ms << " ms in the log:\n" << log.text();
}

// The pump's wait on its descriptors, and a channel's read that blocks.
bool AnotherThreadPolls() { return AnotherThreadSleepsIn({SYS_poll, SYS_ppoll}); }
bool AnotherThreadReads() { return AnotherThreadSleepsIn({SYS_read}); }
bool AnotherThreadSends() { return AnotherThreadSleepsIn({SYS_sendto, SYS_write}); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Opening, on the fake clock
// ---------------------------------------------------------------------------------------

TEST(TunnelOpening, SeriesAlternativesAndTheHostsAnswer)
{
    struct Case {
        const char* name;
        int rc, err;              // the first channel's failure
        bool alternativeOpens;    // a second channel, reached through getOwner, opens
        std::deque<int> answers;  // the host's answers to event 2
        int opens;                // Open calls on the first channel
        unsigned long long slept;
        int questions;
        bool opened;
        int tieClosed;
    };
    const Case cases[] = {
        {"7 attempts, six pauses, one question", -1, 111, false, {}, 7, 6 * 3000, 1, false, 0},
        {"an alternative opens", -1, 111, true, {}, 1, 0, 0, true, 0},
        {"403 ends the series at once", -1, 403, true, {}, 1, 0, 1, false, 0},
        {"invalid session ends the series", -1, static_cast<int>(0xC0000520), false, {}, 1, 0, 1, false, 0},
        {"rc other than -1 is final", 1, 0, false, {}, 1, 0, 1, false, 0},
        {"answer 4 starts another series", -1, 111, false, {4, 3}, 14, 13 * 3000, 2, false, 0},
        {"answer 5 tells the tie", -1, 111, false, {5}, 7, 6 * 3000, 1, false, 1},
    };
    for (const Case& c : cases) {
        CapturingErrorLog log;
        FakeClock clock;
        Host host(&clock);
        host.answer(EVENT_TYPE_CONNECT_FAILED, c.answers);
        TestTie tie;
        UTunnel tunnel;
        tunnel.setClock(&clock);
        tunnel.setEventHandler(&host);
        tunnel.setParentTie(&tie);
        auto first = Failing(c.rc, c.err);
        ScriptedChannel alternative;
        if (c.alternativeOpens)
            first->setOwner(&alternative);
        IUChannel* result = tunnel.OpenChannel(first.get(), nullptr, UTunnel::kServerSide);
        EXPECT_EQ(result, c.opened ? static_cast<IUChannel*>(&alternative) : nullptr) << c.name;
        EXPECT_EQ(first->opens, c.opens) << c.name;
        EXPECT_EQ(clock.slept.load(), c.slept) << c.name;
        EXPECT_EQ(host.count(EVENT_TYPE_CONNECT_FAILED), c.questions) << c.name;
        EXPECT_EQ(tie.closed.load(), c.tieClosed) << c.name;
        EXPECT_EQ(Logged(log, "try alternative channel"), c.alternativeOpens && c.err == 111) << c.name;
        EXPECT_EQ(alternative.opens, c.alternativeOpens && c.err == 111 ? 1 : 0) << c.name;
    }
}

TEST(TunnelOpening, AChannelWhoseOpenThrowsIsNeverHandedOn)
{
    class Throwing : public ScriptedChannel
    {
    public:
        int Open() override { throw UException(0, "/test", "Open", 1, "EXCEPTION - %s", "boom"); }
    };
    for (const int reconnect : {0, 1}) {
        FakeClock clock;
        UTunnel tunnel;
        tunnel.setClock(&clock);
        tunnel.m_bTryToReconnect = reconnect;
        Throwing channel;
        EXPECT_EQ(tunnel.OpenChannel(&channel, nullptr, UTunnel::kTunnelSide), nullptr) << reconnect;
    }
}

TEST(TunnelOpening, ReconnectLoopSchedule)
{
    struct Case {
        const char* name;
        unsigned timeout;
        int delay;
        int rc, err;
        const char* line;      // the attempt line that ends the loop
        bool tieTold;
        std::vector<int> pauses;  // distinct pauses, in order
        unsigned long long slept = 0;  // all pauses together, when not 0
        int attempts = 0;              // attempts made, when not 0
    };
    // Every failed attempt waits at least 1 s, doubling up to 10 s: a first opening too, and
    // whatever the configured delay.
    const Case cases[] = {
        {"timeout 0", 0, 500, -1, 111, "Maximum Reconnection Timeout reached (0 ms) - Giving up retry...", true, {}},
        {"a short delay waits for the floor", 700000, 500, -1, 111,
         "Maximum Reconnection Timeout reached (700000 ms) - Giving up retry...", true, {1000, 2000, 4000, 8000, 10000}},
        {"a missing delay waits as long: attempts at 0, 1, 3, 7, 15, 25 and 35 s", 30000, 0, -1, 111,
         "Maximum Reconnection Timeout reached (30000 ms)", true, {1000, 2000, 4000, 8000, 10000}, 35000, 7},
        {"a delay stays until the floor passes it", 700000, 5000, -1, 111, "Maximum Reconnection Timeout reached", true,
         {5000, 8000, 10000}},
        {"a long delay stays", 700000, 20000, -1, 111, "Maximum Reconnection Timeout reached", true, {20000}},
        {"a pause sleeps whole slices", 1, 1300, -1, 111, "Maximum Reconnection Timeout reached (1 ms)", true, {1300}, 1500},
        {"rc 1 with error 0", 700000, 500, 1, 0, "Received HTTP 0 response - Session Invalid - Abort", false, {}},
        {"invalid session", 700000, 500, -1, static_cast<int>(0xC0000520),
         "Received HTTP -1073740512 response - Session Invalid - Abort", true, {}},
    };
    for (const Case& c : cases) {
        CapturingErrorLog log;
        FakeClock clock;
        TestTie tie;
        UTunnel tunnel;
        tunnel.setClock(&clock);
        tunnel.setParentTie(&tie);
        tunnel.m_bTryToReconnect = 1;
        tunnel.m_reconnectTimeout = c.timeout;
        tunnel.m_reconnectDelay = c.delay;
        auto channel = Failing(c.rc, c.err);
        EXPECT_EQ(tunnel.OpenChannel(channel.get(), nullptr, UTunnel::kTunnelSide), nullptr) << c.name;
        EXPECT_TRUE(Logged(log, c.line)) << c.name;
        EXPECT_EQ(tie.closed.load(), c.tieTold ? 1 : 0) << c.name;
        EXPECT_TRUE(Logged(log, "0,,,, [Tunnel CONNECT (Server: , Attempt #0)] - BEGINS\n")) << c.name;
        std::vector<int> pauses;
        const std::string text = log.text();
        const std::string marker = "Waiting for ";
        for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
            const int pause = std::stoi(text.substr(at + marker.size()));
            if (pauses.empty() || pauses.back() != pause)
                pauses.push_back(pause);
        }
        EXPECT_EQ(pauses, c.pauses) << c.name;
        if (c.slept != 0) {
            EXPECT_EQ(clock.slept.load(), c.slept) << c.name;
        }
        if (c.attempts != 0) {
            EXPECT_EQ(channel->opens, c.attempts) << c.name;
        }
    }
}

TEST(TunnelOpening, AttemptLinesGoThroughTheLogRateLimit)
{
    // A gateway that refuses at once, and a log limit whose second never ends: each kind of
    // attempt line is written once, the rest counted.
    CapturingErrorLog log;
    FakeClock clock;
    UTunnel tunnel;
    tunnel.setClock(&clock);
    tunnel.m_bTryToReconnect = 1;
    tunnel.m_reconnectTimeout = 30000;
    tunnel.m_reconnectDelay = 0;
    auto channel = Failing(-1, 111);
    {
        ULogRateLimits limits([]() -> unsigned long long { return 5000; });
        ULogRateLimitScope limited(limits);
        EXPECT_EQ(tunnel.OpenChannel(channel.get(), nullptr, UTunnel::kTunnelSide), nullptr);
    }
    ASSERT_EQ(channel->opens, 7);
    const std::string text = log.text();
    auto count = [&](const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("- BEGINS\n"), 1u) << text;
    EXPECT_EQ(count("- ENDS (FAILED"), 1u) << text;
    EXPECT_EQ(count("- Waiting for "), 1u) << text;
    EXPECT_EQ(count("Maximum Reconnection Timeout reached (30000 ms)"), 1u) << text;
    // BEGINS and ENDS left six out each, the pauses five.
    EXPECT_EQ(count("0,,,, ... 6 more in the last second\n"), 2u) << text;
    EXPECT_EQ(count("0,,,, ... 5 more in the last second\n"), 1u) << text;
}

TEST(TunnelOpening, OtherSideClosingEndsTheAttempts)
{
    // The other side closes during the first attempt, with an error (a reset) or without; the
    // pass's cause then names its error, else its going.
    class ClosesOther : public ScriptedChannel
    {
    public:
        ScriptedChannel* other = nullptr;
        int otherError = 0;
        int Open() override
        {
            if (otherError != 0)
                other->setOwnError(otherError, "reset");
            other->Close();
            return ScriptedChannel::Open();
        }
    };
    for (const int reconnect : {0, 1})
        for (const int otherError : {0, ECONNRESET}) {
            CapturingErrorLog log;
            FakeClock clock;
            UTunnel tunnel;
            tunnel.setClock(&clock);
            tunnel.m_bTryToReconnect = reconnect;
            ScriptedChannel other;
            other.Open();
            ClosesOther channel;
            channel.other = &other;
            channel.otherError = otherError;
            channel.openResult = -1;
            channel.setOwnError(111, "refused");
            EXPECT_EQ(tunnel.OpenChannel(&channel, &other, UTunnel::kTunnelSide), nullptr);
            EXPECT_EQ(channel.opens, 1);
            EXPECT_TRUE(Logged(log, reconnect ? "PPP disconnected...Restart reconnection"
                                              : "other side channel closed. Dont retry"))
                << reconnect;
            EXPECT_EQ(tunnel.passEndError(), otherError != 0 ? otherError : ECONNABORTED) << reconnect;
        }
}

// ---------------------------------------------------------------------------------------
// The worker's passes, with scripted channels
// ---------------------------------------------------------------------------------------

namespace {

// A scripted side whose descriptor never becomes readable and that has nothing to read. As
// the tunnel side it asks for idle waits of `pushUs` (0: the pump's own).
struct QuietSide
{
    class QuietChannel : public ScriptedChannel
    {
    public:
        std::atomic<int> pushUs{0};
        int OnPushEvent() override { return pushUs; }
    };
    int pipeFds[2] = {-1, -1};
    QuietChannel channel;
    QuietSide()
    {
        if (pipe(pipeFds) == 0)
            channel.readHandle = pipeFds[0];
        channel.availableResult = 0;
    }
    ~QuietSide()
    {
        close(pipeFds[0]);
        close(pipeFds[1]);
    }
};

// A scripted side whose descriptor is always readable: the pump reads its script, then its
// end (the peer closed). The push step asks for short idle waits.
class ChattySide : public ScriptedChannel
{
public:
    ChattySide() : m_fd(open("/dev/zero", O_RDONLY)) { readHandle = m_fd; }
    ~ChattySide() override { close(m_fd); }
    int OnPushEvent() override { return 1000000; }  // 1 s, the shortest idle wait that asks event 16

private:
    int m_fd;
};

// A tunnel on the fake clock with a recording host. A test declares the sides it gives the
// tunnel before its Runner: the tunnel, its last member, stops the worker before they go, on
// every exit path (a failed ASSERT returns at once).
struct Runner
{
    CapturingErrorLog log;
    FakeClock clock;
    Host host{&clock};
    TestTie tie;
    UTunnel tunnel;
    Runner()
    {
        tunnel.setClock(&clock);
        tunnel.setEventHandler(&host);
        tunnel.setParentTie(&tie);
    }
    // Waits until the worker waits before a pass again.
    bool parked() { return WaitFor([&] { return !tunnel.isOpen(); }); }
};

}  // namespace

TEST(TunnelThreads, OpenWakeUpAndInvalidParameters)
{
    QuietSide server, tunnelSide;
    Runner r;
    EXPECT_EQ(r.tunnel.Open(), 0);
    EXPECT_TRUE(r.tunnel.isRunning());
    EXPECT_FALSE(r.tunnel.isOpen());
    // Waiting: a second Open finds the thread running.
    EXPECT_EQ(r.tunnel.Open(), -1);
    EXPECT_TRUE(Logged(r.log, "Create thread failed (last error)"));
    // Woken without channels: "Invalid parameters", then waiting again.
    EXPECT_EQ(r.tunnel.wakeUp(), 0);
    ASSERT_TRUE(LoggedSoon(r.log, "Invalid parameters"));
    ASSERT_TRUE(r.parked()) << r.log.text();

    // Working: a pass that stays in the pump until Close, in idle waits longer than Close
    // waits for a worker to stop: only the stop can end them in time.
    tunnelSide.channel.pushUs = 2 * UTunnel::kStopWaitMs * 1000;
    r.tunnel.setServerSideChannel(&server.channel);
    r.tunnel.setTunnelSideChannel(&tunnelSide.channel);
    EXPECT_EQ(r.tunnel.wakeUp(), 0);
    ASSERT_TRUE(LoggedSoon(r.log, "let's pump data"));
    EXPECT_EQ(r.tunnel.wakeUp(), -1);
    EXPECT_EQ(r.tunnel.Open(), -1);
    EXPECT_TRUE(Logged(r.log, "is already open"));
    r.tunnel.setServerSideChannel(nullptr);
    EXPECT_TRUE(Logged(r.log, "attempt to set server side channel while tunnel is open"));

    ASSERT_TRUE(WaitFor(AnotherThreadPolls)) << r.log.text();
    EXPECT_EQ(r.tunnel.Close(), 0);
    EXPECT_FALSE(Logged(r.log, "The thread is not responding")) << r.log.text();
    EXPECT_FALSE(r.tunnel.isRunning());
    EXPECT_GE(server.channel.closes, 1);
    EXPECT_GE(tunnelSide.channel.closes, 1);
    // Closed: Close again does nothing; Open starts a fresh worker.
    EXPECT_EQ(r.tunnel.Close(), 0);
    EXPECT_EQ(r.tunnel.Open(), 0);
    EXPECT_EQ(r.tunnel.Close(), 0);
}

TEST(TunnelThreads, PassOutcomes)
{
    struct Case {
        const char* name;
        int reconnect;
        std::deque<int> reconnectAnswers;  // event 3
        const char* outcome;               // the log line that decides
        int tunnelOpens;                   // by the time the outcome is logged
    };
    const Case cases[] = {
        {"reconnection off: processing complete", 0, {}, "processing complete", 1},
        {"tunnel down with reconnection: a new pass", 1, {0}, "Tunnel Channel Disconnected", 1},
        {"host aborts the reconnection", 1, {5}, "reconnection aborted", 1},
    };
    for (const Case& c : cases) {
        QuietSide server;
        ChattySide tunnelSide;
        Runner r;
        r.host.answer(EVENT_NEED_TO_RECONNECT, c.reconnectAnswers);
        r.tunnel.m_bTryToReconnect = c.reconnect;
        tunnelSide.script({{"hello"}});
        r.tunnel.setServerSideChannel(&server.channel);
        r.tunnel.setTunnelSideChannel(&tunnelSide);
        ASSERT_EQ(r.tunnel.Open(), 0);
        ASSERT_EQ(r.tunnel.wakeUp(), 0);
        ASSERT_TRUE(LoggedSoon(r.log, c.outcome)) << c.name;
        if (c.reconnect && c.reconnectAnswers.front() == 0) {
            // The next pass opens both sides again and tells the tie.
            ASSERT_TRUE(WaitFor([&] { return r.tie.reconnectEnds.load() >= 1; })) << c.name << r.log.text();
            EXPECT_GE(r.tie.reconnectStarts.load(), 1);
        } else {
            ASSERT_TRUE(r.parked()) << c.name << r.log.text();
            // Both channel pointers were dropped: the owner sets them again before a wakeUp.
            EXPECT_EQ(r.tunnel.wakeUp(), 0);
            EXPECT_TRUE(LoggedSoon(r.log, "Invalid parameters")) << c.name;
        }
        EXPECT_EQ(r.tunnel.Close(), 0);
        EXPECT_EQ(server.channel.written(), "hello") << c.name;
    }
}

TEST(TunnelThreads, HostAnswering4IsAskedAgainEvery5Seconds)
{
    QuietSide server;
    ChattySide tunnelSide;
    Runner r;
    r.host.answer(EVENT_NEED_TO_RECONNECT, {4, 4, 5});
    r.tunnel.m_bTryToReconnect = 1;
    r.tunnel.setServerSideChannel(&server.channel);
    r.tunnel.setTunnelSideChannel(&tunnelSide);
    ASSERT_EQ(r.tunnel.Open(), 0);
    ASSERT_EQ(r.tunnel.wakeUp(), 0);
    ASSERT_TRUE(LoggedSoon(r.log, "reconnection aborted"));
    std::vector<unsigned long long> times;
    for (const auto& a : r.host.asked())
        if (a.first == EVENT_NEED_TO_RECONNECT)
            times.push_back(a.second);
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[1] - times[0], 5000u);
    EXPECT_EQ(times[2] - times[1], 5000u);
    EXPECT_EQ(r.tunnel.Close(), 0);
}

namespace {

// A local side that always has one more byte for the tunnel.
class TalkativeServer : public ScriptedChannel
{
public:
    TalkativeServer() : m_fd(open("/dev/zero", O_RDONLY))
    {
        readHandle = m_fd;
        availableResult = 1;
    }
    ~TalkativeServer() override { close(m_fd); }
    int Read(char* buffer, int size) override
    {
        if (size <= 0)
            return 0;
        buffer[0] = 'x';
        return 1;
    }

private:
    int m_fd;
};

// A tunnel side whose openings follow a list (0 opens; -1 fails with error 111; past the
// list every opening succeeds) and which goes down at the first Write, after running as long
// as its list says on the fake clock (`tunnel.clock`).
class FlakyTunnel : public QuietSide
{
public:
    class Channel : public ScriptedChannel
    {
    public:
        FakeClock* clock = nullptr;
        std::deque<int> openResults;
        std::deque<unsigned long long> runsMs;
        std::atomic<int> opened{0};
        int Open() override
        {
            openResult = 0;
            if (!openResults.empty()) {
                openResult = openResults.front();
                openResults.pop_front();
            }
            setOwnError(openResult == 0 ? 0 : 111, openResult == 0 ? "" : "refused");
            const int rc = ScriptedChannel::Open();
            opened += rc == 0;
            return rc;
        }
        int Write(const char* buffer, int offset, int length) override
        {
            if (!runsMs.empty()) {
                clock->now += runsMs.front();
                runsMs.pop_front();
            }
            return ScriptedChannel::Write(buffer, offset, length);
        }
    };
    FlakyTunnel()
    {
        channel.readHandle = pipeFds[0];
        tunnel.readHandle = pipeFds[0];
        tunnel.availableResult = 0;
        tunnel.writeResult = CHANNEL_FAILED;
    }
    Channel tunnel;
};

std::vector<int> ReconnectPauses(const std::string& text)
{
    std::vector<int> pauses;
    const std::string marker = "[Tunnel RECONNECT";
    const std::string waiting = "Waiting for ";
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const size_t end = text.find('\n', at);
        const size_t wait = text.find(waiting, at);
        if (wait != std::string::npos && wait < end)
            pauses.push_back(std::stoi(text.substr(wait + waiting.size())));
    }
    return pauses;
}

}  // namespace

TEST(TunnelThreads, AReconnectionSeriesWaitsLongerAfterEachFailure)
{
    struct Case {
        const char* name;
        std::deque<int> openResults;
        std::deque<unsigned long long> runsMs;
        std::vector<int> pauses;  // the first reconnect pauses, in order
    };
    const Case cases[] = {
        {"the tunnel goes down at once, again and again", {}, {}, {1000, 2000, 4000, 8000, 10000, 10000}},
        {"failed attempts and short runs count alike", {0, -1, -1}, {}, {1000, 2000, 4000, 8000, 10000}},
        {"a run of a minute starts a new series", {0, 0, -1}, {1000, 60000}, {1000, 1000, 2000, 4000}},
    };
    for (const Case& c : cases) {
        TalkativeServer server;
        FlakyTunnel tunnelSide;
        Runner r;
        r.host.answer(EVENT_NEED_TO_RECONNECT, {0});
        r.tunnel.m_bTryToReconnect = 1;
        r.tunnel.m_reconnectDelay = 0;
        r.tunnel.m_reconnectTimeout = 900000;
        tunnelSide.tunnel.clock = &r.clock;
        tunnelSide.tunnel.openResults = c.openResults;
        tunnelSide.tunnel.runsMs = c.runsMs;
        r.tunnel.setServerSideChannel(&server);
        r.tunnel.setTunnelSideChannel(&tunnelSide.tunnel);
        ASSERT_EQ(r.tunnel.Open(), 0);
        ASSERT_EQ(r.tunnel.wakeUp(), 0);
        ASSERT_TRUE(WaitFor([&] { return ReconnectPauses(r.log.text()).size() >= c.pauses.size(); }))
            << c.name << r.log.text();
        EXPECT_EQ(r.tunnel.Close(), 0);
        std::vector<int> pauses = ReconnectPauses(r.log.text());
        pauses.resize(c.pauses.size());
        EXPECT_EQ(pauses, c.pauses) << c.name;
        EXPECT_FALSE(Logged(r.log, "[Tunnel CONNECT (Server: , Attempt #0)] - Waiting")) << c.name;
    }
}

TEST(TunnelThreads, AReconnectionTellsTheTieWhatThePassBeforeItLost)
{
    // Each pass reads a local byte whose write into the tunnel side fails, and the failure
    // drops three writes that a layer of the tunnel side held: as each reconnection starts,
    // the tie hears of four reads lost, each pass's own, and of no unacknowledged bytes that
    // it could know of (no TCP connection).
    class DroppingTunnel : public QuietSide::QuietChannel
    {
    public:
        int Write(const char*, int, int) override
        {
            m_dropped += 3;
            return CHANNEL_FAILED;
        }
        int IOControl(int code, intptr_t arg1, intptr_t arg2) override
        {
            if (code == CHANNEL_IOCTL_TAKE_DROPPED_WRITES) {
                *reinterpret_cast<unsigned long long*>(arg1) += m_dropped;
                m_dropped = 0;
            }
            return QuietSide::QuietChannel::IOControl(code, arg1, arg2);
        }

    private:
        unsigned long long m_dropped = 0;
    };
    class LossTie : public TestTie
    {
    public:
        UTunnel* tunnel = nullptr;
        std::vector<ReconnectionLoss> losses() const
        {
            std::lock_guard<std::mutex> guard(m_lock);
            return m_losses;
        }
        int notifyReconnection(bool starts) override
        {
            if (starts) {
                std::lock_guard<std::mutex> guard(m_lock);
                m_losses.push_back(tunnel->reconnectionLoss());
            }
            return TestTie::notifyReconnection(starts);
        }

    private:
        mutable std::mutex m_lock;
        std::vector<ReconnectionLoss> m_losses;
    };
    TalkativeServer server;
    QuietSide tunnelSide;
    DroppingTunnel tunnelChannel;
    tunnelChannel.readHandle = tunnelSide.pipeFds[0];
    tunnelChannel.availableResult = 0;
    LossTie tie;
    Runner r;
    tie.tunnel = &r.tunnel;
    r.tunnel.setParentTie(&tie);
    r.host.answer(EVENT_NEED_TO_RECONNECT, {0});
    r.tunnel.m_bTryToReconnect = 1;
    r.tunnel.m_reconnectDelay = 0;
    r.tunnel.setServerSideChannel(&server);
    r.tunnel.setTunnelSideChannel(&tunnelChannel);
    ASSERT_EQ(r.tunnel.Open(), 0);
    ASSERT_EQ(r.tunnel.wakeUp(), 0);
    ASSERT_TRUE(WaitFor([&] { return tie.losses().size() >= 3; })) << r.log.text();
    EXPECT_EQ(r.tunnel.Close(), 0);
    for (const ReconnectionLoss& loss : tie.losses()) {
        EXPECT_EQ(4u, loss.lostReads);
        EXPECT_EQ(-1, loss.unacknowledgedBytes);
    }
}

TEST(TunnelThreads, AMebibyteOfBadFramesWritesAFewLinesAndCountsTheRest)
{
    // The local side stays open and quiet, so no limit of the pass runs while the bad frames
    // are decoded: nothing waits for either side, and the gateway's silence counts only after
    // the local side's end (bytes that decode to nothing are no answer). The pass ends once
    // the gateway has ended and the local side stays idle, however long a sanitizer on a
    // loaded machine takes for the mebibyte; the wait follows what the frames layer takes and
    // bounds only a stall.
    class CountedSide : public ChattySide
    {
    public:
        std::atomic<long long> taken{0};
        int Read(char* buffer, int size) override
        {
            const int n = ChattySide::Read(buffer, size);
            taken += n > 0 ? n : 0;
            return n;
        }
    };
    CapturingErrorLog log;
    QuietSide server;
    CountedSide gateway;
    const int bytes = 1 << 20;
    // A bad header at every byte; the last begins none (a magic byte there would begin a frame
    // that the gateway's end cut).
    gateway.script(ScriptedChannel::cut(std::string(bytes - 1, '\xA7') + '\x01', 65536));
    UTrelkFramePacketizerChannel frames(&gateway);
    UPropertyList settings;
    settings.setProperty("FastPPPMode", "2");
    frames.setProperties(settings);
    UTunnel tunnel;
    tunnel.setServerSideChannel(&server.channel);
    tunnel.setTunnelSideChannel(&frames);
    ASSERT_EQ(tunnel.Open(), 0);
    ASSERT_EQ(tunnel.wakeUp(), 0);
    // Either outcome of the pass ends the wait; only the orderly one is right.
    const auto ended = [&] { return Logged(log, "processing complete") || Logged(log, "loop terminated by exception"); };
    ASSERT_TRUE(WaitWhileMoving(ended, [&] { return gateway.taken.load(); }))
        << gateway.taken << " bytes taken; " << log.text();
    ASSERT_TRUE(Logged(log, "processing complete")) << log.text();
    EXPECT_EQ(tunnel.Close(), 0);
    EXPECT_TRUE(gateway.readsDone());

    size_t written = 0;
    unsigned long long leftOut = 0;
    const std::string counted = "UTrelkFramePacketizerChannel::Read(), ... ";
    for (const std::string& line : log.lines()) {
        if (line.find("UTrelkFramePacketizerChannel::Read(), Wrong header, -3\n") != std::string::npos)
            ++written;
        const size_t at = line.find(counted);
        if (at != std::string::npos)
            leftOut += std::stoull(line.substr(at + counted.size()));
    }
    // One line a second and the counts; every byte but the last three (too short for a
    // header) was a bad header.
    EXPECT_GE(written, 1u);
    EXPECT_LT(written, 200u);
    EXPECT_EQ(written + leftOut, static_cast<unsigned long long>(bytes - 3));
}

TEST(TunnelThreads, AFailedPassDoesNotSpoilTheNextOne)
{
    QuietSide server;
    ChattySide tunnelSide;
    Runner r;
    r.tunnel.m_bTryToReconnect = 1;
    r.host.answer(EVENT_NEED_TO_RECONNECT, {5});
    server.channel.openResult = -1;
    server.channel.setOwnError(111, "refused");
    r.tunnel.setServerSideChannel(&server.channel);
    r.tunnel.setTunnelSideChannel(&tunnelSide);
    ASSERT_EQ(r.tunnel.Open(), 0);
    ASSERT_EQ(r.tunnel.wakeUp(), 0);
    ASSERT_TRUE(LoggedSoon(r.log, "loop terminated by exception"));
    ASSERT_TRUE(r.parked()) << r.log.text();
    EXPECT_TRUE(Logged(r.log, "local side OpenChannel error. Number of attempts, 1"));

    server.channel.openResult = 0;
    r.tunnel.setServerSideChannel(&server.channel);
    r.tunnel.setTunnelSideChannel(&tunnelSide);
    ASSERT_EQ(r.tunnel.wakeUp(), 0);
    // The tunnel side goes down: the host is asked about a reconnection.
    ASSERT_TRUE(WaitFor([&] { return r.host.count(EVENT_NEED_TO_RECONNECT) == 1; })) << r.log.text();
    EXPECT_EQ(r.tunnel.Close(), 0);
}

namespace {

// A tunnel side whose Open waits until it is stopped, and that loses the first stop it gets,
// as a socket channel's Open does when the stop lands just before it starts (the Open clears
// its stop flag).
class OpeningThatLosesAStop : public ScriptedChannel
{
public:
    int Open() override
    {
        std::unique_lock<std::mutex> hold(m_waitLock);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(hold, [&] { return m_stops >= 2 || m_released; });
        return -1;
    }
    int IOControl(int code, intptr_t, intptr_t) override
    {
        if (code == CHANNEL_IOCTL_STOP) {
            std::lock_guard<std::mutex> hold(m_waitLock);
            ++m_stops;
            m_changed.notify_all();
        }
        return EVENT_RESULT_NOT_HANDLED;
    }
    bool waitEntered()
    {
        std::unique_lock<std::mutex> hold(m_waitLock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] { return m_entered; });
    }
    int stops()
    {
        std::lock_guard<std::mutex> hold(m_waitLock);
        return m_stops;
    }
    // Lets an Open that no stop ended go.
    void release()
    {
        std::lock_guard<std::mutex> hold(m_waitLock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_waitLock;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
    int m_stops = 0;
};

}  // namespace

TEST(TunnelThreads, AStopThatAnOpeningLostIsDeliveredAgain)
{
    // Close's wait is cut short: reaching the cancel at all is the fault.
    class Watch : public FakeClock
    {
    public:
        std::atomic<bool> cancelled{false};
        OpeningThatLosesAStop* opening = nullptr;
        unsigned stopWaitMs() override { return 10000; }
        bool terminateWorker(UThread& worker, unsigned exitCode) override
        {
            cancelled = true;
            opening->release();
            worker.wait(kWaitMs);
            return worker.terminate(exitCode);
        }
    };
    CapturingErrorLog log;
    Watch clock;
    QuietSide server;
    OpeningThatLosesAStop tunnelSide;
    clock.opening = &tunnelSide;
    UTunnel tunnel;
    tunnel.setClock(&clock);
    tunnel.setServerSideChannel(&server.channel);
    tunnel.setTunnelSideChannel(&tunnelSide);
    ASSERT_EQ(tunnel.Open(), 0);
    ASSERT_EQ(tunnel.wakeUp(), 0);
    ASSERT_TRUE(tunnelSide.waitEntered());
    EXPECT_EQ(tunnel.Close(), 0);
    EXPECT_FALSE(clock.cancelled.load());
    EXPECT_FALSE(Logged(log, "The thread is not responding")) << log.text();
    EXPECT_GE(tunnelSide.stops(), 2);
    EXPECT_FALSE(tunnel.isRunning());
    // The worker is gone, so its channels were closed.
    EXPECT_GE(server.channel.closes, 1);
    EXPECT_GE(tunnelSide.closes, 1);
}

namespace {

// A tunnel side whose Open waits for a stop, then fails, or (`opensAnyway`) succeeds all the
// same, as an opening that finishes just as its owner closes it.
class OpeningUntilStopped : public ScriptedChannel
{
public:
    explicit OpeningUntilStopped(bool opensAnyway) : m_opensAnyway(opensAnyway) {}
    int Open() override
    {
        {
            std::unique_lock<std::mutex> hold(m_waitLock);
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait(hold, [&] { return m_stopped; });
        }
        return m_opensAnyway ? ScriptedChannel::Open() : -1;
    }
    int IOControl(int code, intptr_t, intptr_t) override
    {
        if (code == CHANNEL_IOCTL_STOP) {
            std::lock_guard<std::mutex> hold(m_waitLock);
            m_stopped = true;
            m_changed.notify_all();
        }
        return EVENT_RESULT_NOT_HANDLED;
    }
    bool waitEntered()
    {
        std::unique_lock<std::mutex> hold(m_waitLock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] { return m_entered; });
    }

private:
    const bool m_opensAnyway;
    std::mutex m_waitLock;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_stopped = false;
};

}  // namespace

TEST(TunnelThreads, CloseWhileOpeningClosesOnlyUntilThePumpHasTheServerSide)
{
    // Still opening, or opened just as the stop came: the pass ends as a failed opening, and
    // the pump never reads the server side's bytes.
    for (const bool opensAnyway : {false, true}) {
        ChattySide server;
        OpeningUntilStopped tunnelSide(opensAnyway);
        Runner r;
        server.script({{"hello"}});
        r.tunnel.setServerSideChannel(&server);
        r.tunnel.setTunnelSideChannel(&tunnelSide);
        ASSERT_EQ(r.tunnel.Open(), 0);
        ASSERT_EQ(r.tunnel.wakeUp(), 0);
        ASSERT_TRUE(tunnelSide.waitEntered());
        EXPECT_TRUE(r.tunnel.CloseWhileOpening()) << opensAnyway;
        EXPECT_FALSE(r.tunnel.isRunning()) << opensAnyway;
        EXPECT_NE(r.tunnel.getResult(), 0) << opensAnyway;
        EXPECT_EQ(tunnelSide.written(), "") << opensAnyway;
        EXPECT_FALSE(Logged(r.log, "let's pump data")) << opensAnyway << r.log.text();
    }
    // Once the pump has the server side, it alone ends the pass.
    QuietSide server, tunnelSide;
    Runner r;
    r.tunnel.setServerSideChannel(&server.channel);
    r.tunnel.setTunnelSideChannel(&tunnelSide.channel);
    ASSERT_EQ(r.tunnel.Open(), 0);
    ASSERT_EQ(r.tunnel.wakeUp(), 0);
    ASSERT_TRUE(LoggedSoon(r.log, "let's pump data"));
    EXPECT_FALSE(r.tunnel.CloseWhileOpening());
    EXPECT_TRUE(r.tunnel.isOpen());
    EXPECT_EQ(r.tunnel.Close(), 0);
}

TEST(TunnelOpening, FailedTunnelAttemptsAreCountedInSeriesAndInTheReconnectLoop)
{
    for (const int reconnect : {0, 1}) {
        CapturingErrorLog log;
        FakeClock clock;
        Host host(&clock);
        UTunnel tunnel;
        tunnel.setClock(&clock);
        tunnel.setEventHandler(&host);
        tunnel.m_bTryToReconnect = reconnect;
        tunnel.m_reconnectTimeout = 30000;  // attempts at 0, 1, 3, 7, 15, 25 and 35 s
        auto channel = Failing(-1, 111);
        EXPECT_EQ(tunnel.OpenChannel(channel.get(), nullptr, UTunnel::kTunnelSide), nullptr);
        EXPECT_EQ(channel->opens, 7) << reconnect;
        EXPECT_EQ(tunnel.failedTunnelAttempts(), 7u) << reconnect;
        // The local side's openings are none of them.
        auto local = Failing(-1, 111);
        EXPECT_EQ(tunnel.OpenChannel(local.get(), nullptr, UTunnel::kServerSide), nullptr);
        EXPECT_EQ(tunnel.failedTunnelAttempts(), 7u) << reconnect;
    }
}

// ---------------------------------------------------------------------------------------
// The pump, over loopback sockets
// ---------------------------------------------------------------------------------------

namespace {

// Records the length of every Write and forwards everything.
class WriteRecorder : public IUChannelImpl
{
public:
    explicit WriteRecorder(IUChannel* transport) : IUChannelImpl(transport) {}
    int getType() override { return CHANNEL_TYPE_SOCKET; }
    int Write(const char* buffer, int offset, int length) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_writes.push_back(length);
            m_offsets.push_back(offset);
        }
        return IUChannelImpl::Write(buffer, offset, length);
    }
    int OnPushEvent() override
    {
        ++pushes;
        return pushUs;
    }
    int Read(char* buffer, int size) override { return m_iTransport->Read(buffer, size); }
    int isAvailable(int ms) override { return m_iTransport->isAvailable(ms); }
    int isWritable() override { return m_iTransport->isWritable(); }
    std::vector<int> writes()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_writes;
    }
    std::atomic<int> pushUs{0};
    // The pump's turns that reached the push step: one that begins after a change has seen it.
    std::atomic<int> pushes{0};
    // Waits until the pump has ended `turns` more turns, so that it has looked at what the
    // test changed before: false when it does not within kWaitMs.
    bool turnsPass(int turns)
    {
        const int target = pushes + turns;
        return WaitFor([&] { return pushes >= target; });
    }

private:
    std::mutex m_lock;
    std::vector<int> m_writes;
    std::vector<int> m_offsets;
};

// A socket channel to a loopback listener, with the peer's end of the connection.
struct SocketSide
{
    LoopbackListener listener;
    USocketBlocking socket;
    USocketChannel channel{&socket};
    WriteRecorder top{&channel};
    int peer = -1;
    SocketSide()
    {
        UPropertyList properties;
        properties.setProperty("TunnelHost", "127.0.0.1");
        properties.setProperty("TunnelPort", std::to_string(listener.port()).c_str());
        channel.setProperties(properties);
    }
    ~SocketSide()
    {
        if (peer >= 0)
            close(peer);
    }
    void acceptPeer() { peer = listener.accept(); }
};

// A packet socket as the server side, as a TUN bridge's, with its peer's end.
struct PacketSide
{
    USocketBlocking socket;
    USocketChannel channel{&socket};
    int peer = -1;
    PacketSide()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0 && socket.attach(fds[0], false) == 0)
            peer = fds[1];
    }
    ~PacketSide()
    {
        if (peer >= 0)
            close(peer);
    }
};

// Reads exactly `count` bytes, or fewer up to the end.
std::string ReadExactly(int fd, size_t count)
{
    std::string data(count, '\0');
    size_t got = 0;
    while (got < count) {
        const ssize_t n = read(fd, &data[got], count - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    data.resize(got);
    return data;
}

std::string ReadAll(int fd, size_t count)
{
    std::string data;
    char buffer[65536];
    while (data.size() < count) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

void WriteAll(int fd, const std::string& data)
{
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// Holds every write while asked to (CHANNEL_IOCTL_HOLD_WRITES), as a TLS layer does; the
// flush of what it holds fails once `flushFails` is set, after `beforeFailure` (when set) has
// run on the worker.
class HoldingRecorder : public WriteRecorder
{
public:
    using WriteRecorder::WriteRecorder;
    std::atomic<bool> flushFails{false};
    std::function<void()> beforeFailure;
    int IOControl(int code, intptr_t arg1, intptr_t arg2) override
    {
        if (code != CHANNEL_IOCTL_HOLD_WRITES)
            return WriteRecorder::IOControl(code, arg1, arg2);
        m_holding = arg1 != 0;
        if (m_holding || !flushFails)
            return CHANNEL_OK;
        if (beforeFailure)
            beforeFailure();
        return CHANNEL_FAILED;
    }
    int Write(const char* buffer, int offset, int length) override
    {
        return m_holding ? length : WriteRecorder::Write(buffer, offset, length);
    }

private:
    bool m_holding = false;
};

// A gateway side that ends in order with a byte of its own (kEndMark first in a read), as a
// TLS layer ends with its close notification: the TCP connection below stays as the gateway
// leaves it.
class MarkedEndSide : public WriteRecorder
{
public:
    static constexpr char kEndMark = '\x15';
    using WriteRecorder::WriteRecorder;
    int Read(char* buffer, int size) override
    {
        const int n = WriteRecorder::Read(buffer, size);
        return n > 0 && buffer[0] == kEndMark ? CHANNEL_PEER_CLOSED : n;
    }
};

// The top of the gateway side of a PumpRun.
enum class TunnelTop
{
    Recording,  // tunnelSide.top
    Holding,    // holding
    MarkedEnd,  // markedEnd
};

// A tunnel with two socket sides, started and pumping.
struct PumpRun
{
    CapturingErrorLog log;
    FakeClock clock;
    Host host{&clock};
    SocketSide server, tunnelSide;
    HoldingRecorder holding{&tunnelSide.channel};
    MarkedEndSide markedEnd{&tunnelSide.channel};
    UTunnel tunnel;
    explicit PumpRun(int reconnect = 0, TunnelTop top = TunnelTop::Recording)
    {
        // A peer that hangs up must not end the test program (the hosts ignore it too).
        ::signal(SIGPIPE, SIG_IGN);
        tunnel.setEventHandler(&host);
        tunnel.m_bTryToReconnect = reconnect;
        tunnel.setServerSideChannel(&server.top);
        IUChannel* const tops[] = {&tunnelSide.top, &holding, &markedEnd};
        tunnel.setTunnelSideChannel(tops[static_cast<int>(top)]);
    }
    // With `local` the server side is that packet socket instead of `server`.
    bool start(PacketSide* local = nullptr)
    {
        if (local != nullptr)
            tunnel.setServerSideChannel(&local->channel);
        if (tunnel.Open() != 0 || tunnel.wakeUp() != 0)
            return false;
        if (local == nullptr)
            server.acceptPeer();
        tunnelSide.acceptPeer();
        return (local != nullptr ? local->peer : server.peer) >= 0 && tunnelSide.peer >= 0 &&
               WaitFor([&] { return log.text().find("let's pump data") != std::string::npos; });
    }
};

}  // namespace

TEST(TunnelThreadsPump, FullReadsGoOutInOneWriteAndHalfClosesPassThrough)
{
    PumpRun run;
    ASSERT_TRUE(run.start()) << run.log.text();
    // Local peer to gateway: a full buffer read goes out in one Write at offset 0.
    const std::string block(8192, 'x');
    WriteAll(run.server.peer, block);
    EXPECT_EQ(ReadAll(run.tunnelSide.peer, block.size()), block);
    const std::vector<int> writes = run.tunnelSide.top.writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0], 8192);

    // The local peer closes its sending side: the gateway side's sending side closes too,
    // and gateway data still reaches the local peer.
    ::shutdown(run.server.peer, SHUT_WR);
    char byte;
    EXPECT_EQ(read(run.tunnelSide.peer, &byte, 1), 0);
    WriteAll(run.tunnelSide.peer, "reply");
    EXPECT_EQ(ReadAll(run.server.peer, 5), "reply");
    // Then the gateway closes too: both down, the pass ends.
    ::shutdown(run.tunnelSide.peer, SHUT_WR);
    ASSERT_TRUE(WaitFor([&] { return run.log.text().find("Tunnels closed. Break the main loop") != std::string::npos; }));
    EXPECT_TRUE(WaitFor([&] { return run.log.text().find("processing complete") != std::string::npos; }));
    EXPECT_EQ(run.tunnel.Close(), 0);
}

namespace {

// How the local peer's connection ends, as its reads see it within 10 s: "fin", "reset" or
// "open". Data before the end is skipped.
std::string LocalEnd(int fd)
{
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 10000) <= 0)
            return "open";
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0)
            return "fin";
        if (n < 0)
            return errno == ECONNRESET ? "reset" : "error";
    }
}

}  // namespace

// Only the gateway side's orderly end (its FIN here; over TLS its close notification) reaches
// the local peer as a FIN and ends the run normally. A reset must not look like a complete
// stream to the local peer: it is reset too, and the run fails. With reconnection on, either
// end asks the host to reconnect and the local peer stays.
TEST(TunnelThreadsPump, OnlyTheGatewaySidesOrderlyEndReachesTheLocalPeerAsAnEnd)
{
    enum End { Fin, Reset };
    const struct
    {
        End end;
        int reconnect;
        const char* localEnd;
        int result;
    } cases[] = {{Fin, 0, "fin", 0}, {Reset, 0, "reset", -1}, {Fin, 1, "open", 0}, {Reset, 1, "open", 0}};
    for (const auto& c : cases) {
        const std::string what = std::string(c.end == Fin ? "fin" : "reset") + " reconnect " + std::to_string(c.reconnect);
        PumpRun run(c.reconnect);
        run.host.answer(EVENT_NEED_TO_RECONNECT, {5});
        run.tunnelSide.top.pushUs = 1000000;  // 1 s idle waits
        ASSERT_TRUE(run.start()) << run.log.text();
        WriteAll(run.tunnelSide.peer, "reply");
        EXPECT_EQ(ReadAll(run.server.peer, 5), "reply") << what;
        if (c.end == Reset) {
            linger hard{1, 0};
            setsockopt(run.tunnelSide.peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            close(run.tunnelSide.peer);
            run.tunnelSide.peer = -1;
        } else {
            ::shutdown(run.tunnelSide.peer, SHUT_WR);
        }
        ASSERT_TRUE(WaitFor([&] { return run.log.text().find("Finished data pumping") != std::string::npos; }, 10000))
            << what;
        EXPECT_NE(run.log.text().find("bTunnelDown=1"), std::string::npos) << what;
        EXPECT_NE(run.log.text().find("bServerDown=0"), std::string::npos) << what;
        if (c.reconnect) {
            EXPECT_TRUE(WaitFor([&] { return run.host.count(EVENT_NEED_TO_RECONNECT) == 1; })) << what;
        } else {
            EXPECT_EQ(run.host.count(EVENT_NEED_TO_RECONNECT), 0) << what;
            EXPECT_EQ(LocalEnd(run.server.peer), c.localEnd) << what;
        }
        EXPECT_EQ(run.tunnel.Close(), 0);
        EXPECT_EQ(run.tunnel.getResult(), c.result) << what << run.log.text();
    }
}

TEST(TunnelThreadsPump, AGatewaySideThatFailsEndsThePassWhileLocalTrafficFlows)
{
    // With reconnection on, the pass must end at once (and the host be asked to reconnect),
    // not after a quiet moment that a local peer sending all the time never leaves: a byte
    // stream sending every 20 ms, or a packet peer sending as fast as the pump reads, whose
    // packets the pump reads on without a look at either side while the gateway side holds
    // them.
    enum How { Reset, Shutdown, FlushFails };
    for (const bool flood : {false, true}) {
        for (const How how : {Reset, Shutdown, FlushFails}) {
            SCOPED_TRACE(std::string(flood ? "packet flood, " : "byte stream, ") + std::to_string(how));
            PumpRun run(1, TunnelTop::Holding);
            run.host.answer(EVENT_NEED_TO_RECONNECT, {5});
            PacketSide packets;
            ASSERT_TRUE(run.start(flood ? &packets : nullptr)) << run.log.text();
            const int peer = flood ? packets.peer : run.server.peer;
            // A send that finds the packet socket full gives up in a moment, so that the
            // sending stops when asked.
            const timeval moment{0, 20000};
            setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, &moment, sizeof moment);
            std::atomic<bool> sending{true};
            std::atomic<int> sent{0};
            std::thread local([&] {
                const std::string packet(1400, 'p');
                while (sending) {
                    if (send(peer, flood ? packet.data() : "ping", flood ? packet.size() : 4, MSG_NOSIGNAL) > 0)
                        ++sent;
                    if (!flood)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
            ASSERT_TRUE(WaitFor([&] { return sent > (flood ? 1000 : 1); }));
            if (how == Reset) {
                linger hard{1, 0};
                setsockopt(run.tunnelSide.peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                close(run.tunnelSide.peer);
                run.tunnelSide.peer = -1;
            } else if (how == Shutdown) {
                ::shutdown(run.tunnelSide.peer, SHUT_WR);
            } else {
                run.holding.flushFails = true;
            }
            EXPECT_TRUE(WaitFor([&] { return run.host.count(EVENT_NEED_TO_RECONNECT) == 1; }, 10000))
                << run.log.text();
            EXPECT_TRUE(Logged(run.log, "bTunnelDown=1"));
            EXPECT_TRUE(Logged(run.log, "bServerDown=0"));
            sending = false;
            local.join();
            EXPECT_EQ(run.tunnel.Close(), 0);
        }
    }
}

// A write into the gateway side that fails lost what it carried: the run fails. What the
// gateway side still holds tells the local peer's end: behind its orderly end (a gateway that
// closes with bytes of ours unread resets the connection after its close notification) the
// local peer keeps the FIN after the whole answer; without one the side broke off, and the
// local peer is reset.
TEST(TunnelThreadsPump, AFailedWriteIntoTheGatewaySideFailsTheRunAndItsEndTellsTheLocalPeers)
{
    for (const bool endedInOrder : {true, false}) {
        SCOPED_TRACE(endedInOrder ? "ended in order" : "broke off");
        PumpRun run(0, TunnelTop::Holding);
        ASSERT_TRUE(run.start()) << run.log.text();
        run.holding.beforeFailure = [&] {
            if (!endedInOrder)
                return;
            WriteAll(run.tunnelSide.peer, "last");
            ::shutdown(run.tunnelSide.peer, SHUT_WR);
            pollfd arrived{run.tunnelSide.channel.getReadHandle(), POLLIN | POLLRDHUP, 0};
            ::poll(&arrived, 1, kWaitMs);
        };
        run.holding.flushFails = true;
        WriteAll(run.server.peer, "ping");
        if (endedInOrder) {
            EXPECT_EQ(ReadAll(run.server.peer, 4), "last");
        }
        EXPECT_EQ(LocalEnd(run.server.peer), endedInOrder ? "fin" : "reset") << run.log.text();
        EXPECT_EQ(run.tunnel.Close(), 0);
        EXPECT_EQ(run.tunnel.getResult(), -1);
        EXPECT_EQ(run.tunnel.passEndError(), endedInOrder ? EPIPE : 0);
    }
}

// An orderly end queued behind more than a burst of reads is still found after a failed
// write: the pump reads what the gateway side holds, whatever its amount, and the local peer
// gets all of it and the FIN, though the run has lost the write.
TEST(TunnelThreadsPump, AnOrderlyEndFarBehindAFailedWriteIsStillFound)
{
    PumpRun run(0, TunnelTop::Holding);
    ASSERT_TRUE(run.start()) << run.log.text();
    // Room for the whole answer and its end, far more than a fresh loopback connection
    // queues unread (about 110 KiB).
    const int gatewaySide = run.tunnelSide.channel.getReadHandle();
    const int room = 1 << 20;
    setsockopt(gatewaySide, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    const std::string answer(300 * 1024, 'a');
    std::thread gateway;
    run.holding.beforeFailure = [&] {
        gateway = std::thread([&] {
            WriteAll(run.tunnelSide.peer, answer);
            ::shutdown(run.tunnelSide.peer, SHUT_WR);
        });
        // The whole answer and its end wait on the socket when the write fails: more than the
        // 16 reads of 8 KiB that used to be the limit.
        int waiting = 0;
        EXPECT_TRUE(WaitFor([&] {
            pollfd end{gatewaySide, POLLRDHUP, 0};
            return ioctl(gatewaySide, FIONREAD, &waiting) == 0 && waiting == static_cast<int>(answer.size()) &&
                   poll(&end, 1, 0) == 1;
        })) << waiting << " bytes wait";
    };
    run.holding.flushFails = true;
    WriteAll(run.server.peer, "ping");
    EXPECT_EQ(ReadAll(run.server.peer, answer.size()), answer);
    EXPECT_EQ(LocalEnd(run.server.peer), "fin") << run.log.text();
    gateway.join();
    EXPECT_EQ(run.tunnel.Close(), 0);
    EXPECT_EQ(run.tunnel.getResult(), -1);
    EXPECT_EQ(run.tunnel.passEndError(), EPIPE);
}

// A local peer that resets, before or after it shut its sending side, cuts what the gateway
// still sends: the pass fails at once with the local error, without waiting for the gateway.
TEST(TunnelThreadsPump, ALocalPeerThatResetsFailsThePassAtOnce)
{
    for (const bool halfClosedFirst : {false, true}) {
        SCOPED_TRACE(halfClosedFirst ? "half-closed first" : "open");
        PumpRun run;
        ASSERT_TRUE(run.start()) << run.log.text();
        std::atomic<bool> streaming{true};
        std::thread gateway([&] {
            const std::string block(65536, 'g');
            while (streaming && send(run.tunnelSide.peer, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
            }
        });
        EXPECT_GE(ReadAll(run.server.peer, 100000).size(), 100000u);
        if (halfClosedFirst) {
            ::shutdown(run.server.peer, SHUT_WR);
            EXPECT_TRUE(LoggedSoon(run.log, ">> Local peer shutdown"));  // the gateway thread runs on
        }
        linger hard{1, 0};
        setsockopt(run.server.peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(run.server.peer);
        run.server.peer = -1;
        EXPECT_TRUE(LoggedSoon(run.log, "Finished data pumping", kAtOnceMs));
        streaming = false;
        ::shutdown(run.tunnelSide.peer, SHUT_RDWR);
        gateway.join();
        EXPECT_EQ(run.tunnel.Close(), 0);
        EXPECT_EQ(run.tunnel.getResult(), -1);
        EXPECT_TRUE(run.tunnel.passEndError() == ECONNRESET || run.tunnel.passEndError() == EPIPE)
            << run.tunnel.passEndError();
    }
}

// After the local side's end went on, the gateway has the receive limit to answer or end,
// restarted by every byte it sends; past it the pass fails and the half-closed local peer is
// reset, not told that its answer is complete.
TEST(TunnelThreadsPump, AGatewayThatStaysSilentAfterTheLocalEndFailsThePass)
{
    PumpRun run;
    run.tunnel.setClock(&run.clock);
    run.tunnelSide.top.pushUs = 20000;  // 20 ms idle waits
    ASSERT_TRUE(run.start()) << run.log.text();
    ::shutdown(run.server.peer, SHUT_WR);
    char byte;
    EXPECT_EQ(read(run.tunnelSide.peer, &byte, 1), 0);  // the end went on
    run.clock.now += 20000;
    WriteAll(run.tunnelSide.peer, "late answer");
    EXPECT_EQ(ReadAll(run.server.peer, 11), "late answer");
    ASSERT_TRUE(run.tunnelSide.top.turnsPass(1));  // the pump is done with it
    run.clock.now += 20000;
    ASSERT_TRUE(run.tunnelSide.top.turnsPass(2));
    EXPECT_FALSE(Logged(run.log, "Finished data pumping"));  // 20 s after its last byte
    run.clock.now += 10001;
    ASSERT_TRUE(WaitFor([&] { return Logged(run.log, "Finished data pumping"); })) << run.log.text();
    EXPECT_EQ(LocalEnd(run.server.peer), "reset");
    EXPECT_EQ(run.tunnel.Close(), 0);
    EXPECT_EQ(run.tunnel.getResult(), -1);
}

// Each limit counts from its side's progress. A half-closed local peer that takes the
// gateway's answer slowly but steadily, 20 s between reads and far longer in all than the
// limit, gets all of it and the end, and the gateway's silence is not counted while its answer
// waits for the local peer. One that takes nothing for the limit is cut.
TEST(TunnelThreadsPump, ALocalPeerIsCutOnlyWhenItTakesNothingForTheLimit)
{
    for (const bool reads : {true, false}) {
        SCOPED_TRACE(reads ? "reads slowly" : "takes nothing");
        PumpRun run;
        run.tunnel.setClock(&run.clock);
        run.tunnelSide.top.pushUs = 20000;
        ASSERT_TRUE(run.start()) << run.log.text();
        const int small = 4096;
        setsockopt(run.server.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        setsockopt(run.server.socket.getSocket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::shutdown(run.server.peer, SHUT_WR);
        char byte;
        EXPECT_EQ(read(run.tunnelSide.peer, &byte, 1), 0);
        // The whole answer and the gateway's end wait in the gateway side's socket, far more
        // than the local side's small buffers take.
        const std::string answer(64 * 1024, 'a');
        WriteAll(run.tunnelSide.peer, answer);
        ::shutdown(run.tunnelSide.peer, SHUT_WR);
        ASSERT_TRUE(WaitFor([&] { return Logged(run.log, "server is not writeable"); }));
        if (reads) {
            // 20 s pass each time the pump waits anew for the local peer to take more (it
            // wrote since the last time); reads that only make room for a write go without.
            std::string got;
            size_t writesSeen = 0;
            const unsigned long long readingFrom = run.clock.now;
            while (got.size() < answer.size()) {
                ASSERT_TRUE(WaitFor([] { return AnotherThreadPolls() || AnotherThreadSends(); })) << got.size();
                const size_t writes = run.server.top.writes().size();
                if (writes > writesSeen && AnotherThreadPolls()) {
                    run.clock.now += 20000;
                    writesSeen = writes;
                }
                char buffer[4096];
                const ssize_t n = recv(run.server.peer, buffer, sizeof buffer, 0);
                ASSERT_GT(n, 0) << run.log.text();
                got.append(buffer, static_cast<size_t>(n));
            }
            EXPECT_EQ(got, answer);
            EXPECT_GE(run.clock.now - readingFrom, 3 * 30000u);  // far longer than the limit
            EXPECT_EQ(LocalEnd(run.server.peer), "fin");
            EXPECT_EQ(run.tunnel.Close(), 0);
            EXPECT_EQ(run.tunnel.getResult(), 0) << run.log.text();
        } else {
            run.clock.now += 30000;
            ASSERT_TRUE(WaitFor([&] { return Logged(run.log, "Finished data pumping"); })) << run.log.text();
            EXPECT_EQ(LocalEnd(run.server.peer), "reset");
            EXPECT_EQ(run.tunnel.Close(), 0);
            EXPECT_EQ(run.tunnel.getResult(), -1);
            EXPECT_EQ(run.tunnel.passEndError(), ETIMEDOUT);
        }
    }
}

// What the local peer sends after the gateway's orderly end still goes into the tunnel, but
// reaches nobody known to read it: nothing in TLS or TCP tells that a gateway reads after its
// close notification. The run fails (EPIPE) whatever the gateway's connection does, as soon as
// the local peer ends or falls quiet, and the local peer keeps the FIN it got right after the
// whole answer. A gateway that half-closed and reads on gets every byte, and still the run
// fails: the false failure CHANNEL_STACKS.md names.
TEST(TunnelThreadsPump, BytesSentAfterTheGatewaysEndFailTheRunWhateverItsConnectionDoes)
{
    enum class Gateway { ReadsOn, ClosesAtOnce, NeverEnds };
    const struct
    {
        const char* name;
        Gateway gateway;
        bool localEnds;
    } cases[] = {
        {"reads on", Gateway::ReadsOn, true},
        {"closed at once, the local peer stays", Gateway::ClosesAtOnce, false},
        {"closed at once, the local peer ends", Gateway::ClosesAtOnce, true},
        {"neither reads nor ends", Gateway::NeverEnds, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PumpRun run(0, TunnelTop::MarkedEnd);
        run.markedEnd.pushUs = 1000000;  // 1 s idle waits: the first one ends the pass
        ASSERT_TRUE(run.start()) << run.log.text();
        int& gateway = run.tunnelSide.peer;
        WriteAll(gateway, "answer");
        EXPECT_EQ(ReadAll(run.server.peer, 6), "answer");
        WriteAll(gateway, std::string(1, MarkedEndSide::kEndMark));
        if (c.gateway == Gateway::ClosesAtOnce) {
            close(gateway);
            gateway = -1;
        }
        ASSERT_TRUE(WaitFor([&] { return Logged(run.log, "<< Remote peer shutdown"); }));
        const std::string upload = c.gateway == Gateway::ReadsOn ? std::string(64 * 1024, 'u') : "pipelined";
        std::thread reader;
        std::string carried;
        if (c.gateway == Gateway::ReadsOn)
            reader = std::thread([&] { carried = ReadAll(gateway, upload.size()); });
        WriteAll(run.server.peer, upload);
        if (c.localEnds)
            ::shutdown(run.server.peer, SHUT_WR);
        EXPECT_EQ(LocalEnd(run.server.peer), "fin");
        EXPECT_TRUE(LoggedSoon(run.log, "Finished data pumping"));  // the reader thread runs on
        if (reader.joinable()) {
            reader.join();
            EXPECT_EQ(carried, upload);
        }
        EXPECT_EQ(run.tunnel.Close(), 0);
        EXPECT_EQ(run.tunnel.getResult(), -1) << run.log.text();
        EXPECT_EQ(run.tunnel.passEndError(), EPIPE);
    }
}

// While bytes of the local side wait for a gateway that takes nothing, the local peer is still
// watched: its reset ends the run at once with its error.
TEST(TunnelThreadsPump, ALocalResetIsSeenWhileTheGatewayTakesNothing)
{
    PumpRun run;
    run.tunnelSide.top.pushUs = 20000;
    ASSERT_TRUE(run.start()) << run.log.text();
    // The gateway side's peer reads nothing: the upload fills every buffer on the way, small
    // ones that do not grow, so that the gateway side stays unwritable.
    const int small = 4096;
    setsockopt(run.tunnelSide.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(run.tunnelSide.socket.getSocket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::string block(65536, 'u');
    ASSERT_TRUE(WaitFor([&] {
        (void)!send(run.server.peer, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return Logged(run.log, "tunnel is not writeable");
    }, 10000));
    linger hard{1, 0};
    setsockopt(run.server.peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(run.server.peer);
    run.server.peer = -1;
    EXPECT_TRUE(LoggedSoon(run.log, "Finished data pumping", kAtOnceMs));
    EXPECT_EQ(run.tunnel.Close(), 0);
    EXPECT_EQ(run.tunnel.getResult(), -1);
    EXPECT_EQ(run.tunnel.passEndError(), ECONNRESET);
}

namespace {

// Waits until what sits in the socket buffers of `fd` stands still: the bytes it has not sent
// or that its peer has not acknowledged, and those that came for it and wait to be read.
bool BuffersSettle(int fd)
{
    int last[2] = {-1, -1};
    return WaitFor([&] {
        int now[2] = {unacknowledgedBytes(fd), 0};
        ioctl(fd, FIONREAD, &now[1]);
        const bool still = now[0] == last[0] && now[1] == last[1];
        last[0] = now[0];
        last[1] = now[1];
        if (!still)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return still;
    }, 10000);
}

void ResetConnection(int& fd)
{
    const linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
    fd = -1;
}

}  // namespace

// A TCP side's clock restarts only when its peer acknowledges some of what waits on its
// socket: a write that the socket's buffer takes is no progress of the peer. A gateway that
// sends a byte every half limit to a local peer that takes nothing has it cut one limit
// after its last take.
TEST(TunnelThreadsPump, ALocalPeerThatTakesNothingIsCutOneLimitAfterItsLastTake)
{
    PumpRun run;
    run.tunnel.setClock(&run.clock);
    run.tunnelSide.top.pushUs = 20000;
    ASSERT_TRUE(run.start()) << run.log.text();
    const int small = 4096, large = 1 << 20;
    setsockopt(run.server.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // Room for all of it on the pump's socket: its writes never wait.
    setsockopt(run.server.socket.getSocket(), SOL_SOCKET, SO_SNDBUF, &large, sizeof large);
    WriteAll(run.tunnelSide.peer, std::string(60000, 'g'));
    ASSERT_TRUE(BuffersSettle(run.server.socket.getSocket()));
    ASSERT_GT(unacknowledgedBytes(run.server.socket.getSocket()), 0);
    ASSERT_TRUE(run.tunnelSide.top.turnsPass(2));  // the pump has seen the last take
    const unsigned halfLimit = tunnelStallLimitMs() / 2;
    run.clock.now += halfLimit;
    WriteAll(run.tunnelSide.peer, "g");
    ASSERT_TRUE(run.tunnelSide.top.turnsPass(2)) << run.log.text();
    EXPECT_FALSE(Logged(run.log, "Finished data pumping"));
    run.clock.now += halfLimit;
    WriteAll(run.tunnelSide.peer, "g");
    ASSERT_TRUE(WaitFor([&] { return Logged(run.log, "Finished data pumping"); })) << run.log.text();
    EXPECT_EQ(LocalEnd(run.server.peer), "reset");
    EXPECT_EQ(run.tunnel.Close(), 0);
    EXPECT_EQ(run.tunnel.getResult(), -1);
    EXPECT_EQ(run.tunnel.passEndError(), ETIMEDOUT);
}

// A run never ends in order while bytes of the local side lie unacknowledged in the gateway
// side's socket. A gateway that reads only the request, answers, ends and stops reading leaves
// an upload there that the pump's socket took whole (its buffer is large), and the local peer
// half-closes after the answer. The gateway's reset after its end fails the run at once; a
// gateway that holds its connection fails it once it has taken nothing for the limit. The
// local peer keeps the FIN after the whole answer either way.
TEST(TunnelThreadsPump, AnUploadLeftInTheGatewaySidesSocketFailsTheRun)
{
    for (const bool gatewayResets : {true, false}) {
        SCOPED_TRACE(gatewayResets ? "the gateway resets" : "the gateway holds its connection");
        PumpRun run(0, TunnelTop::MarkedEnd);
        run.tunnel.setClock(&run.clock);
        run.markedEnd.pushUs = 20000;
        ASSERT_TRUE(run.start()) << run.log.text();
        int& gateway = run.tunnelSide.peer;
        const int small = 4096, large = 4 << 20;
        setsockopt(gateway, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        setsockopt(run.tunnelSide.socket.getSocket(), SOL_SOCKET, SO_SNDBUF, &large, sizeof large);
        const std::string request = "request";
        WriteAll(run.server.peer, request + std::string(1 << 20, 'u'));
        EXPECT_EQ(ReadExactly(gateway, request.size()), request);
        // The pump has read the whole upload into the gateway side's socket, whose peer reads
        // no more.
        ASSERT_TRUE(BuffersSettle(run.tunnelSide.socket.getSocket()));
        ASSERT_GT(unacknowledgedBytes(run.tunnelSide.socket.getSocket()), 512 * 1024);
        WriteAll(gateway, "answer");
        EXPECT_EQ(ReadAll(run.server.peer, 6), "answer");
        WriteAll(gateway, std::string(1, MarkedEndSide::kEndMark));
        EXPECT_EQ(LocalEnd(run.server.peer), "fin");
        ::shutdown(run.server.peer, SHUT_WR);
        ASSERT_TRUE(run.markedEnd.turnsPass(3)) << run.log.text();
        EXPECT_FALSE(Logged(run.log, "Finished data pumping"));
        if (gatewayResets)
            ResetConnection(gateway);
        else
            run.clock.now += tunnelStallLimitMs();
        ASSERT_TRUE(WaitFor([&] { return Logged(run.log, "Finished data pumping"); })) << run.log.text();
        EXPECT_EQ(run.tunnel.Close(), 0);
        EXPECT_EQ(run.tunnel.getResult(), -1) << run.log.text();
        EXPECT_EQ(run.tunnel.passEndError(), EPIPE);
    }
}

// A gateway that closes with an upload unread resets its connection a moment after its end,
// once our acknowledgement of its answer has reached it. The run ends only once the grace
// has passed (on the pump's clock here, which stands still): a reset in that window fails
// the run, however soon the local peer ends. Nothing goes to the gateway until its TCP could
// have sent its FIN again: our TCP probes the gateway's a second after its end, and our bare
// FIN follows the answer (on the real clock, which the kernel's probe keeps) by the least
// time-out's rest, two round trips and a margin; its acknowledgement times the grace (here
// the least, passed by then), and the run ends 200 ms after that acknowledgement. A gateway
// that holds its connection costs that wait, and the run then ends in order: what it does
// with the upload its kernel acknowledged stays unknown.
TEST(TunnelThreadsPump, TheGatewaysResetSoonAfterItsEndFailsTheRunHoweverSoonTheLocalPeerEnds)
{
    for (const bool gatewayResets : {true, false}) {
        SCOPED_TRACE(gatewayResets ? "the gateway resets" : "the gateway holds its connection");
        PumpRun run(0, TunnelTop::MarkedEnd);
        if (gatewayResets)
            run.tunnel.setClock(&run.clock);
        run.markedEnd.pushUs = 20000;
        ASSERT_TRUE(run.start()) << run.log.text();
        int& gateway = run.tunnelSide.peer;
        const std::string request = "request";
        WriteAll(run.server.peer, request + std::string(50 * 1024, 'u'));
        EXPECT_EQ(ReadExactly(gateway, request.size()), request);
        // The upload waits in the gateway's socket, acknowledged and unread.
        ASSERT_TRUE(BuffersSettle(run.tunnelSide.socket.getSocket()));
        ASSERT_EQ(unacknowledgedBytes(run.tunnelSide.socket.getSocket()), 0);
        WriteAll(gateway, "answer");
        EXPECT_EQ(ReadAll(run.server.peer, 6), "answer");
        const auto gatewayEnded = Clock::now();
        WriteAll(gateway, std::string(1, MarkedEndSide::kEndMark));
        EXPECT_EQ(LocalEnd(run.server.peer), "fin");
        ::shutdown(run.server.peer, SHUT_WR);
        ASSERT_TRUE(WaitFor([&] { return Logged(run.log, ">> Local peer shutdown"); }));
        ASSERT_TRUE(run.markedEnd.turnsPass(3)) << run.log.text();
        EXPECT_FALSE(Logged(run.log, "Finished data pumping"));
        pollfd end{gateway, POLLRDHUP, 0};
        EXPECT_EQ(::poll(&end, 1, 0), 0) << "the local end went on within the grace";
        if (gatewayResets) {
            close(gateway);  // with the upload unread: the kernel resets
        } else {
            ASSERT_TRUE(WaitFor([&] { return ::poll(&end, 1, 0) == 1; })) << "our FIN never came";
            EXPECT_GE(Clock::now() - gatewayEnded, std::chrono::milliseconds(kGatewayProbeQuietMs + 100))
                << "our FIN went before the gateway could have sent its FIN again";
            ASSERT_TRUE(WaitFor([&] { return Logged(run.log, "grace after the tunnel side's orderly end"); }))
                << run.log.text();
        }
        ASSERT_TRUE(WaitFor([&] { return Logged(run.log, "Finished data pumping"); })) << run.log.text();
        if (gatewayResets)
            gateway = -1;
        EXPECT_EQ(run.tunnel.Close(), 0);
        EXPECT_EQ(run.tunnel.getResult(), gatewayResets ? -1 : 0) << run.log.text();
        EXPECT_EQ(run.tunnel.passEndError(), gatewayResets ? EPIPE : 0);
    }
}

// A gateway that shuts its sending side a while after its end: our FIN waits from that FIN,
// whether it came before the probe of the gateway's connection was due (200 ms) or after its
// answer (1350 ms), which on loopback comes at once. An answer in two parts 400 ms apart makes
// that wait 1.7 s (four such gaps and the margin), so that a FIN after the probe's answer still
// comes before our FIN would have gone without it. Its coming wakes the pump, which is nothing
// to do for a local side that stays open: the quiet it keeps lets our FIN go once the wait from
// the gateway's FIN has passed, not an idle wait (3 s) later.
TEST(TunnelThreadsPump, OurFinWaitsFromTheGatewaysLaterFinThroughTheQuietOfALocalSideThatStaysOpen)
{
    constexpr int kGapMs = 400;
    const long long waitMs = ownFinAfterGatewaysLastSegmentMs(0, kGapMs);
    for (const int finAfterMs : {200, 1350}) {
        SCOPED_TRACE(finAfterMs);
        PumpRun run(0, TunnelTop::MarkedEnd);
        ASSERT_TRUE(run.start()) << run.log.text();
        int& gateway = run.tunnelSide.peer;
        WriteAll(run.server.peer, "request");
        EXPECT_EQ(ReadExactly(gateway, 7), "request");
        WriteAll(gateway, "ans");
        EXPECT_EQ(ReadAll(run.server.peer, 3), "ans");
        std::this_thread::sleep_for(std::chrono::milliseconds(kGapMs));
        WriteAll(gateway, "wer");
        EXPECT_EQ(ReadAll(run.server.peer, 3), "wer");
        WriteAll(gateway, std::string(1, MarkedEndSide::kEndMark));
        EXPECT_EQ(LocalEnd(run.server.peer), "fin");
        std::this_thread::sleep_for(std::chrono::milliseconds(finAfterMs));
        ASSERT_EQ(::shutdown(gateway, SHUT_WR), 0);
        const auto gatewaysFin = Clock::now();
        pollfd ours{gateway, POLLRDHUP, 0};
        ASSERT_TRUE(WaitFor([&] { return ::poll(&ours, 1, 0) == 1; }, 8000)) << "our FIN never came";
        const long long afterMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gatewaysFin).count();
        // The kernel's clock, which times the gateway's FIN, ticks a few milliseconds at a time;
        // a second more for a busy machine.
        EXPECT_GE(afterMs, waitMs - 10) << run.log.text();
        EXPECT_LT(afterMs, waitMs + 1000) << run.log.text();
        ASSERT_TRUE(WaitFor([&] { return Logged(run.log, "Finished data pumping"); })) << run.log.text();
        EXPECT_EQ(run.tunnel.Close(), 0);
        EXPECT_EQ(run.tunnel.getResult(), 0) << run.log.text();
    }
}

// A push step that fails is no orderly end of the gateway side: the pass fails and the local
// peer is reset.
TEST(TunnelThreadsPump, AFailedPushFailsThePass)
{
    PumpRun run;
    run.tunnelSide.top.pushUs = -1;
    ASSERT_TRUE(run.start()) << run.log.text();
    EXPECT_EQ(LocalEnd(run.server.peer), "reset") << run.log.text();
    EXPECT_EQ(run.tunnel.Close(), 0);
    EXPECT_EQ(run.tunnel.getResult(), -1);
}

// A stop cuts a transfer: the local byte stream is reset, never ended as a complete one.
TEST(TunnelThreadsPump, AStopResetsTheLocalByteStream)
{
    PumpRun run;
    ASSERT_TRUE(run.start()) << run.log.text();
    WriteAll(run.tunnelSide.peer, std::string(100000, 's'));
    EXPECT_GE(ReadAll(run.server.peer, 50000).size(), 50000u);
    EXPECT_EQ(run.tunnel.Close(), 0);
    EXPECT_EQ(LocalEnd(run.server.peer), "reset");
}


// A packet peer ends only by closing. Its end goes on to the gateway, which then has the
// receive limit to end; what it still sends has nobody to take it, so it does not restart
// that limit.
TEST(TunnelThreadsPump, APacketPeerThatClosesLeavesTheGatewayItsReceiveLimitToEnd)
{
    for (const bool gatewayEnds : {true, false}) {
        SCOPED_TRACE(gatewayEnds ? "the gateway ends" : "the gateway goes on sending");
        ::signal(SIGPIPE, SIG_IGN);
        CapturingErrorLog log;
        FakeClock clock;
        PacketSide server;
        SocketSide tunnelSide;
        tunnelSide.top.pushUs = 20000;
        UTunnel tunnel;
        tunnel.setClock(&clock);
        tunnel.setServerSideChannel(&server.channel);
        tunnel.setTunnelSideChannel(&tunnelSide.top);
        ASSERT_EQ(tunnel.Open(), 0);
        ASSERT_EQ(tunnel.wakeUp(), 0);
        tunnelSide.acceptPeer();
        ASSERT_TRUE(WaitFor([&] { return Logged(log, "let's pump data"); }));
        WriteAll(server.peer, "packet");
        EXPECT_EQ(ReadAll(tunnelSide.peer, 6), "packet");
        close(server.peer);
        server.peer = -1;
        char byte;
        EXPECT_EQ(read(tunnelSide.peer, &byte, 1), 0);  // the end went on
        if (gatewayEnds) {
            ::shutdown(tunnelSide.peer, SHUT_WR);
        } else {
            for (int i = 0; i < 5; ++i) {
                clock.now += 7000;
                WriteAll(tunnelSide.peer, "reply");
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        ASSERT_TRUE(WaitFor([&] { return Logged(log, "Finished data pumping"); })) << log.text();
        EXPECT_EQ(tunnel.Close(), 0);
        EXPECT_EQ(tunnel.getResult(), gatewayEnds ? 0 : -1);
    }
}

// A packet without bytes is no end of a packet peer: the packets after it go on, and so does
// the pass.
TEST(TunnelThreadsPump, APacketWithoutBytesIsNoEnd)
{
    ::signal(SIGPIPE, SIG_IGN);
    CapturingErrorLog log;
    PacketSide server;
    SocketSide tunnelSide;
    UTunnel tunnel;
    tunnel.setServerSideChannel(&server.channel);
    tunnel.setTunnelSideChannel(&tunnelSide.top);
    ASSERT_EQ(tunnel.Open(), 0);
    ASSERT_EQ(tunnel.wakeUp(), 0);
    tunnelSide.acceptPeer();
    ASSERT_TRUE(WaitFor([&] { return Logged(log, "let's pump data"); }));
    ASSERT_EQ(send(server.peer, "", 0, 0), 0);
    WriteAll(server.peer, "packet");
    EXPECT_EQ(ReadAll(tunnelSide.peer, 6), "packet");
    WriteAll(tunnelSide.peer, "reply");
    EXPECT_EQ(ReadAll(server.peer, 5), "reply");
    EXPECT_FALSE(Logged(log, ">> Local peer shutdown"));
    EXPECT_EQ(tunnel.Close(), 0);
}

TEST(TunnelThreadsPump, SlowReaderMakesThePumpWaitOnItsSocket)
{
    PumpRun run;
    run.tunnelSide.top.pushUs = 20000;  // 20 ms idle waits
    ASSERT_TRUE(run.start()) << run.log.text();
    const int small = 4096;
    setsockopt(run.server.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(run.server.socket.getSocket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::string data(4 << 20, 'd');
    std::thread gateway([&] { WriteAll(run.tunnelSide.peer, data); });
    // The local peer reads nothing for a while, then everything (the gateway thread runs on
    // until it has it all).
    EXPECT_TRUE(LoggedSoon(run.log, "server is not writeable"));
    // Turns in a row that find it not writable.
    EXPECT_TRUE(run.tunnelSide.top.turnsPass(3)) << run.log.text();
    EXPECT_EQ(ReadAll(run.server.peer, data.size()), data);
    gateway.join();
    EXPECT_TRUE(WaitFor([&] {
        return run.log.text().find("server was not writeable several times in a row") != std::string::npos;
    }));
    EXPECT_EQ(run.tunnel.Close(), 0);
}

TEST(TunnelThreadsPump, CloseWhileThePumpWaitsReturnsSoon)
{
    PumpRun run;
    // Idle waits longer than Close waits for a worker to stop: only the stop ends them in time.
    run.tunnelSide.top.pushUs = 2 * UTunnel::kStopWaitMs * 1000;
    ASSERT_TRUE(run.start()) << run.log.text();
    ASSERT_TRUE(WaitFor(AnotherThreadPolls)) << run.log.text();
    EXPECT_EQ(run.tunnel.Close(), 0);
    EXPECT_FALSE(run.tunnel.isRunning());
    EXPECT_FALSE(Logged(run.log, "The thread is not responding")) << run.log.text();
}

TEST(TunnelThreadsPump, DescriptorsAbove1024)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit saved = limit;
    if (limit.rlim_cur < 2048) {
        limit.rlim_cur = std::min<rlim_t>(2048, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::vector<int> filler;
    for (int fd = open("/dev/null", O_RDONLY); fd >= 0 && fd < 1100; fd = open("/dev/null", O_RDONLY))
        filler.push_back(fd);
    if (filler.empty() || filler.back() < 1000)
        GTEST_SKIP() << "cannot raise the descriptor limit";
    {
        PumpRun run;
        ASSERT_TRUE(run.start()) << run.log.text();
        EXPECT_GT(run.tunnelSide.channel.getReadHandle(), 1024);
        WriteAll(run.server.peer, "above");
        EXPECT_EQ(ReadAll(run.tunnelSide.peer, 5), "above");
        WriteAll(run.tunnelSide.peer, "back");
        EXPECT_EQ(ReadAll(run.server.peer, 4), "back");
        EXPECT_EQ(run.tunnel.Close(), 0);
    }
    for (const int fd : filler)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
}

// ---------------------------------------------------------------------------------------
// The last resort (slow: 25 s; kept out of the ThreadSanitizer run)
// ---------------------------------------------------------------------------------------

namespace {

// A server side whose Read blocks in a pipe read, which no socket shutdown ends.
class StuckSide : public ScriptedChannel
{
public:
    int fds[2] = {-1, -1};
    StuckSide()
    {
        if (pipe(fds) == 0)
            readHandle = fds[0];
        availableResult = 1;
    }
    ~StuckSide() override
    {
        close(fds[0]);
        close(fds[1]);
    }
    int Read(char* buffer, int size) override { return static_cast<int>(read(fds[0], buffer, size)); }
    void release() { (void)!write(fds[1], "x", 1); }
};

}  // namespace

TEST(TunnelThreads, AWorkerThatOutlivesItsCancelKeepsItsChannels)
{
    // Close waits 50 ms; then its cancel fails, or the worker has ended by the time it comes.
    class LastResort : public FakeClock
    {
    public:
        bool workerEndsFirst = false;
        StuckSide* stuck = nullptr;
        unsigned stopWaitMs() override { return 50; }
        bool terminateWorker(UThread& worker, unsigned exitCode) override
        {
            if (!workerEndsFirst)
                return false;
            stuck->release();
            worker.wait(kWaitMs);
            return worker.terminate(exitCode);
        }
    };
    for (const bool workerEndsFirst : {false, true}) {
        CapturingErrorLog log;
        LastResort clock;
        StuckSide server;
        QuietSide tunnelSide;
        clock.workerEndsFirst = workerEndsFirst;
        clock.stuck = &server;
        UTunnel tunnel;
        tunnel.setClock(&clock);
        tunnel.setServerSideChannel(&server);
        tunnel.setTunnelSideChannel(&tunnelSide.channel);
        ASSERT_EQ(tunnel.Open(), 0);
        ASSERT_EQ(tunnel.wakeUp(), 0);
        ASSERT_TRUE(WaitFor([&] { return Logged(log, "let's pump data"); }));
        ASSERT_TRUE(WaitFor(AnotherThreadReads));
        EXPECT_EQ(tunnel.Close(), 0) << workerEndsFirst;
        EXPECT_TRUE(Logged(log, "The thread is not responding (TID, timeout in msec)")) << workerEndsFirst;
        EXPECT_EQ(Logged(log, "Failed to terminate thread (TID)"), !workerEndsFirst) << log.text();
        // Only a worker known to be gone has its channels closed by the owner.
        EXPECT_EQ(server.closes > 0, workerEndsFirst) << workerEndsFirst;
        EXPECT_EQ(tunnelSide.channel.closes > 0, workerEndsFirst) << workerEndsFirst;
        if (!workerEndsFirst) {
            server.release();
            ASSERT_TRUE(WaitFor([&] { return !tunnel.isRunning(); }));
        }
    }
}

TEST(TunnelCancel, AWorkerStuckInACallThatIgnoresShutdownIsCancelledAfter25Seconds)
{
    CapturingErrorLog log;
    StuckSide server;
    QuietSide tunnelSide;
    UTunnel tunnel;
    tunnel.setServerSideChannel(&server);
    tunnel.setTunnelSideChannel(&tunnelSide.channel);
    ASSERT_EQ(tunnel.Open(), 0);
    ASSERT_EQ(tunnel.wakeUp(), 0);
    ASSERT_TRUE(WaitFor([&] { return log.text().find("let's pump data") != std::string::npos; }));
    ASSERT_TRUE(WaitFor(AnotherThreadReads));
    const auto start = Clock::now();
    EXPECT_EQ(tunnel.Close(), 0);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(24900));
    EXPECT_LT(took, std::chrono::milliseconds(30000));
    EXPECT_TRUE(Logged(log, "The thread is not responding (TID, timeout in msec)"));
    EXPECT_TRUE(Logged(log, "The thread has been terminated (TID)"));
    EXPECT_FALSE(tunnel.isRunning());
}

TEST(TunnelThreads, OnlyAUdpTunnelSideMissesItsHeartbeat)
{
    // A quiet tunnel side that names its transport and asks for short idle waits.
    class QuietTransport : public ScriptedChannel
    {
    public:
        const char* proto = "UDP";
        int fds[2] = {-1, -1};
        QuietTransport()
        {
            if (pipe(fds) == 0)
                readHandle = fds[0];
            availableResult = 0;
        }
        ~QuietTransport() override
        {
            close(fds[0]);
            close(fds[1]);
        }
        int getProperties(UPropertyList& properties) override
        {
            properties.setProperty("TunnelTransportProto", proto);
            return 0;
        }
        int OnPushEvent() override { return 20000; }
    };
    // Both run at once (the first idle wait of a pump is 3 s): only the UDP one gives up.
    CapturingErrorLog log;
    QuietSide udpServer, tcpServer;
    QuietTransport udpSide, tcpSide;
    UTunnel udp, tcp;
    tcpSide.proto = "TCP";
    for (UTunnel* tunnel : {&udp, &tcp}) {
        tunnel->m_heartbeatTimeout = 150;
        tunnel->setServerSideChannel(tunnel == &udp ? &udpServer.channel : &tcpServer.channel);
        tunnel->setTunnelSideChannel(tunnel == &udp ? &udpSide : &tcpSide);
        ASSERT_EQ(tunnel->Open(), 0);
        ASSERT_EQ(tunnel->wakeUp(), 0);
    }
    // The missed heartbeat is no orderly end: the pass fails. The line is written before the
    // worker closes the tunnel, so wait for the close too.
    ASSERT_TRUE(LoggedSoon(log, "loop terminated by exception"));
    EXPECT_TRUE(WaitFor([&] { return !udp.isOpen(); })) << log.text();
    EXPECT_TRUE(tcp.isOpen());
    const std::string text = log.text();
    EXPECT_EQ(text.find("Heartbeat from server was not received"),
              text.rfind("Heartbeat from server was not received"));
    EXPECT_NE(text.find("Heartbeat from server was not received. (timeout in msec, time passed in msec), 150"),
              std::string::npos);
    EXPECT_EQ(udp.Close(), 0);
    EXPECT_EQ(tcp.Close(), 0);
    EXPECT_EQ(-1, udp.getResult());
    EXPECT_EQ(ETIMEDOUT, udp.passEndError());
}

TEST(TunnelThreads, TheStopCodeEndsAPPPNegotiationThatWaits)
{
    // A gateway that never answers: the negotiation would wait up to 40 s; the stop ends it at
    // once.
    ScriptedChannel silent;
    silent.availableResult = 0;
    UTrelkPPPEmulationChannel ppp(&silent);
    std::atomic<int> result{1};
    const auto start = Clock::now();
    std::thread opener([&] { result = ppp.Open(); });
    // The first Configure-Request is written once Open has cleared any earlier stop.
    EXPECT_TRUE(WaitFor([&] { return !silent.written().empty(); }));
    EXPECT_EQ(ppp.IOControl(CHANNEL_IOCTL_STOP, 0, 0), EVENT_RESULT_NOT_HANDLED);  // passed on below
    opener.join();
    EXPECT_LT(result.load(), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kAtOnceMs));
}
