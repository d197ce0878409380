#include "PolicyServerSocketPipe.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/system/system_error.hpp>

#include "PolicyServerCommand.h"
#include "TrelkVersion.h"
#include "support/CapturingErrorLog.h"
#include "support/ScratchFolder.h"

namespace {

const uid_t kOtherUid = 65534;

// A session identifier whose socket path is unique to this test process: 24 characters that
// are skipped, then a tail of our own.
std::string sessionId(const std::string& tail)
{
    return std::string(24, 'x') + tail + std::to_string(::getpid());
}

std::string pathOf(const std::string& id) { return "/tmp/trelkEps" + id.substr(24); }

// Connects to the socket file: the descriptor, or -1. The file appears at the bind, a moment
// before the server listens; a connection refused in that moment is tried again, for 5 s at most.
int connectTo(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    for (int attempt = 0; attempt < 500; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        const int error = errno;
        ::close(fd);
        if (error != ECONNREFUSED)
            return -1;
        ::usleep(10000);
    }
    return -1;
}

// Sends one command word and reads what comes back until the server closes (2 s at most).
std::string sendCommand(const std::string& path, uint32_t command)
{
    int fd = connectTo(path);
    if (fd < 0)
        return "<no connection>";
    if (::write(fd, &command, sizeof command) != sizeof command) {
        ::close(fd);
        return "<write failed>";
    }
    std::string reply;
    char buffer[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) != 1)
            break;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return reply;
}

std::string versionReply()
{
    const std::string text = TRELK_VERSION_TEXT;
    uint32_t header[2] = {1, static_cast<uint32_t>(text.size())};
    return std::string(reinterpret_cast<const char*>(header), sizeof header) + text;
}

