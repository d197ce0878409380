// The recurring rounds of the pipe server in-process, with a short period, against the scripted
// gateway simulator over plain HTTP. The daemon binary with the real period is exercised by
// recurring_check_test.py.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/make_shared.hpp>

#include "CheckerType.h"
#include "EventHandlerImplBase.h"
#include "PolicyServerActions.h"
#include "UException.h"
#include "support/CapturingErrorLog.h"
#include "support/GatewaySimulator.h"

namespace {

using Stream = boost::asio::posix::stream_descriptor;
using StreamPtr = boost::shared_ptr<Stream>;

// Thirty-two characters; each case of the first test checks that no captured log line contains it.
const char kSession[] = "0123456789abcdef0123456789abcdef";
// targetsOf turns a request target equal to this prefix plus the case's nonce into the word
// "heartbeat".
const char kHeartbeatPage[] = "/vdesk/trelk_recurring_check.eui?nonce=";
// The wait between rounds, so a test of several rounds ends in well under a second.
const std::chrono::milliseconds kShortPeriod(10);

// A checker whose result is the first answer until `flipAfter` runs, then the other.
class FlippingChecker : public CheckerBase
{
public:
    // With first true and flipAfter 2, runs 1 and 2 return true and run 3 onward return false.
    FlippingChecker(int type, bool first, int flipAfter)
        : CheckerBase(std::vector<char>()), m_type(type), m_first(first), m_flipAfter(flipAfter)
    {
    }
    int GetType() const override { return m_type; }
    // Ignores the expression and leaves the reply untouched; only the run count decides the
    // result.
    bool DoRun(const std::vector<char>&, std::vector<char>&) override
    {
        ++runs;
        return runs <= m_flipAfter ? m_first : !m_first;
    }
    // Public so a test can read how many rounds reached this checker.
    int runs = 0;

private:
    int m_type;
    bool m_first;
    int m_flipAfter;
};

// The pipe server with kept checkers and no command: the test starts the rounds directly.
class RoundsUnderTest : public PolicyServerActions<StreamPtr>
{
public:
    RoundsUnderTest(const VemraSession& session, std::chrono::milliseconds period)
        : PolicyServerActions<StreamPtr>(session, period)
    {
        // Both streams are opened on /dev/null: reading gives end of file and writes are
        // discarded.
        m_in = boost::make_shared<Stream>(m_ioContext, open("/dev/null", O_RDONLY | O_CLOEXEC));
        m_out = boost::make_shared<Stream>(m_ioContext, open("/dev/null", O_WRONLY | O_CLOEXEC));
    }

    // Setting the last result to `first` makes the early runs no change, so only the flip can
    // trigger a logout; the returned pointer lets the test read `runs` afterwards.
    boost::shared_ptr<FlippingChecker> keep(int type, bool first, int flipAfter)
    {
        auto checker = boost::make_shared<FlippingChecker>(type, first, flipAfter);
        checker->SetLastResult(first);
        m_recurringCheckers.push_back(checker);
        return checker;
    }

