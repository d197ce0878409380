#include "trelk/qt/SessionBusAutolaunch.h"

#include "trelk/qt/EndOnSignals.h"
#include "trelk/qt/LogSite.h"
#include "trelk/system/UniqueFd.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace trelk::qt {

namespace {

using Clock = std::chrono::steady_clock;

/// The launcher the bus library runs (its DBUS_BINDIR), and where it reads the machine's id,
/// in its order.
constexpr const char* kLauncher = "/usr/bin/dbus-launch";
constexpr const char* kMachineIdFiles[] = {"/var/lib/dbus/machine-id", "/etc/machine-id"};
/// A machine id: 32 hexadecimal digits.
constexpr size_t kMachineIdLength = 32;
/// The most read of what the launcher prints: the address, a NUL, then the bus's pid and
/// window id in binary.
constexpr size_t kMaxLauncherOutput = 4096;
/// How long the wait pauses before it polls again after a failed poll.
constexpr std::chrono::milliseconds kPollRetryPause{10};

// The process-handle calls, through the system call: glibc 2.36's header for them lacks C linkage.
int openProcessHandle(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

void killThroughHandle(int handle)
{
    syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
}

}  // namespace

std::string machineId()
{
    for (const char* path : kMachineIdFiles) {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char id[kMachineIdLength];
        ssize_t got = -1;
        do
            got = read(fd, id, sizeof id);
        while (got < 0 && errno == EINTR);
        close(fd);
        if (got == static_cast<ssize_t>(sizeof id))
            return std::string(id, sizeof id);
    }
    return std::string();
}

namespace {

/// The launcher, started with its output into a pipe, as every child of the program starts.
struct Launcher {
    pid_t pid = -1;    ///< collected by this process, which waits for it
    UniqueFd process;  ///< its process handle, which alone signals it
    UniqueFd output;   ///< the pipe's read end, not blocking
};

/// Starts the launcher; false (errno set) when it could not be started, or no handle on it
/// could be had: it is then ended at once by its parent, this process, which alone can collect
/// it, so that until then its number names no other process.
bool startLauncher(const std::string& id, Launcher& launcher)
{
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return false;
    char* argv[] = {const_cast<char*>("dbus-launch"), const_cast<char*>("--autolaunch"), const_cast<char*>(id.c_str()),
                    const_cast<char*>("--binary-syntax"), const_cast<char*>("--close-stderr"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    giveChildTheStartSignals(attributes);
    const int error = posix_spawn(&launcher.pid, kLauncher, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    launcher.output.reset(output[0]);
    if (error != 0) {
        errno = error;
        return false;
    }
    launcher.process.reset(openProcessHandle(launcher.pid));
    if (!launcher.process.valid()) {
        const int openError = errno;
        kill(launcher.pid, SIGKILL);
        while (waitpid(launcher.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        errno = openError;
        return false;
    }
    fcntl(launcher.output.get(), F_SETFL, O_NONBLOCK);
    return true;
}

/// Takes what the launcher has printed so far into printed; false once its output has ended.
bool takeOutput(int fd, std::string& printed)
{
    char chunk[512];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno == EAGAIN;
        if (got == 0)
            return false;
        if (printed.size() < kMaxLauncherOutput)
            printed.append(chunk, static_cast<size_t>(got));
    }
}

/// Waits, until deadline, for the launcher to end, taking what it prints meanwhile and once it
/// has ended (the bus it starts may hold the pipe's write end on: its end is not awaited).
/// False when the deadline came first; status takes its status otherwise.
bool awaitLauncher(Launcher& launcher, Clock::time_point deadline, std::string& printed, int& status)
{
    bool reading = true;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd ready[] = {{launcher.process.get(), POLLIN, 0}, {reading ? launcher.output.get() : -1, POLLIN, 0}};
        const int polled = poll(ready, 2, static_cast<int>(left));
        if (polled < 0 && errno != EINTR)
            std::this_thread::sleep_for(kPollRetryPause);  // short of memory for a moment
        if (polled <= 0)
            continue;
        if (ready[1].revents != 0)
            reading = takeOutput(launcher.output.get(), printed);
        if (ready[0].revents != 0) {
            if (reading)
                takeOutput(launcher.output.get(), printed);
            while (waitpid(launcher.pid, &status, 0) < 0 && errno == EINTR) {
            }
            return true;
        }
    }
}

/// Ends a launcher that did not answer in time, through its handle, and collects it.
void endLauncher(Launcher& launcher)
{
    killThroughHandle(launcher.process.get());
    while (waitpid(launcher.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

/// What a launcher's status says, for a line.
std::string describeStatus(int status)
{
    if (WIFSIGNALED(status))
        return "ended by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

LauncherAnswer launchSessionBus(const std::string& id)
{
    // Before it runs: a launcher held by a stalled display says nothing until the wait ends.
    EPI_LOG_DETAIL("Looking for the session bus on the display %1 with %2, waiting up to %3 s",
                   std::getenv("DISPLAY"), kLauncher, kLauncherAnswerMs / 1000);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kLauncherAnswerMs);
    Launcher launcher;
    if (!startLauncher(id, launcher))
        return {std::nullopt, std::string("cannot start ") + kLauncher + ": " + std::strerror(errno)};
    std::string printed;
    int status = 0;
    if (!awaitLauncher(launcher, deadline, printed, status)) {
        endLauncher(launcher);
        return {std::nullopt,
                std::string(kLauncher) + " did not answer within " + std::to_string(kLauncherAnswerMs / 1000) + " s"};
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {std::nullopt, std::string(kLauncher) + " failed, " + describeStatus(status)};
    const size_t end = printed.find('\0');
    if (end == std::string::npos || end == 0)
        return {std::nullopt, std::string(kLauncher) + " printed no address"};
    const std::string address = printed.substr(0, end);
    EPI_LOG_DETAIL("The session bus on the display", address);
    return {address, std::string()};
}

}  // namespace trelk::qt
