/*
 * Tests USocketBlocking and USocketEx over real loopback and socketpair connections: connecting
 * with and without a time limit, cancelling from another thread, byte counters, line reads,
 * attached descriptors, descriptor numbers above 1024, reads without waiting on packet sockets,
 * and the USocketHelper and SReadHTTPLine helpers. Listener gives a listening descriptor on a port
 * the system picks and closes everything it accepted. Connected pairs a USocketEx client with the
 * accepted server end, so a test can write to the client from the other side. UnansweredPort
 * supplies a port where connects stay pending. SIGPIPE is ignored for the whole run, so a send to
 * a closed peer returns an error instead of ending the process.
 */
#include "USocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "UException.h"
#include "support/CapturingErrorLog.h"
#include "support/UnansweredPort.h"

namespace {

using Clock = std::chrono::steady_clock;

// The count is cut to whole milliseconds on the monotonic clock, so changes to the wall clock
// cannot affect timing checks.
long msSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The environment is registered during static initialization. kSigpipe only keeps the result, so
// that the registration runs before any test.
class IgnoreSigpipe : public ::testing::Environment {
public:
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};
const auto* const kSigpipe = ::testing::AddGlobalTestEnvironment(new IgnoreSigpipe);

// A loopback listener on a free port of 127.0.0.1, 127.0.0.2 or ::1.
class Listener {
public:
    // An address containing ':' selects IPv6. The zeroed storage leaves the port at 0, so bind
    // lets the system choose one, which getsockname then reads back. If the socket, bind or listen
    // step fails, the descriptor is closed, ok() answers false and port() answers 0.
    Listener(const char* address, int backlog = 16)
    {
        bool v6 = std::strchr(address, ':') != nullptr;
        m_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        sockaddr_storage storage{};
        socklen_t length;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            inet_pton(AF_INET6, address, &a->sin6_addr);
            length = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            inet_pton(AF_INET, address, &a->sin_addr);
            length = sizeof *a;
        }
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
            ::listen(m_fd, backlog) != 0) {
            closeAll();
            return;
        }
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&storage), &length);
        m_port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    }
    ~Listener() { closeAll(); }

    bool ok() const { return m_fd >= 0; }
    unsigned short port() const { return m_port; }

    // The next connection, or -1 when none arrives within a second.
    int accept()
    {
        // poll limits the wait to one second, so a missing connection fails the test instead of
        // blocking it. Every result is recorded, -1 included, so that closeAll can close the
        // accepted descriptors.
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) != 1)
            return -1;
        int fd = ::accept(m_fd, nullptr, nullptr);
        m_accepted.push_back(fd);
        return fd;
    }

private:
    // Accepted descriptors are closed first, then the listening one. Setting m_fd to -1 makes a
    // second call do nothing.
    void closeAll()
    {
        for (int fd : m_accepted)
            if (fd >= 0)
                ::close(fd);
        m_accepted.clear();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
    unsigned short m_port = 0;
    std::vector<int> m_accepted;
};

// A port on 127.0.0.1 where nothing listens.
unsigned short closedPort()
{
    // The listener closes when this function returns, so the port was just free and nothing
    // listens on it afterwards.
    Listener l("127.0.0.1");
    return l.port();
}

// F_GETFD fails with -1 only when the number names no open descriptor.
bool descriptorOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Both classes are returned through a USocketBlocking pointer, so one test body runs against each.
std::unique_ptr<USocketBlocking> makeSocket(bool ex)
{
    if (ex)
        return std::make_unique<USocketEx>();
    return std::make_unique<USocketBlocking>();
}

// A client connected to a loopback listener, and the server's end of the connection.
struct Connected {
    Listener listener{"127.0.0.1"};
    USocketEx client;
    int server = -1;

    // server stays -1 when the connect fails or no connection is accepted. Tests check it before
    // using it.
    Connected()
    {
        client.setHost("127.0.0.1");
        client.setPort(listener.port());
        if (client.connect(5) == 0)
            server = listener.accept();
    }
    void serverSend(const std::string& bytes) { ::send(server, bytes.data(), bytes.size(), 0); }
};