    // Runs rounds until one stops the loop.
    void run()
    {
        // The io context's run returns only once no handler is pending, so this blocks until a
        // round schedules no further round.
        StartRecurringTimer();
        m_ioContext.run();
    }
};

// Plain HTTP on the loopback port the simulator listens on.
VemraSession sessionFor(const GatewaySimulator& gateway, const std::string& nonce)
{
    VemraSession session(("http://127.0.0.1:" + std::to_string(gateway.httpPort()) + "/").c_str(), kSession);
    session.SetNonce(nonce);
    return session;
}

// Drops each line's last character, the newline the log ends its lines with.
std::vector<std::string> linesWith(const CapturingErrorLog& log, const std::string& part)
{
    std::vector<std::string> found;
    for (const std::string& line : log.lines())
        if (line.find(part) != std::string::npos)
            found.push_back(line.substr(0, line.size() - 1));
    return found;
}

// The request targets the simulator saw for one nonce and for the logout page, in order.
std::vector<std::string> targetsOf(const GatewaySimulator& gateway, const std::string& nonce, size_t from)
{
    std::vector<std::string> targets;
    // Every case shares one simulator, so `from` skips requests left by earlier cases.
    const std::vector<std::string> lines = gateway.requestLines();
    for (size_t i = from; i < lines.size(); ++i) {
        // Assumes the form "GET <target> HTTP/1.0": "GET /vdesk/hangup.php3 HTTP/1.0" loses 4
        // characters in front and 9 behind, leaving "/vdesk/hangup.php3".
        const std::string target = lines[i].substr(4, lines[i].size() - 4 - 9);  // "GET " ... " HTTP/1.0"
        if (target == kHeartbeatPage + nonce)
            targets.push_back("heartbeat");
        else
            targets.push_back(target);
    }
    return targets;
}

class RecurringRounds : public ::testing::Test
{
protected:
    // Ignored so a write on a connection the simulator closed fails with an error instead of
    // ending the test process.
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};

TEST_F(RecurringRounds, AChangedResultLogsOutWithItsCheckersReasonCode)
{
    GatewaySimulator gateway({"/vdesk/trelk_recurring_check.eui=200", "/vdesk/hangup.php3=200"});
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    struct Case {
        int type;
        bool first;
        const char* logout;
        const char* logLine;
    };
    // Each checker type has its own hangup_error code, though CHECK_OESIS and CHECK_OESIS4 share
    // 24581; the log line gives the old result, then the new.
    const Case cases[] = {
        {CHECK_PROCESS, true, "/vdesk/hangup.php3?hangup_error=24580", "results changed. old and new, true, false"},
        {CHECK_FILE, false, "/vdesk/hangup.php3?hangup_error=24579", "results changed. old and new, false, true"},
        {CHECK_OESIS, true, "/vdesk/hangup.php3?hangup_error=24581", "results changed. old and new, true, false"},
        {CHECK_MACHINE_INFO, true, "/vdesk/hangup.php3?hangup_error=24583", "results changed. old and new, true, false"},
        {CHECK_OESIS4, true, "/vdesk/hangup.php3?hangup_error=24581", "results changed. old and new, true, false"},
    };
    for (const Case& c : cases) {
        const size_t before = gateway.requestLines().size();
        CapturingErrorLog log;
        RoundsUnderTest rounds(sessionFor(gateway, "n1"), kShortPeriod);
        // Each round sends a heartbeat and then runs the checker: rounds 1 and 2 match the kept
        // result, round 3 differs, giving three heartbeats followed by the logout.
        const auto checker = rounds.keep(c.type, c.first, 2);
        rounds.run();
        EXPECT_EQ(checker->runs, 3) << c.type;
        EXPECT_EQ(targetsOf(gateway, "n1", before),
                  (std::vector<std::string>{"heartbeat", "heartbeat", "heartbeat", c.logout}))
            << c.type;
        EXPECT_EQ(linesWith(log, "results changed").size(), 1u) << c.type;
        EXPECT_NE(linesWith(log, c.logLine).size(), 0u) << c.type;
        EXPECT_TRUE(linesWith(log, kSession).empty()) << "the session identifier was logged";
    }
}

TEST_F(RecurringRounds, OnlyCheckersUpToTheFirstChangeRun)
{
    GatewaySimulator gateway({"/vdesk/trelk_recurring_check.eui=200", "/vdesk/hangup.php3=200"});
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    RoundsUnderTest rounds(sessionFor(gateway, "n2"), kShortPeriod);
    // Round 1 runs all three checkers; in round 2 the second flips, the logout goes out with
    // CHECK_FILE's code 24579, and the third is never run again, so the counts are 2, 2 and 1.
    const auto first = rounds.keep(CHECK_PROCESS, true, 100);
    const auto second = rounds.keep(CHECK_FILE, true, 1);
    const auto third = rounds.keep(CHECK_OESIS, true, 100);
    rounds.run();
    EXPECT_EQ(first->runs, 2);
    EXPECT_EQ(second->runs, 2);
    EXPECT_EQ(third->runs, 1);
    EXPECT_EQ(targetsOf(gateway, "n2", 0),
              (std::vector<std::string>{"heartbeat", "heartbeat", "/vdesk/hangup.php3?hangup_error=24579"}));
}

TEST_F(RecurringRounds, HeartbeatFailuresAndTheSessionsEnd)
{
    // Each case has its own nonce, so one simulator scripts them all.
    GatewaySimulator gateway({
        "/vdesk/trelk_recurring_check.eui?nonce=fail=500",
        "/vdesk/trelk_recurring_check.eui?nonce=restart=500,500,200,500",
        "/vdesk/trelk_recurring_check.eui?nonce=gone=200,404",
        "/vdesk/trelk_recurring_check.eui?nonce=moved=302>/elsewhere",
        "/vdesk/trelk_recurring_check.eui?nonce=recheck=500",
        "/vdesk/hangup.php3=200",
    });
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    struct Case {
        const char* nonce;
        // Set to 100 so the result never changes before the heartbeat ends the rounds.
        int flipAfter;  // runs of the checker before its result changes
        std::vector<std::string> sent;
        std::vector<int> retries;  // the counts of the retry lines, in order
        bool terminated;           // "Session terminated" (no logout)
    };
    const std::vector<std::string> six(6, "heartbeat");
    std::vector<std::string> nine(9, "heartbeat");
    const Case cases[] = {
        {"fail", 100, six, {1, 2, 3, 4, 5}, true},
        {"restart", 100, nine, {1, 2, 1, 2, 3, 4, 5}, true},
        {"gone", 100, {"heartbeat", "heartbeat"}, {}, true},
        {"moved", 100, six, {1, 2, 3, 4, 5}, true},
        // A failed heartbeat still re-checks, and a change found then still logs out.
        {"recheck", 1, {"heartbeat", "heartbeat", "/vdesk/hangup.php3?hangup_error=24580"}, {1, 2}, false},
    };
    for (const Case& c : cases) {
        const size_t before = gateway.requestLines().size();
        CapturingErrorLog log;
        RoundsUnderTest rounds(sessionFor(gateway, c.nonce), kShortPeriod);
        rounds.keep(CHECK_PROCESS, true, c.flipAfter);
        rounds.run();
        EXPECT_EQ(targetsOf(gateway, c.nonce, before), c.sent) << c.nonce;
        std::vector<std::string> expected;
        for (const int count : c.retries)
            expected.push_back("2, , 0, PolicyserverActions::OnReoccurringCheck, Heartbeat to TORVEX failed, retry (" +
                               std::to_string(count) + ")...");
        // A line such as "2, , 123, PolicyserverActions..." is rewritten with 0 in place of the
        // number before comparing.
        std::vector<std::string> retries = linesWith(log, "Heartbeat to TORVEX failed");
        for (std::string& line : retries)  // the source line number is not part of the contract
            line = line.substr(0, 5) + "0" + line.substr(line.find(", PolicyserverActions"));
        EXPECT_EQ(retries, expected) << c.nonce;
        // A session ended by the gateway logs exactly one such line; one ended by a logout logs
        // none.
        EXPECT_EQ(linesWith(log, "Session terminated. Stopping policyserver").size(), c.terminated ? 1u : 0u)
            << c.nonce;
    }
}

TEST_F(RecurringRounds, ALogoutIsTriedFiveTimesWithTheCodeOnTheFirstOnly)
{
    GatewaySimulator gateway({"/vdesk/trelk_recurring_check.eui=200", "/vdesk/hangup.php3=500"});
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    CapturingErrorLog log;
    RoundsUnderTest rounds(sessionFor(gateway, "n3"), kShortPeriod);
    // With flipAfter 0 the first run already differs, so one heartbeat is followed at once by the
    // logout attempts.
    rounds.keep(CHECK_FILE, true, 0);
    rounds.run();
    EXPECT_EQ(targetsOf(gateway, "n3", 0),
              (std::vector<std::string>{"heartbeat", "/vdesk/hangup.php3?hangup_error=24579", "/vdesk/hangup.php3",
                                        "/vdesk/hangup.php3", "/vdesk/hangup.php3", "/vdesk/hangup.php3"}));
    EXPECT_EQ(linesWith(log, "VemraSession::Terminate(), failed, retrying, 500").size(), 5u);
    EXPECT_EQ(linesWith(log, "VemraSession::Terminate(), failed. quit retrying, 500").size(), 1u);
}

TEST_F(RecurringRounds, AGatewayPortOutOfRangeLeavesTheLoopWithAnException)
{
    // Port 70000 is above 65535; the UException thrown when a round reaches the gateway leaves the
    // io loop through run().
    VemraSession session("http://127.0.0.1:70000/", kSession);
    session.SetNonce("n4");
    RoundsUnderTest rounds(session, kShortPeriod);
    rounds.keep(CHECK_FILE, true, 100);
    EXPECT_THROW(rounds.run(), UException);
}

TEST(RecurringRefusal, NonceAndSessionMustFitARequest)
{
    struct Case {
        std::string nonce;
        std::string session;
        bool refused;
    };
    // Accepted: a nonce of 10239 characters, and an empty session; refused: an empty nonce,
    // spaces, CR LF, a zero byte, DEL, bytes above 127, and a session with CR LF or a space.
    const Case cases[] = {
        {"n0nce", kSession, false},
        {std::string(10239, 'n'), kSession, false},
        {"", kSession, true},
        {"n0 nce", kSession, true},
        {"n0nce\r\nX-Injected: 1", kSession, true},
        {std::string("n0\0nce", 6), kSession, true},
        {"n\x7f", kSession, true},
        {"n\xc3\xa9", kSession, true},
        {"n0nce", "sid\r\nX: 1", true},
        {"n0nce", "s id", true},
        {"n0nce", "", false},
    };
    for (const Case& c : cases) {
        VemraSession session("https://gw.example/", c.session.c_str());
        session.SetNonce(c.nonce);
        // Only the first 20 characters are printed, so the long nonce keeps the failure message
        // short.
        EXPECT_EQ(session.RecurringRefusal() != nullptr, c.refused) << c.nonce.substr(0, 20) << " / " << c.session;
    }
}

TEST(VemraSessionTarget, TheUrlGivesTheTargetOnceAndARefusalWaitsForTheGateway)
{
    const VemraSession https("https://gw.example:8443/vdesk", kSession);
    EXPECT_STREQ("gw.example", https.Target().host);
    EXPECT_EQ(8443, https.Target().port);
    EXPECT_TRUE(https.Target().tls);
    EXPECT_STREQ(kSession, https.m_sessionId.c_str());

    // An unknown scheme does not throw: host stays empty and TLS off.
    const VemraSession unknown("gopher://gw.example/", kSession);  // checks still run
    EXPECT_TRUE(unknown.Target().host.IsEmpty());
    EXPECT_FALSE(unknown.Target().tls);

    // Constructing succeeds; the port is refused only when Target() is asked for, and a copy keeps
    // that refusal.
    const VemraSession outOfRange("http://127.0.0.1:70000/", kSession);
    EXPECT_THROW(outOfRange.Target(), UException);
    const VemraSession copy(outOfRange);
    EXPECT_THROW(copy.Target(), UException);
}

}  // namespace
