/*
 * These tests check UPassiveFTPChannel, which sits on an FTP control transport. After a PASV or
 * EPSV command is written, it reads the server's reply, sends a "cmd=open" line to a tunnel server
 * and rewrites the reply's address or port to the local end named in that server's answer.
 * TunnelServerStub plays the tunnel server on loopback from its own thread and records each
 * request line, while a ScriptedChannel or a real socket supplies the FTP side. A case table
 * checks rewrites, replies left untouched, refusals and log lines through Write, Read and
 * getStatistics. Further tests cover a silent tunnel server, transport failures, property checks
 * and ParseTunnelAnswer, plus a pyftpdlib server run as a child process.
 */
#include "UPassiveFTPChannel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "USocket.h"
#include "USocketChannel.h"
#include "support/CapturingErrorLog.h"
#include "support/RecordingEventHandler.h"
#include "support/ScratchFolder.h"
#include "support/ScriptedChannel.h"

namespace {

// The tunnel server on 127.0.0.1: records each request line and answers one line (or, silent,
// nothing), then waits for the client to close its side.
class TunnelServerStub
{
public:
    // Binding port 0 of the zeroed address lets the kernel pick a free loopback port, which
    // getsockname reads back. SIGPIPE is ignored so that a write to a client that already left
    // cannot end the process. The serving thread starts last, once m_port is set.
    explicit TunnelServerStub(std::string answer, bool silent = false)
        : m_answer(std::move(answer)), m_silent(silent)
    {
        ::signal(SIGPIPE, SIG_IGN);
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(m_listen, 8);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // m_stop makes serve and waitReadable leave within one 20 ms poll, so the join cannot hang on
    // an idle server. The listener is closed only after the thread is gone.
    ~TunnelServerStub()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    unsigned short port() const { return m_port; }
    // Copies under the lock, because the serving thread appends concurrently.
    std::vector<std::string> requests() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }

private:
    // Serves one connection at a time. It reads byte by byte up to and including the first '\n',
    // records that line even when cut short, and answers m_answer plus '\n' unless silent. It then
    // drains until the client closes or waitReadable gives up, and only then closes the socket.
    void serve()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1)
                continue;
            int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            std::string line;
            char byte;
            while (line.find('\n') == std::string::npos && waitReadable(fd) && ::read(fd, &byte, 1) == 1)
                line += byte;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_requests.push_back(line);
            }
            if (!m_silent) {
                std::string answer = m_answer + "\n";
                (void)!::write(fd, answer.data(), answer.size());
            }
            while (waitReadable(fd) && ::read(fd, &byte, 1) == 1) {
            }
            ::close(fd);
        }
    }
    // Polls at most 250 times for 20 ms each, about 5 s, and gives up early once m_stop is set.
    bool waitReadable(int fd)
    {
        for (int i = 0; i < 250 && !m_stop; ++i) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) == 1)
                return true;
        }
        return false;
    }

    std::string m_answer;
    bool m_silent;
    int m_listen = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop{false};
    // Guards m_requests, which the serving thread and requests() share; it is mutable so the const
    // reader can lock it.
    mutable std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// Every case starts from the stub on loopback with RemoteHost 10.1.2.3. The extra properties are
// set afterwards, so a case can add a property or blank RemoteHost.
void configure(UPassiveFTPChannel& channel, unsigned short tunnelPort, const std::map<std::string, std::string>& extra)
{
    UPropertyList properties;
    properties.setProperty("TunnelServerHost", "127.0.0.1");
    properties.setProperty("TunnelServerPort", std::to_string(tunnelPort).c_str());
    properties.setProperty("RemoteHost", "10.1.2.3");
    properties.setProperty("LocalHost", "127.0.0.1");
    for (const auto& item : extra)
        properties.setProperty(item.first.c_str(), item.second.c_str());
    channel.setProperties(properties);
}

