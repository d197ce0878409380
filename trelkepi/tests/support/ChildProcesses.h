// The processes this test program started that the system still lists (running or zombie),
// read from /proc: what a test asserts about daemons left behind.
#pragma once

#include <dirent.h>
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

inline std::vector<ChildProcess> childProcesses()
{
    std::vector<ChildProcess> children;
    DIR* proc = opendir("/proc");
    if (!proc)
        return children;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == getpid())
            children.push_back({pid, state});
    }
    closedir(proc);
    return children;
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