TEST(USocket, ConnectsOverLoopbackAndCountsBytes)
{
    struct Case {
        const char* host;
        bool ex;
        const char* peer;
    } cases[] = {{"127.0.0.1", false, "127.0.0.1"}, {"127.0.0.2", true, "127.0.0.2"},
                 {"::1", false, "255.255.255.255"}, {"::1", true, "255.255.255.255"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.ex ? " USocketEx" : " USocketBlocking"));
        Listener listener(c.host);
        if (!listener.ok()) {
            ADD_FAILURE() << "no loopback listener on " << c.host;
            continue;
        }
        auto socket = makeSocket(c.ex);
        EXPECT_STREQ("255.255.255.255", socket->getPeerAddress());
        socket->setHost(c.host);
        socket->setPort(listener.port());
        ASSERT_EQ(0, socket->connect(5));
        EXPECT_EQ(0, socket->m_iLastError);
        EXPECT_STREQ(c.peer, socket->getPeerAddress());
        int server = listener.accept();
        ASSERT_GE(server, 0);

        // A connected object keeps its connection on a second connect.
        int fd = socket->getSocket();
        EXPECT_EQ(0, socket->connect(5));
        EXPECT_EQ(fd, socket->getSocket());

        // The descriptor is blocking again after the timed connect.
        EXPECT_EQ(0, ::fcntl(fd, F_GETFL) & O_NONBLOCK);

        // Sending 0 bytes answers 0, and a negative length answers -1 without sending.
        EXPECT_EQ(0, socket->send("x", 0));
        EXPECT_EQ(-1, socket->send("x", -1));
        EXPECT_EQ(10, socket->send("0123456789", 10));
        char buffer[16];
        // MSG_WAITALL makes the server read all 10 bytes even if they arrive in pieces.
        EXPECT_EQ(10, ::recv(server, buffer, 10, MSG_WAITALL));
        ::send(server, "abcde", 5, 0);
        // isAvailable waits up to 1000 ms and answers 1 once bytes are there to read.
        ASSERT_EQ(1, socket->isAvailable(1000));
        EXPECT_EQ(5, socket->receive(buffer, 5));

        const uint64_t* counters = socket->getCounters();
        // Ten bytes were sent and five received, so the four counters read 10, 10, 5, 5. The same
        // pointer shows zeros after resetCounters, so it points into the object's live counters.
        EXPECT_EQ((std::vector<uint64_t>{10, 10, 5, 5}), std::vector<uint64_t>(counters, counters + 4));
        EXPECT_EQ(0u, socket->getPendingBytes());
        socket->resetCounters();
        EXPECT_EQ((std::vector<uint64_t>{0, 0, 0, 0}), std::vector<uint64_t>(counters, counters + 4));

        EXPECT_EQ(1, socket->isWriteable());
        // A socket that opened its own descriptor closes it even on close(false), as
        // descriptorOpen confirms.
        EXPECT_EQ(0, socket->close(false));
        EXPECT_FALSE(socket->isValid());
        EXPECT_FALSE(descriptorOpen(fd));
    }
}

TEST(USocket, RefusedConnectLeavesNoDescriptor)
{
    CapturingErrorLog log;
    Listener listener("127.0.0.1");
    // USocketBlocking connects with limit 0 and USocketEx with 5. The two log different texts, but
    // both store ECONNREFUSED and its SGetErrorText text.
    for (bool ex : {false, true}) {
        SCOPED_TRACE(ex ? "USocketEx" : "USocketBlocking");
        auto socket = makeSocket(ex);
        socket->setHost("127.0.0.1");
        socket->setPort(closedPort());
        log.clear();
        EXPECT_EQ(-1, socket->connect(ex ? 5 : 0));
        EXPECT_TRUE(log.contains(ex ? "USocketEx::connect::EXCEPTION!!!" : "::connect failed, 127.0.0.1"))
            << log.text();
        // The error number comes from the refused connect itself, not from a later call.
        EXPECT_EQ(ECONNREFUSED, socket->m_iLastError);
        EXPECT_STREQ(SGetErrorText(ECONNREFUSED), socket->m_strLastError);
        EXPECT_FALSE(socket->isValid());

        // The same object then really connects elsewhere.
        socket->setPort(listener.port());
        ASSERT_EQ(0, socket->connect(ex ? 5 : 0));
        int server = listener.accept();
        ASSERT_GE(server, 0);
        EXPECT_EQ(3, socket->send("abc", 3));
        char buffer[3];
        EXPECT_EQ(3, ::recv(server, buffer, 3, MSG_WAITALL));
    }
}