// The open request the channel must send, with the remote port repeated as local_port. For
// example, PASV (...,4,1) gives 4*256+1 = 1025 for both.
std::string request(const char* host, unsigned port, const char* params = "")
{
    return "cmd=open&type=3&host=" + std::string(host) + "&port=" + std::to_string(port) +
           "&local_host=127.0.0.1&local_port=" + std::to_string(port) + "&port_auto_increment=1&params=" + params +
           "&compression=&ntfy_wnd=&iSessionResourceID=\r\n";
}

TEST(PassiveFTPChannel, RewritesTheReplyAfterPassiveCommands)
{
    // Each case writes command, feeds reply as the FTP server's answer, lets the stub answer with
    // answer, and reads into a buffer of capacity bytes. In a PASV rewrite, local_port 5000
    // becomes 19,136 because 19*256+136 = 5000. A 63-byte buffer, a lower-case or non-leading
    // command, five groups, a refusal, a control byte in a property, a blank RemoteHost or a
    // local_host that is no IPv4 address all leave expected equal to reply.
    const struct {
        const char* name;
        std::string command;
        std::string reply;
        int capacity;
        // For EPSV only the port between the bars changes, for example 2121 to 6000. A two-digit
        // port such as 21 still parses, but a one-digit port, a port above 65535 or code 500
        // leaves the reply untouched. Params "a=1&b=2" reach the stub as "a=1|b=2".
        std::string answer;
        std::map<std::string, std::string> properties;
        std::string expected;
        std::string request;  // "" when no request may reach the tunnel server
        // Text that must appear in the log, or null when the log is not checked.
        const char* logged;
    } cases[] = {
        {"pasv", "PASV\r\n", "227 Entering Passive Mode (10,1,2,3,4,1)\r\n", 512,
         "result=0&local_host=127.0.0.1&local_port=5000", {},
         "227 Entering Passive Mode (127,0,0,1,19,136)\r\n", request("10.1.2.3", 1025), "Entering passive mode on"},
        {"server itself", "PASV\r\n", "227 Entering Passive Mode (127,555,555,555,4,1)\r\n", 512,
         "result=0&local_host=127.0.0.1&local_port=5000", {},
         "227 Entering Passive Mode (127,0,0,1,19,136)\r\n", request("10.1.2.3", 1025), nullptr},
        {"another address goes to the server", "PASV\r\n", "227 Entering Passive Mode (192,168,9,9,4,1)\r\n", 512,
         "result=0&local_host=127.0.0.1&local_port=5000", {},
         "227 Entering Passive Mode (127,0,0,1,19,136)\r\n", request("10.1.2.3", 1025),
         "PASV reply names another address; the data tunnel goes to the server's own host, 192.168.9.9"},
        {"many digits", "PASV\r\n", "227 Entering Passive Mode (10,1,2,3,100000000000000000000000260,1)\r\n", 512,
         "result=0&local_host=127.0.0.1&local_port=5000", {},
         "227 Entering Passive Mode (127,0,0,1,19,136)\r\n", request("10.1.2.3", 1025), nullptr},
        {"capacity 63", "PASV\r\n", "227 Entering Passive Mode (10,1,2,3,4,1)\r\n", 63,
         "result=0&local_host=127.0.0.1&local_port=5000", {}, "227 Entering Passive Mode (10,1,2,3,4,1)\r\n", "",
         nullptr},
        {"lower case", "pasv\r\n", "227 Entering Passive Mode (10,1,2,3,4,1)\r\n", 512, "result=0", {},
         "227 Entering Passive Mode (10,1,2,3,4,1)\r\n", "", nullptr},
        {"after other bytes", "NOOP\r\nPASV\r\n", "227 Entering Passive Mode (10,1,2,3,4,1)\r\n", 512, "result=0", {},
         "227 Entering Passive Mode (10,1,2,3,4,1)\r\n", "", nullptr},
        {"five groups", "PASV\r\n", "227 Entering Passive Mode (10,1,2,3,4)\r\n", 512, "result=0", {},
         "227 Entering Passive Mode (10,1,2,3,4)\r\n", "", nullptr},
        {"refused", "PASV\r\n", "227 Entering Passive Mode (10,1,2,3,4,1)\r\n", 512, "result=1&local_port=5000", {},
         "227 Entering Passive Mode (10,1,2,3,4,1)\r\n", request("10.1.2.3", 1025),
         "error, server response=\"result=1&local_port=5000\""},
        {"params", "PASV\r\n", "227 Entering Passive Mode (10,1,2,3,4,1)\r\n", 512,
         "result=0&local_host=127.0.0.1&local_port=5000", {{"Params", "a=1&b=2"}},
         "227 Entering Passive Mode (127,0,0,1,19,136)\r\n", request("10.1.2.3", 1025, "a=1|b=2"), nullptr},
        {"control byte in a value", "PASV\r\n", "227 Entering Passive Mode (10,1,2,3,4,1)\r\n", 512,
         "result=0&local_host=127.0.0.1&local_port=5000", {{"CompressionString", "x\r\ncmd=close"}},
         "227 Entering Passive Mode (10,1,2,3,4,1)\r\n", "", "no tunnel request sent"},
        {"no remote host", "PASV\r\n", "227 Entering Passive Mode (10,1,2,3,4,1)\r\n", 512,
         "result=0&local_host=127.0.0.1&local_port=5000", {{"RemoteHost", ""}},
         "227 Entering Passive Mode (10,1,2,3,4,1)\r\n", "", "no RemoteHost"},
        {"local host no address", "PASV\r\n", "227 Entering Passive Mode (10,1,2,3,4,1)\r\n", 512,
         "result=0&local_host=a)\r\n200 x&local_port=5000", {},
         "227 Entering Passive Mode (10,1,2,3,4,1)\r\n", request("10.1.2.3", 1025), "is no IPv4 address"},
        {"epsv", "EPSV\r\n", "229 Entering Extended Passive Mode (|||2121|)\r\n", 512,
         "result=0&local_host=127.0.0.1&local_port=6000", {},
         "229 Entering Extended Passive Mode (|||6000|)\r\n", request("10.1.2.3", 2121),
         "Entering extended passive mode EPSV [10.1.2.3]:2121 -> [127.0.0.1]:6000"},
        {"epsv same port", "EPSV\r\n", "229 Entering Extended Passive Mode (|||2121|)\r\n", 512,
         "result=0&local_host=127.0.0.1&local_port=2121", {}, "229 Entering Extended Passive Mode (|||2121|)\r\n",
         request("10.1.2.3", 2121), "Entering extended passive mode EPSV [10.1.2.3]:2121 -> [127.0.0.1]:2121"},
        {"epsv short port", "EPSV\r\n", "229 Extended (|||21|)\r\n", 512, "result=0&local_port=4000", {},
         "229 Extended (|||4000|)\r\n", request("10.1.2.3", 21), nullptr},
        {"epsv too short", "EPSV\r\n", "229 Extended (|||5|)\r\n", 512, "result=0", {}, "229 Extended (|||5|)\r\n", "",
         "cannot parse port information (buffer), 229 Extended (|||5|)\\x0D"},
        {"epsv above 65535", "EPSV\r\n", "229 Extended (|||99999|)\r\n", 512, "result=0", {},
         "229 Extended (|||99999|)\r\n", "", "cannot parse port information (buffer)"},
        {"epsv code 500", "EPSV\r\n", "500 Unknown command (|||21|)\r\n", 512, "result=0", {},
         "500 Unknown command (|||21|)\r\n", "", "status code rejected (code), 500"},
        {"epsv refused", "EPSV\r\n", "229 Entering Extended Passive Mode (|||2121|)\r\n", 512, "result=1", {},
         "229 Entering Extended Passive Mode (|||2121|)\r\n", request("10.1.2.3", 2121),
         "fail to open tunnel (dst host, dst port), 10.1.2.3, 2121"},
    };
    // One log serves the whole table and is cleared before each case, so c.logged is matched
    // against that case alone.
    CapturingErrorLog log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // A fresh stub for each case, so requests() holds only this case's lines.
        TunnelServerStub server(c.answer);
        ScriptedChannel transport;
        transport.script({{c.reply}});
        UPassiveFTPChannel channel(&transport);
        configure(channel, server.port(), c.properties);
        ASSERT_EQ(static_cast<int>(c.command.size()), channel.Write(c.command.data(), 0, static_cast<int>(c.command.size())));
        std::vector<char> buffer(static_cast<size_t>(c.capacity));
        const int result = channel.Read(buffer.data(), c.capacity);
        ASSERT_GT(result, 0);
        EXPECT_EQ(c.expected, std::string(buffer.data(), static_cast<size_t>(result)));
        // Whatever the outcome, the channel is back in PassiveNone once the reply is handed up.
        EXPECT_EQ(UPassiveFTPChannel::PassiveNone, channel.getPassiveState());
        std::vector<std::string> expectedRequests;
        if (!c.request.empty())
            expectedRequests.push_back(c.request);
        EXPECT_EQ(expectedRequests, server.requests());
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
        // received counts the bytes handed up, which after a rewrite differ from the transport's
        // reply; sent counts the command bytes written.
        int64_t received = 0, sent = 0;
        channel.getStatistics(received, sent);
        EXPECT_EQ(result, received);
        EXPECT_EQ(static_cast<int64_t>(c.command.size()), sent);
    }
}

