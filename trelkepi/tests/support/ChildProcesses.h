// The processes this test program started that the system still lists (running or zombie),
// read from /proc: what a test asserts about daemons left behind.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct ChildProcess {
    pid_t pid;
    char state;  // 'Z' for a zombie
};

/// The state and the parent of a process, from /proc/<pid>/stat; false when it is gone.
inline bool statusOf(pid_t pid, char& state, pid_t& parent)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream rest(line.substr(close + 1));
    return static_cast<bool>(rest >> state >> parent);
}

inline std::vector<ChildProcess> childProcesses()
{
    std::vector<ChildProcess> children;
    DIR* proc = opendir("/proc");
    if (!proc)
        return children;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        char state = 0;
        pid_t parent = 0;
        if (pid > 0 && statusOf(pid, state, parent) && parent == getpid())
            children.push_back({pid, state});
    }
    closedir(proc);
    return children;
}

/// Kills a child that childProcesses() listed. The code under test starts these children and
/// collects them from the event loop, after which the number may be another process's: the
/// signal goes through a process handle, and only while that handle holds a child of this
/// process. False when no child of this process had the number any more.
inline bool killChild(pid_t pid)
{
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0)
        return false;
    char state = 0;
    pid_t parent = 0;
    // Whatever /proc showed belongs to the handle's process when that process lives on after.
    const bool ours = statusOf(pid, state, parent) && parent == getpid() &&
                      syscall(SYS_pidfd_send_signal, handle, 0, nullptr, 0) == 0;
    const bool killed = ours && syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0) == 0;
    close(handle);
    return killed;
}

/// The NUL-separated entries of /proc/<pid>/<file> ("environ", "cmdline").
inline std::vector<std::string> procEntriesOf(pid_t pid, const char* file)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
    std::vector<std::string> entries;
    std::string entry;
    while (std::getline(in, entry, '\0'))
        entries.push_back(entry);
    return entries;
}

/// The environment of a process as its entries.
inline std::vector<std::string> environmentOf(pid_t pid)
{
    return procEntriesOf(pid, "environ");
}

/// The argument vector of a process.
inline std::vector<std::string> argumentsOf(pid_t pid)
{
    return procEntriesOf(pid, "cmdline");
}

}  // namespace testsupport