// Waits until the socket file exists (the child has bound it).
bool waitForFile(const std::string& path)
{
    for (int i = 0; i < 500; ++i) {
        struct stat status;
        if (::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
            return true;
        ::usleep(10000);
    }
    return false;
}

TEST(PolicyServerSocketPipe, ServesOwnUserAndRefusesOthers)
{
    const std::string id = sessionId("serve");
    const std::string path = pathOf(id);
    const ScratchFolder scratch("socketpipe-log");
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    const std::string logPath = scratch.file("log");

    // The server runs in a child: its watchdog (or the stop command) ends that process.
    pid_t server = ::fork();
    if (server == 0) {
        int status = 0;
        {
            CapturingErrorLog log;
            try {
                PolicyServerSocketPipe pipe(VemraSession("https://gw.test/", id.c_str()));
                pipe.Run();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "server: %s\n", e.what());
                status = 1;
            }
            std::ofstream(logPath) << log.text();
        }
        ::_exit(status);
    }
    ASSERT_TRUE(waitForFile(path));

    struct stat status;
    ASSERT_EQ(0, ::stat(path.c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 0777u);

    EXPECT_EQ(versionReply(), sendCommand(path, CMD_VERSION));
    EXPECT_EQ(versionReply(), sendCommand(path, CMD_VERSION)) << "a second client inside the watchdog time";

    // Another user, even when the file's mode would let it in, gets no answer.
    ASSERT_EQ(0, ::chmod(path.c_str(), 0666));
    pid_t other = ::fork();
    if (other == 0) {
        ::signal(SIGPIPE, SIG_IGN);  // the server closes without reading
        // Only a user without the right to become another leaves this part out (for one that
        // runs as kOtherUid itself, becoming it would change nothing): root that cannot is a
        // failure, not a refusal that went unchecked.
        if (::geteuid() != 0)
            ::_exit(77);
        if (::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0)
            ::_exit(2);
        // Closed unread: nothing comes back, or the write already meets the closed end.
        const std::string reply = sendCommand(path, CMD_VERSION);
        ::_exit(reply.empty() || reply == "<write failed>" ? 0 : 1);
    }
    int otherStatus = 0;
    ::waitpid(other, &otherStatus, 0);
    ASSERT_TRUE(WIFEXITED(otherStatus));
    if (WEXITSTATUS(otherStatus) != 77) {
        EXPECT_EQ(0, WEXITSTATUS(otherStatus)) << "1: another user got an answer; 2: root could not become it";
    }
    ::chmod(path.c_str(), 0600);

    EXPECT_EQ(versionReply(), sendCommand(path, CMD_VERSION)) << "still serving after the refusal";
    EXPECT_EQ("", sendCommand(path, CMD_STOP));  // the watchdog of 0 seconds ends the server

    int serverStatus = 0;
    ASSERT_EQ(server, ::waitpid(server, &serverStatus, 0));
    EXPECT_TRUE(WIFEXITED(serverStatus) && WEXITSTATUS(serverStatus) == 0);
    std::stringstream log;
    log << std::ifstream(logPath).rdbuf();
    if (WEXITSTATUS(otherStatus) != 77) {
        EXPECT_NE(std::string::npos, log.str().find("PolicyServer::OnPipeAccept, Client of another user refused, uid, 65534"))
            << log.str();
    }
    EXPECT_NE(0, ::access(path.c_str(), F_OK)) << "the socket file goes with the server";
    // Said, not passed over: what ran above passed, and the refusal was not checked.
    if (WEXITSTATUS(otherStatus) == 77)
        GTEST_SKIP() << "served its own user; the refusal of another user needs root, to connect as that user";
}

TEST(PolicyServerSocketPipe, PathsAndStaleFiles)
{
    // A stale socket file (bound, never removed) is replaced.
    const std::string id = sessionId("stale");
    const std::string path = pathOf(id);
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(0, ::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ::close(stale);
    {
        PolicyServerSocketPipe pipe(VemraSession("https://gw.test/", id.c_str()));
        EXPECT_EQ(path, pipe.GetSocketPath());
        EXPECT_EQ(0, ::access(path.c_str(), F_OK));
    }
    EXPECT_NE(0, ::access(path.c_str(), F_OK));

    // A regular file at the path is not someone's stale socket: it stays, and the bind fails.
    const std::string fileId = sessionId("file");
    { std::ofstream(pathOf(fileId)) << "keep"; }
    EXPECT_THROW(PolicyServerSocketPipe(VemraSession("https://gw.test/", fileId.c_str())), boost::system::system_error);
    EXPECT_EQ(0, ::access(pathOf(fileId).c_str(), F_OK));
    ::unlink(pathOf(fileId).c_str());

    // Exactly 24 characters: the bare prefix.
    {
        PolicyServerSocketPipe pipe(VemraSession("https://gw.test/", std::string(24, 'y').c_str()));
        EXPECT_EQ("/tmp/trelkEps", pipe.GetSocketPath());
    }

    EXPECT_THROW(PolicyServerSocketPipe(VemraSession("https://gw.test/", "short")), std::out_of_range);
    EXPECT_THROW(PolicyServerSocketPipe(VemraSession("https://gw.test/", (std::string(24, 'x') + "/../etc").c_str())),
                 std::invalid_argument);

    // Over 107 bytes: refused, and nothing is left at the path.
    const std::string longId = std::string(24, 'x') + std::string(95, 'l');
    try {
        PolicyServerSocketPipe pipe(VemraSession("https://gw.test/", longId.c_str()));
        ADD_FAILURE() << "a path over 107 bytes was accepted";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(ENAMETOOLONG, e.code().value());
    }
    EXPECT_NE(0, ::access(pathOf(longId).c_str(), F_OK));
}

TEST(PolicyServerSocketPipe, PeerClosingBeforeItsCommandEndsRun)
{
    const std::string id = sessionId("eof");
    const std::string path = pathOf(id);
    pid_t server = ::fork();
    if (server == 0) {
        int status = 0;
        try {
            PolicyServerSocketPipe pipe(VemraSession("https://gw.test/", id.c_str()));
            pipe.Run();
        } catch (const boost::system::system_error& e) {
            status = e.code() == boost::asio::error::eof ? 3 : 4;
        }
        ::_exit(status);
    }
    ASSERT_TRUE(waitForFile(path));
    const int client = connectTo(path);
    EXPECT_GE(client, 0) << "no connection";
    ::close(client);
    int status = 0;
    ::waitpid(server, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(3, WEXITSTATUS(status)) << "end of file leaves Run";
}

}  // namespace
