#include "trelk/qt/DetachedLaunch.h"

#include "trelk/qt/EndOnSignals.h"
#include "trelk/qt/LogSite.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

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
/// What the copy says on the socket, in this order: a line once it owns the launch, then the
/// outcome to the socket's end: kTaken, or kRefused followed by the refusal.
constexpr char kOwned[] = "owned\n";
constexpr char kTaken[] = "taken\n";
constexpr char kRefused[] = "refused\n";
/// The most the start reads of the copy's answers; a refusal is a line of the log's.
constexpr int kMaxAnswerBytes = 4096;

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

/// How a read of what the copy says ended.
enum class Heard {
    Enough,    ///< heard holds what was waited for
    Finished,  ///< the copy closed its end (or the socket failed, or it said too much)
    TimedOut,  ///< the wait ran out first
};

/// Reads what the copy says into heard until enough(heard) holds, the copy has finished, or
/// waitMs has passed.
Heard hearCopy(int fd, QByteArray& heard, int waitMs, bool (*enough)(const QByteArray&))
{
    const QDeadlineTimer deadline(waitMs);
    while (!enough(heard)) {
        if (heard.size() >= kMaxAnswerBytes)
            return Heard::Finished;
        pollfd ready{fd, POLLIN, 0};
        const int result = poll(&ready, 1, static_cast<int>(deadline.remainingTime()));
        if (result < 0 && errno == EINTR)
            continue;
        if (result == 0)
            return Heard::TimedOut;
        char chunk[512];
        const ssize_t n = result < 0 ? -1 : recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Heard::Finished;
        heard.append(chunk, static_cast<int>(n));
    }
    return Heard::Enough;
}

bool holdsALine(const QByteArray& heard)
{
    return heard.contains('\n');
}

bool never(const QByteArray&)
{
    return false;
}

/// The outcome the copy said once it owned the launch, read to the socket's end.
DetachedCopyAnswer outcomeOf(const QByteArray& said)
{
    if (said == kTaken)
        return {DetachedCopyAnswer::Outcome::Taken, QString()};
    if (said.startsWith(kRefused))
        return {DetachedCopyAnswer::Outcome::Refused, QString::fromUtf8(said.mid(sizeof kRefused - 1))};
    return {DetachedCopyAnswer::Outcome::Unanswered, QString()};
}

/// In the copy: says text to the start, when standard input is the start's socket; true when
/// it is.
bool tellStart(const char* text, size_t length)
{
    struct stat input;
    if (fstat(STDIN_FILENO, &input) != 0 || !S_ISSOCK(input.st_mode))
        return false;
    while (length > 0) {
        const ssize_t n = send(STDIN_FILENO, text, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

/// In the copy: descriptor from now on reads or writes /dev/null.
void toNowhere(int descriptor)
{
    const int none = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (none < 0)
        return;
    dup2(none, descriptor);
    close(none);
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
    // said that it owns the launch (confirmLaunchOwned), so that a copy that cannot take it
    // says why.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The start's own descriptors (its log file, say) are none of the copy's.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Out of the launcher's session and process group: its end, or a signal to its group,
    // is not the session's.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    giveChildTheStartSignals(attributes);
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

DetachedCopyAnswer handLaunchToDetachedCopy(const QByteArray& uri, int waitMs)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        EPI_LOG_ERROR("Cannot make the socket for a copy of the program, error=%1", strerror(errno));
        return {};
    }
    Descriptor ours{ends[0]};
    Descriptor theirs{ends[1]};
    const pid_t pid = spawnCopy(theirs.fd);
    if (pid < 0)
        return {};
    close(theirs.fd);
    theirs.fd = -1;
    QByteArray heard;
    const bool owned = sendAll(ours.fd, uri) && shutdown(ours.fd, SHUT_WR) == 0 &&
                       hearCopy(ours.fd, heard, waitMs, holdsALine) == Heard::Enough && heard.startsWith(kOwned);
    if (!owned) {
        // Ended, or still starting after the whole wait: either way it has no launch to run.
        EPI_LOG_ERROR("The copy of the program did not own the launch, pid=%1", static_cast<long long>(pid));
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return {};
    }
    // From now on it runs the launch, whatever this start does; whoever adopts it once this
    // start has ended reaps it.
    EPI_LOG_DETAIL("A copy of the program owns the launch, pid=%1", static_cast<long long>(pid));
    heard.remove(0, static_cast<int>(sizeof kOwned - 1));
    if (hearCopy(ours.fd, heard, waitMs, never) == Heard::TimedOut) {
        EPI_LOG_ERROR("The copy of the program did not answer the launch within %1 s, pid=%2", waitMs / 1000,
                      static_cast<long long>(pid));
        return {DetachedCopyAnswer::Outcome::Late, QString()};
    }
    const DetachedCopyAnswer answer = outcomeOf(heard);
    switch (answer.outcome) {
    case DetachedCopyAnswer::Outcome::Taken:
        EPI_LOG_DETAIL("A copy of the program took the launch, pid=%1", static_cast<long long>(pid));
        break;
    case DetachedCopyAnswer::Outcome::Refused:
        EPI_LOG_ERROR("The copy of the program refused the launch, pid=%1: %2", static_cast<long long>(pid),
                      answer.refusal);
        break;
    default:
        EPI_LOG_ERROR("The copy of the program ended without answering the launch, pid=%1",
                      static_cast<long long>(pid));
        break;
    }
    return answer;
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

void confirmLaunchOwned()
{
    // Once the start knows, it reports what this copy tells it, and ends: a launcher that
    // reads the start's output to its end (a pipe to a logger, say) would otherwise wait for
    // the whole session. The program's own log keeps its lines. Run by hand, the copy keeps its
    // caller's standard error.
    if (tellStart(kOwned, sizeof kOwned - 1))
        toNowhere(STDERR_FILENO);
}

void answerDetachedStart(const QString& refusal)
{
    const QByteArray said = refusal.isEmpty() ? QByteArray(kTaken) : QByteArray(kRefused) + refusal.toUtf8();
    if (tellStart(said.constData(), static_cast<size_t>(said.size())))
        shutdown(STDIN_FILENO, SHUT_WR);
    toNowhere(STDIN_FILENO);
}

}  // namespace qt
}  // namespace trelk