TEST(PassiveFTPChannel, SilentTunnelServerEndsAtTheLimit)
{
    CapturingErrorLog log;
    TunnelServerStub server("", true);
    ScriptedChannel transport;
    const std::string reply = "227 Entering Passive Mode (10,1,2,3,4,1)\r\n";
    transport.script({{reply}});
    UPassiveFTPChannel channel(&transport);
    configure(channel, server.port(), {});
    // The stub accepts and records the request but never answers. With a 150 ms answer limit, Read
    // must stop waiting on the tunnel and hand up the unchanged reply well within 3 s.
    channel.setAnswerTimeoutMs(150);
    channel.Write("PASV\r\n", 0, 6);
    char buffer[512];
    const auto start = std::chrono::steady_clock::now();
    const int result = channel.Read(buffer, sizeof buffer);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply, std::string(buffer, static_cast<size_t>(result)));
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_TRUE(log.contains("skt.connect error()"));
}

TEST(PassiveFTPChannel, TransportFailuresAndProperties)
{
    ScriptedChannel transport;
    // The failed write closes the channel and drops any passive state. Read then passes the
    // transport's CHANNEL_PEER_CLOSED through unchanged.
    transport.writeResult = CHANNEL_FAILED;
    transport.script({ScriptedChannel::readResult(CHANNEL_PEER_CLOSED)});
    UPassiveFTPChannel channel(&transport);
    ASSERT_EQ(0, channel.Open());
    EXPECT_EQ(CHANNEL_FAILED, channel.Write("PASV\r\n", 0, 6));
    EXPECT_FALSE(channel.isOpened());
    EXPECT_EQ(UPassiveFTPChannel::PassiveNone, channel.getPassiveState());
    char buffer[64];
    EXPECT_EQ(CHANNEL_PEER_CLOSED, channel.Read(buffer, sizeof buffer));

    UPropertyList properties;
    // 70000 is rejected outright; cut to 16 bits it would become 4464.
    properties.setProperty("TunnelServerPort", "70000");
    EXPECT_EQ(-1, channel.setProperties(properties)) << "never cut to 16 bits";
    // With no transport, Read and Write fail with -1 while getType still answers.
    UPassiveFTPChannel orphan(nullptr);
    EXPECT_EQ(-1, orphan.Read(buffer, sizeof buffer));
    EXPECT_EQ(-1, orphan.Write("x", 0, 1));
    EXPECT_EQ(CHANNEL_TYPE_PASSIVE_FTP, orphan.getType());

    // Keys may come in any order, empty items are skipped, and the last local_port wins, so
    // "local_port=1&result=0&&local_port=2" gives 2. result must be present and zero ("00"
    // counts), and a port above 65535 fails. On success, host and port are always set, to "" and 0
    // when absent, replacing "before" and 7.
    const struct {
        const char* line;
        bool ok;
        const char* host;
        unsigned short port;
    } answers[] = {
        {"result=0&local_host=10.0.0.1&local_port=5000", true, "10.0.0.1", 5000},
        {"local_port=1&result=0&&local_port=2", true, "", 2},
        {"result=0", true, "", 0},
        {"result=00", true, "", 0},
        {"result=1&local_port=5000", false, "", 0},
        {"local_port=5000", false, "", 0},
        {"result=0&local_port=70000", false, "", 0},
        {"", false, "", 0},
    };
    for (const auto& a : answers) {
        CString host("before");
        unsigned short port = 7;
        EXPECT_EQ(a.ok, UPassiveFTPChannel::ParseTunnelAnswer(a.line, host, port)) << a.line;
        if (a.ok) {
            EXPECT_STREQ(a.host, host);
            EXPECT_EQ(a.port, port);
        }
    }
}

