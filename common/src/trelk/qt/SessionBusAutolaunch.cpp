#include "trelk/qt/SessionBusAutolaunch.h"

#include "trelk/qt/EndOnSignals.h"
#include "trelk/qt/LogSite.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace trelk::qt {

namespace {

/// The launcher the bus library runs (its DBUS_BINDIR), and where it reads the machine's id,
/// in its order.
constexpr const char* kLauncher = "/usr/bin/dbus-launch";
constexpr const char* kMachineIdFiles[] = {"/var/lib/dbus/machine-id", "/etc/machine-id"};
/// A machine id: 32 hexadecimal digits.
constexpr size_t kMachineIdLength = 32;
/// The most read of what the launcher prints: the address, a NUL, then the bus's pid and
/// window id in binary.
constexpr size_t kMaxLauncherOutput = 4096;

/// Whether the bus library would autolaunch the session bus: no address in the environment,
/// no socket of this user's at $XDG_RUNTIME_DIR/bus, and a display to find or start it on.
bool libraryWouldAutolaunch()
{
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr)
        return false;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') {
        const std::string bus = std::string(runtime) + "/bus";
        struct stat status;
        if (stat(bus.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) && status.st_uid == getuid())
            return false;
    }
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

/// The machine's id as the bus library reads it; empty when it has none.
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

/// Runs the launcher with its output into a pipe, as every child of the program starts; the
/// read end, or -1 (errno set) when it could not be started. pid takes the launcher's.
int startLauncher(const std::string& id, pid_t& pid)
{
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return -1;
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
    const int error = posix_spawn(&pid, kLauncher, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    if (error != 0) {
        close(output[0]);
        errno = error;
        return -1;
    }
    return output[0];
}

/// What the launcher printed, to its end; its status in status.
std::string launcherOutput(int fd, pid_t pid, int& status)
{
    std::string printed;
    char chunk[512];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (printed.size() < kMaxLauncherOutput)
            printed.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return printed;
}

}  // namespace

void autolaunchSessionBus()
{
    if (!libraryWouldAutolaunch())
        return;
    const std::string id = machineId();
    if (id.empty()) {
        EPI_LOG_WARNING("The machine has no id: the session bus is left to the bus library to find");
        return;
    }
    pid_t pid = -1;
    const int output = startLauncher(id, pid);
    if (output < 0) {
        EPI_LOG_WARNING("Cannot start %1: %2", kLauncher, std::strerror(errno));
        return;
    }
    int status = 0;
    const std::string printed = launcherOutput(output, pid, status);
    const size_t end = printed.find('\0');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || end == std::string::npos || end == 0) {
        EPI_LOG_WARNING("%1 found no session bus on the display, status=%2", kLauncher, status);
        return;
    }
    const std::string address = printed.substr(0, end);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    EPI_LOG_DETAIL("The session bus on the display", address);
}

}  // namespace trelk::qt