TEST(USocketEx, ConnectTimesOutAgainstAFullBacklog)
{
    // Connects to UnansweredPort never complete, so the one-second limit runs out. The elapsed
    // time must fall between 900 and 5000 ms, and the error must be ETIMEDOUT.
    UnansweredPort gateway;
    ASSERT_TRUE(gateway.ok());
    USocketEx socket;
    socket.setHost("127.0.0.1");
    socket.setPort(gateway.port());
    Clock::time_point start = Clock::now();
    EXPECT_EQ(-1, socket.connect(1));
    long elapsed = msSince(start);
    EXPECT_GE(elapsed, 900);
    EXPECT_LT(elapsed, 5000);
    EXPECT_EQ(ETIMEDOUT, socket.m_iLastError);
    EXPECT_FALSE(socket.isValid());
}

TEST(USocketEx, CloseOrCancelFromAnotherThreadEndsTheWait)
{
    for (const bool byClose : {true, false}) {
        SCOPED_TRACE(byClose ? "close" : "cancelConnect");
        CapturingErrorLog log;
        UnansweredPort gateway;
        ASSERT_TRUE(gateway.ok());
        USocketEx socket;
        socket.setHost("127.0.0.1");
        socket.setPort(gateway.port());
        // The number of connects already pending is taken first, so WaitForConnectInFlight can
        // tell when this socket's own connect has started.
        const int hanging = ConnectsInFlight(gateway.port());
        // connect runs on another thread with a 30-second limit, while this thread closes or
        // cancels it.
        std::future<int> result = std::async(std::launch::async, [&] { return socket.connect(30); });
        // Once its connect is in flight the socket waits for the answer, which must end.
        EXPECT_TRUE(WaitForConnectInFlight(gateway.port(), hanging));
        Clock::time_point start = Clock::now();
        if (byClose)
            socket.close(true);
        else
            socket.cancelConnect();
        ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(3)));
        // close lets the wait notice within its slice; cancelConnect wakes it at once.
        EXPECT_LT(msSince(start), 1500);
        EXPECT_EQ(-1, result.get());
        // Both ways end the connect with -1 and ECANCELED, and leave no descriptor behind.
        EXPECT_EQ(ECANCELED, socket.m_iLastError);
        EXPECT_FALSE(socket.isValid());
        EXPECT_TRUE(log.contains("USocketEx::connect(), Connect was cancelled")) << log.text();
    }
}

TEST(USocketEx, ACancelBeforeTheConnectHoldsUntilConnectsAreAllowedAgain)
{
    // A cancel that comes before the connect starts is not lost, as close()'s is.
    Listener listener("127.0.0.1");
    USocketEx socket;
    socket.setHost("127.0.0.1");
    socket.setPort(listener.port());
    // Cancelling before any connect makes every later connect fail with ECANCELED until
    // allowConnect is called. The loop checks that the cancel is not used up by the first attempt.
    socket.cancelConnect();
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(-1, socket.connect(5)) << attempt;
        EXPECT_EQ(ECANCELED, socket.m_iLastError) << attempt;
        EXPECT_FALSE(socket.isValid()) << attempt;
    }
    socket.allowConnect();
    EXPECT_EQ(0, socket.connect(5));
    EXPECT_GE(listener.accept(), 0);
}

TEST(USocketEx, TimeLimitAboveOneHourThrows)
{
    Listener listener("127.0.0.1");
    USocketEx socket;
    socket.setHost("127.0.0.1");
    socket.setPort(listener.port());
    // A limit above 3600 seconds throws without leaving a descriptor open. Exactly 3600 is
    // accepted.
    EXPECT_THROW(socket.connect(3601), UException);
    EXPECT_FALSE(socket.isValid());
    EXPECT_EQ(0, socket.connect(3600));
}