// A real FTP server (pyftpdlib) on loopback behind a TCP channel: its own PASV and EPSV replies
// are rewritten to the tunnel server's local end. The anonymous user's folder is the test's, so
// that it goes when the server is killed. Only a machine without pyftpdlib (the script then ends
// with kNoLibrary) leaves the test out: a server that ends before it names its port, or names none
// within kStartWait, is a failure (error()), not a test that did not run.
class FTPServerProcess
{
public:
    // Matches the script's sys.exit(77) and the _exit after a failed execl, so a missing
    // interpreter is skipped like a missing library.
    static constexpr int kNoLibrary = 77;
    // Upper bound for the child to print its port line.
    static constexpr std::chrono::seconds kStartWait{60};

    FTPServerProcess()
    {
        // The script prints its listening port on a line of its own before serving; argv[1] is the
        // anonymous user's folder.
        static const char kScript[] =
            "import sys\n"
            "try:\n"
            "    from pyftpdlib.authorizers import DummyAuthorizer\n"
            "    from pyftpdlib.handlers import FTPHandler\n"
            "    from pyftpdlib.servers import FTPServer\n"
            "except ImportError:\n"
            "    sys.exit(77)\n"
            "import logging; logging.disable(logging.CRITICAL)\n"
            "a = DummyAuthorizer(); a.add_anonymous(sys.argv[1])\n"
            "FTPHandler.authorizer = a\n"
            "s = FTPServer(('127.0.0.1', 0), FTPHandler)\n"
            "print(s.address[1], flush=True)\n"
            "s.serve_forever()\n";
        int out[2];
        if (!m_home.ok()) {
            m_error = m_home.error();
            return;
        }
        if (::pipe(out) != 0) {
            m_error = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        // The child sends its stdout into the pipe and becomes Python. The parent keeps only the
        // read end, so end of file there means the child no longer holds the write end.
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            // Named by its path: a bare "python3" would make Python look itself up on PATH and take
            // the library folders of the first python3 there.
            ::execl("/usr/bin/python3", "/usr/bin/python3", "-c", kScript, m_home.path().c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(kNoLibrary);
        }
        ::close(out[1]);
        std::string line;
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + kStartWait;
        // Reads one byte at a time until a line feed, end of file or the deadline; a poll cut
        // short by EINTR is retried with the time left.
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out[0], POLLIN, 0};
            const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            char c = 0;
            const ssize_t got = ::read(out[0], &c, 1);
            // Only a read of 0 bytes counts as the child having ended; a read error or a timeout
            // leaves ended false.
            ended = got == 0;
            if (got != 1 || c == '\n')
                break;
            line += c;
        }
        ::close(out[0]);
        // atoi gives 0 when there are no digits, so a port of 0 means no usable line arrived.
        m_port = static_cast<unsigned short>(std::atoi(line.c_str()));
        if (m_port != 0)
            return;
        // No port, but the pipe is still open: the child may still be running, and the destructor
        // kills it.
        if (!ended) {
            m_error = "the FTP server named no port within " + std::to_string(kStartWait.count()) + " s";
            return;
        }
        // Reaps the child, and clears m_pid so the destructor does not signal a process that is
        // already reaped.
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        m_missingLibrary = WIFEXITED(status) && WEXITSTATUS(status) == kNoLibrary;
        m_error = "the FTP server ended before it named its port: " +
                  (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                     : "signal " + std::to_string(WTERMSIG(status)));
    }
    // Sends SIGTERM and then reaps the child, only while m_pid still names one.
    ~FTPServerProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    unsigned short port() const { return m_port; }
    bool missingLibrary() const { return m_missingLibrary; }
    const std::string& error() const { return m_error; }

