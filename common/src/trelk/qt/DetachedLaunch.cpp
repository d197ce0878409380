#include "trelk/qt/DetachedLaunch.h"

#include "trelk/qt/EndOnSignals.h"
#include "trelk/qt/LogSite.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace trelk {
namespace qt {

const char* const kLaunchFromStandardInput = "--launch-from-stdin";

namespace {

/// The longest launch URI taken: the longest single argument a command line carries
/// (MAX_ARG_STRLEN), which the same URI could have been in the start.
constexpr size_t kMaxLaunchBytes = 128 * 1024;
constexpr char kTaken[] = "taken\n";

/// Closes the descriptor when it goes.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

bool sendAll(int fd, const QByteArray& bytes)
{
    for (int done = 0; done < bytes.size();) {
        const ssize_t n = send(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<int>(n);
    }
    return true;
}

/// Whether the copy wrote its confirmation before it ended or the wait ran out.
bool confirmed(int fd, int waitMs)
{
    pollfd ready{fd, POLLIN, 0};
    int result;
    do
        result = poll(&ready, 1, waitMs);
    while (result < 0 && errno == EINTR);
    if (result <= 0)
        return false;
    char answer[sizeof kTaken - 1];
    ssize_t n;
    do
        n = recv(fd, answer, sizeof answer, MSG_WAITALL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof answer) && std::equal(answer, answer + n, kTaken);
}

pid_t spawnCopy(int input)
{
    const QByteArray program = QCoreApplication::applicationFilePath().toLocal8Bit();
    char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(kLaunchFromStandardInput), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    // Nothing reads what it prints, and a launcher that reads this start's output to its end
    // must not wait for the session. Its standard error stays the start's until it has
    // confirmed (confirmLaunchTaken), so that a copy that cannot take the launch says why.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The start's own descriptors (its log file, say) are none of the copy's.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Out of the launcher's session and process group: its end, or a signal to its group,
    // is not the session's.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    giveChildTheStartMask(attributes);
    pid_t pid = -1;
    // This very program, even where its file has been replaced since it started.
    const int error = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        EPI_LOG_ERROR("Cannot start a copy of the program, error=%1", strerror(error));
        return -1;
    }
    return pid;
}

}  // namespace

bool handLaunchToDetachedCopy(const QByteArray& uri, int waitMs)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        EPI_LOG_ERROR("Cannot make the socket for a copy of the program, error=%1", strerror(errno));
        return false;
    }
    Descriptor ours{ends[0]};
    Descriptor theirs{ends[1]};
    const pid_t pid = spawnCopy(theirs.fd);
    if (pid < 0)
        return false;
    close(theirs.fd);
    theirs.fd = -1;
    const bool taken = sendAll(ours.fd, uri) && shutdown(ours.fd, SHUT_WR) == 0 && confirmed(ours.fd, waitMs);
    if (taken) {
        // It runs the session from now on; whoever adopts it once this start has ended reaps it.
        EPI_LOG_DETAIL("A copy of the program took the launch, pid=%1", static_cast<long long>(pid));
        return true;
    }
    // Ended, or still starting after the whole wait: either way it has no launch to run.
    EPI_LOG_ERROR("The copy of the program did not take the launch, pid=%1", static_cast<long long>(pid));
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return false;
}

std::optional<std::string> readLaunchFromStandardInput()
{
    std::string uri;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        uri.append(buffer, static_cast<size_t>(n));
        if (uri.size() > kMaxLaunchBytes)
            return std::nullopt;
    }
    if (uri.empty())
        return std::nullopt;
    return uri;
}

void nameDetachedCopy(const char* program)
{
    // The kernel names a process after the last part of the path it executes (cut to 15
    // bytes, as PR_SET_NAME cuts it).
    const char* slash = std::strrchr(program, '/');
    const char* name = slash ? slash + 1 : program;
    if (*name != '\0')
        prctl(PR_SET_NAME, name, 0, 0, 0);
}

void confirmLaunchTaken()
{
    struct stat input;
    const bool fromStart = fstat(STDIN_FILENO, &input) == 0 && S_ISSOCK(input.st_mode);
    if (fromStart) {
        ssize_t n;
        do
            n = send(STDIN_FILENO, kTaken, sizeof kTaken - 1, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
    }
    const int none = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (none < 0)
        return;
    dup2(none, STDIN_FILENO);
    // The start's standard error goes too: a launcher that reads the start's output to its
    // end (a pipe to a logger, say) would otherwise wait for the whole session. The
    // program's own log keeps its lines. Run by hand, the copy keeps its caller's.
    if (fromStart)
        dup2(none, STDERR_FILENO);
    close(none);
}

}  // namespace qt
}  // namespace trelk