TEST(USocket, ReadsLinesSplitAcrossWrites)
{
    Connected c;
    ASSERT_GE(c.server, 0);

    // The pieces arrive 20 ms apart, so readln must join several receives. The line ends at '\n'
    // and keeps its "\r\n"; "next" stays buffered for the next call.
    std::thread writer([&] {
        for (const char* piece : {"a", "bc", "\r", "\nnext"}) {
            c.serverSend(piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    CString line = c.client.readln(2000);
    writer.join();
    EXPECT_EQ(std::string("abc\r\n"), std::string(line, line.GetLength()));

    // A line much longer than the line buffer comes back whole, inner NUL bytes included.
    std::string longLine(40000, 'x');
    // The NUL byte in the middle checks that readln does not stop at a string terminator.
    longLine[20000] = '\0';
    longLine += "\n";
    c.serverSend(longLine.substr(4));  // "next" was sent before
    line = c.client.readln(2000);
    // Building the std::string with GetLength keeps the bytes after the inner NUL in the
    // comparison.
    EXPECT_EQ("next" + longLine.substr(4), std::string(line, line.GetLength()));
}

TEST(USocket, ReadlnTimeOutAndClosedPeer)
{
    Connected c;
    ASSERT_GE(c.server, 0);

    c.serverSend("partial");
    Clock::time_point start = Clock::now();
    // With only a partial line, readln waits the full 200 ms, returns an empty line and sets
    // ETIMEDOUT. The next read returns "done\n" alone, so the bytes "partial" are gone after the
    // timeout.
    CString line = c.client.readln(200);
    EXPECT_GE(msSince(start), 200);
    EXPECT_EQ(0, line.GetLength());
    EXPECT_EQ(ETIMEDOUT, c.client.m_iLastError);

    c.serverSend("done\n");
    line = c.client.readln(1000);
    EXPECT_STREQ("done\n", line);
    EXPECT_EQ(0, c.client.m_iLastError);

    // An unterminated "cut" followed by the peer's shutdown gives an empty line, not the partial
    // text.
    c.serverSend("cut");
    ::shutdown(c.server, SHUT_WR);
    line = c.client.readln(1000);
    EXPECT_EQ(0, line.GetLength());

    char buffer[4];
    // Once the peer has closed, receive answers -2 and sets error 108.
    EXPECT_EQ(-2, c.client.receive(buffer, sizeof buffer));
    EXPECT_EQ(108, c.client.m_iLastError);
    CapturingErrorLog log;
    // A zero-size buffer answers 0 and is logged, without reading.
    EXPECT_EQ(0, c.client.receive(buffer, 0));
    EXPECT_TRUE(log.contains("input buffer has ZERO size")) << log.text();
}

TEST(USocket, AttachWithKeepSurvivesAPlainClose)
{
    int pair[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    USocketBlocking socket;
    // Attaching with keep set makes close(false) leave the descriptor open, while close(true)
    // closes it anyway. A second attach on an object that already holds a descriptor is refused
    // with -1.
    ASSERT_EQ(0, socket.attach(pair[0], true));
    EXPECT_EQ(-1, socket.attach(pair[1], false));
    EXPECT_EQ(0, socket.connect(0));  // holds a descriptor: nothing to do

    socket.close(false);
    EXPECT_TRUE(socket.isValid());
    EXPECT_TRUE(descriptorOpen(pair[0]));
    socket.close(true);
    EXPECT_FALSE(socket.isValid());
    EXPECT_FALSE(descriptorOpen(pair[0]));

    {
        // Attaching without keep makes the object own the descriptor, so its destructor closes
        // pair[1].
        USocketBlocking owner;
        ASSERT_EQ(0, owner.attach(pair[1], false));
    }
    EXPECT_FALSE(descriptorOpen(pair[1]));
}

// select() cannot watch descriptors from 1024 on; every wait must still work there.
TEST(USocket, WorksOnDescriptorsAbove1024)
{
    rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    // The soft limit is raised to at least 1200 when the hard limit allows it. Descriptors up to
    // 1100 are then filled with /dev/null, so the socket's own descriptor lands at 1024 or above.
    const rlim_t wanted = 1200;
    if (limit.rlim_max < wanted)
        GTEST_SKIP() << "descriptor limit too low: " << limit.rlim_max;
    rlimit raised = limit;
    raised.rlim_cur = std::max<rlim_t>(limit.rlim_cur, wanted);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &raised));

    Listener listener("127.0.0.1");
    std::vector<int> fillers;
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0 && fd < 1100; fd = ::open("/dev/null", O_RDONLY))
        fillers.push_back(fd);

    USocketEx socket;
    socket.setHost("127.0.0.1");
    socket.setPort(listener.port());
    EXPECT_EQ(0, socket.connect(5));
    EXPECT_GE(socket.getSocket(), 1024);
    int server = listener.accept();
    ASSERT_GE(server, 0);

    // Each wait is tried on the high descriptor: nothing has been sent, so isAvailable answers 0
    // after 10 ms, and a fresh connection is writable.
    EXPECT_EQ(0, socket.isAvailable(10));
    EXPECT_EQ(1, socket.isWriteable());
    ::send(server, "hi\n", 3, 0);
    EXPECT_STREQ("hi\n", socket.readln(1000));

    socket.close(false);
    for (int fd : fillers)
        ::close(fd);
    // The original limit is put back once the filler descriptors are closed.
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(USocketHelper, AcceptsOneConnection)
{
    // The helper accepts on another thread. The client retries every 20 ms for up to 3 s, because
    // the helper may not be listening yet when the first connect is tried.
    unsigned short port = closedPort();
    std::future<int> accepted =
        std::async(std::launch::async, [&] { return USocketHelper::accept("127.0.0.1", port); });

    USocketEx client;
    client.setHost("127.0.0.1");
    client.setPort(port);
    Clock::time_point start = Clock::now();
    while (client.connect(1) != 0 && msSince(start) < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(client.isValid());
    int server = accepted.get();
    ASSERT_GE(server, 0);
    EXPECT_EQ(4, ::send(server, "pong", 4, 0));
    char buffer[4];
    EXPECT_EQ(4, client.receive(buffer, 4));
    ::close(server);

    // A busy port and an address that cannot be resolved fail to the caller.
    Listener busy("127.0.0.1");
    // The helper throws when the port is already bound and when the name cannot be resolved.
    EXPECT_THROW(USocketHelper::accept("127.0.0.1", busy.port()), UException);
    EXPECT_THROW(USocketHelper::accept("no address!", port), UException);
}

TEST(USocketHelper, ResolvesIPv4Names)
{
    struct Case {
        const char* name;
        const char* expected;  // dotted, or null for 0
    } cases[] = {{"127.0.0.1", "127.0.0.1"},
                 {"10.1.2.3", "10.1.2.3"},
                 {"localhost", "127.0.0.1"},
                 {"255.255.255.255", "255.255.255.255"},
                 {"no address!", nullptr}};
    for (const Case& c : cases) {
        uint32_t address = USocketHelper::inet_addr(c.name);
        EXPECT_EQ(c.expected ? ::inet_addr(c.expected) : 0u, address) << c.name;
    }
}

TEST(USocket, ReadsHTTPAnswerLines)
{
    // The answer is the line's length without its end: "HTTP/1.1 200 OK\r\n" gives 15, and a bare
    // "\n" gives 0, while the line itself keeps its end. A peer that closes before the end gives
    // -1. Exactly 1000 bytes before the newline are accepted, but 1001 give -1.
    struct Case {
        std::string bytes;
        bool closeAfter;
        int expected;
        std::string line;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n", false, 15, "HTTP/1.1 200 OK\r\n"},
        {"\n", false, 0, "\n"},
        {"no end", true, -1, ""},
        {std::string(1001, 'h') + "more\n", false, -1, ""},
        {std::string(1000, 'h') + "\n", false, 1000, std::string(1000, 'h') + "\n"},
    };
    for (const Case& c : cases) {
        Connected conn;
        ASSERT_GE(conn.server, 0);
        conn.serverSend(c.bytes);
        if (c.closeAfter)
            ::shutdown(conn.server, SHUT_WR);
        CString line;
        EXPECT_EQ(c.expected, SReadHTTPLine(&conn.client, line)) << c.bytes.substr(0, 20);
        if (c.expected >= 0) {
            EXPECT_EQ(c.line, std::string(line, line.GetLength()));
        }
    }
}

// A read without waiting answers what a read that waits would, for what the peer sent ("|"
// closes the peer; an empty item is a packet without bytes), and 0 where that read would wait:
// each answer as the read gives it ("<n>" for a result without bytes). On a packet socket one
// system call takes up to 16 packets, which the reads that follow hand out.
TEST(USocket, AReadWithoutWaitingAnswersAsOneThatWaits)
{
    struct Row {
        const char* name;
        int type;
        std::vector<std::string> sent;
        std::vector<std::string> answers;
    };
    // Twenty packets exceed the 16 that one call takes, so a second call fetches the rest. Only
    // after all twenty does a read answer 0.
    std::vector<std::string> twenty, twentyRead;
    for (int i = 0; i < 20; ++i)
        twenty.push_back(std::to_string(i));
    twentyRead = twenty;
    twentyRead.push_back("<0>");
    const Row rows[] = {
        {"packets, then none", SOCK_SEQPACKET, {"a", "bb", "ccc"}, {"a", "bb", "ccc", "<0>", "<0>"}},
        {"more packets than one call takes", SOCK_SEQPACKET, twenty, twentyRead},
        {"a packet without bytes between two", SOCK_SEQPACKET, {"one", "", "two"}, {"one", "<0>", "two", "<0>"}},
        {"the peer closes behind its packets", SOCK_SEQPACKET, {"one", "two", "|"}, {"one", "two", "<-2>", "<-2>"}},
        {"a packet without bytes, then the close", SOCK_SEQPACKET, {"", "x", "|"}, {"<0>", "x", "<-2>"}},
        {"a packet longer than the read", SOCK_SEQPACKET, {"0123456789", "next"}, {"0123", "next"}},
        {"a stream", SOCK_STREAM, {"abcdef", "|"}, {"abcd", "ef", "<-2>"}},
        {"a stream, nothing yet", SOCK_STREAM, {}, {"<0>"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int pair[2];
        // pair[0] is attached without keep, so the socket closes it when it goes out of scope. "|"
        // closes the peer instead of sending.
        ASSERT_EQ(0, ::socketpair(AF_UNIX, row.type, 0, pair));
        USocketBlocking socket;
        ASSERT_EQ(0, socket.attach(pair[0], false));
        for (const std::string& item : row.sent) {
            if (item == "|")
                ::close(pair[1]);
            else
                ASSERT_EQ(static_cast<ssize_t>(item.size()), ::send(pair[1], item.data(), item.size(), 0));
        }
        const bool closed = !row.sent.empty() && row.sent.back() == "|";
        for (const std::string& expected : row.answers) {
            char buffer[4];
            // The 4-byte buffer shows the difference between the two kinds. A longer packet is cut
            // to "0123" and its remainder is lost, so "next" follows, while a stream keeps the
            // remainder and hands out "ef" next.
            const int n = socket.receiveNow(buffer, sizeof buffer);
            EXPECT_EQ(expected, n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "<" + std::to_string(n) + ">");
        }
        // Nothing there yet is no failure; a closed peer leaves its end's code.
        EXPECT_EQ(closed ? 108 : 0, socket.m_iLastError);
        // Rows that never closed the peer close it here, so no descriptor is left open.
        if (!closed)
            ::close(pair[1]);
    }
}

// Packets that one call took wait in the socket object, not in the system's queue: they count
// as unread and as there for the waits, a read that waits takes them first, and a close drops
// them, so that the descriptor's next owner starts afresh.
TEST(USocket, PacketsTakenByOneCallAreThereForEveryRead)
{
    int pair[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair));
    USocketBlocking socket;
    ASSERT_EQ(0, socket.attach(pair[0], false));
    for (const char* packet : {"one", "two", "three"})
        ASSERT_GT(::send(pair[1], packet, std::strlen(packet), 0), 0);
    char buffer[16];
    // The first read without waiting takes all three packets into the object. The system queue is
    // then empty, and getUnreadBytes reports the 3 + 5 bytes of "two" and "three".
    ASSERT_EQ(3, socket.receiveNow(buffer, sizeof buffer));
    pollfd look{pair[0], POLLIN, 0};
    EXPECT_EQ(0, ::poll(&look, 1, 0)) << "one call took every packet";
    EXPECT_EQ(8u, socket.getUnreadBytes());
    EXPECT_EQ(1, socket.isAvailable(0));
    // The read that waits is served from the object's packets first, leaving the 5 bytes of
    // "three".
    ASSERT_EQ(3, socket.receive(buffer, sizeof buffer));
    EXPECT_EQ("two", std::string(buffer, 3));
    EXPECT_EQ(5u, socket.getUnreadBytes());
    socket.close(false);
    EXPECT_EQ(0u, socket.getUnreadBytes());
    int next[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, next));
    ASSERT_EQ(0, socket.attach(next[0], false));
    ASSERT_EQ(4, ::send(next[1], "four", 4, 0));
    ASSERT_EQ(4, socket.receiveNow(buffer, sizeof buffer));
    EXPECT_EQ("four", std::string(buffer, 4));
    // Once "four" has been read, nothing is left, and the read answers 0 instead of waiting.
    EXPECT_EQ(0, socket.receiveNow(buffer, sizeof buffer));
    ::close(pair[1]);
    ::close(next[1]);
}

TEST(USocket, ErrorTextNamesTheNumberInHex)
{
    // The text is "0x", the number in lowercase hex, ", " and strerror's text: 111 gives 0x6f, and
    // 0 gives 0x0.
    EXPECT_STREQ((std::string("0x6f, ") + std::strerror(111)).c_str(), SGetErrorText(111));
    EXPECT_STREQ((std::string("0x0, ") + std::strerror(0)).c_str(), SGetErrorText(0));
}

}  // namespace