private:
    // Declared first, so it exists before the constructor body passes its path to the child. It is
    // removed only after the destructor body has stopped the server.
    const ScratchFolder m_home{"trelk-ftp"};
    pid_t m_pid = -1;
    unsigned short m_port = 0;
    bool m_missingLibrary = false;
    std::string m_error;
};

// One reply line (the first piece the channel hands up).
std::string readReply(IUChannel& channel)
{
    char buffer[512];
    for (int i = 0; i < 200; ++i) {
        if (channel.isAvailable(50) > 0) {
            int n = channel.Read(buffer, sizeof buffer);
            return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "<failed>";
        }
    }
    return "<none>";
}

void command(IUChannel& channel, const std::string& text)
{
    ASSERT_EQ(static_cast<int>(text.size()), channel.Write(text.data(), 0, static_cast<int>(text.size())));
}

TEST(PassiveFTPChannel, RealServersRepliesAreRewritten)
{
    FTPServerProcess ftp;
    if (ftp.missingLibrary())
        GTEST_SKIP() << "no pyftpdlib (python3-pyftpdlib) here";
    // A port of 0 without the missing-library mark is a failure, reported with the reason from
    // error().
    ASSERT_NE(ftp.port(), 0) << ftp.error();
    TunnelServerStub tunnel("result=0&local_host=127.0.0.1&local_port=6000");
    RecordingEventHandler host;
    // TunnelHost ftp.test resolves to loopback through the recording handler's address table.
    host.addresses["ftp.test"] = {"127.0.0.1"};
    USocketEx socket;
    USocketChannel control(&socket);
    control.setEventHandler(&host);
    UPassiveFTPChannel channel(&control);
    UPropertyList properties;
    properties.setProperty("TunnelHost", "ftp.test");
    properties.setProperty("TunnelPort", std::to_string(ftp.port()).c_str());
    properties.setProperty("TunnelServerHost", "127.0.0.1");
    properties.setProperty("TunnelServerPort", std::to_string(tunnel.port()).c_str());
    properties.setProperty("RemoteHost", "127.0.0.1");
    properties.setProperty("LocalHost", "127.0.0.1");
    ASSERT_EQ(0, channel.setProperties(properties));
    ASSERT_EQ(0, channel.Open());

    // find returning 0 means the reply starts with that code.
    EXPECT_EQ(0u, readReply(channel).find("220 "));
    command(channel, "USER anonymous\r\n");
    EXPECT_EQ(0u, readReply(channel).find("331 "));
    command(channel, "PASS guest\r\n");
    EXPECT_EQ(0u, readReply(channel).find("230 "));

    command(channel, "PASV\r\n");
    std::string pasv = readReply(channel);
    // The stub's local_port 6000 is 23*256+112, so the rewritten PASV reply shows
    // (127,0,0,1,23,112).
    EXPECT_NE(std::string::npos, pasv.find("(127,0,0,1,23,112)")) << pasv;
    command(channel, "EPSV\r\n");
    std::string epsv = readReply(channel);
    EXPECT_NE(std::string::npos, epsv.find("(|||6000|)")) << epsv;

    // One open request for PASV and one for EPSV. Each asks for the FTP server's own data port on
    // RemoteHost, not the stub's 6000.
    const std::vector<std::string> requests = tunnel.requests();
    ASSERT_EQ(2u, requests.size());
    for (const std::string& r : requests) {
        EXPECT_EQ(0u, r.find("cmd=open&type=3&host=127.0.0.1&port=")) << r;
        EXPECT_EQ(std::string::npos, r.find("port=6000&")) << "the server's own data port is asked for";
    }
    command(channel, "QUIT\r\n");
    EXPECT_EQ(0u, readReply(channel).find("221 "));
}

}  // namespace
