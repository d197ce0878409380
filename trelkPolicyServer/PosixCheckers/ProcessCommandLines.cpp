#include "ProcessCommandLines.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The first line of a command line is read into a buffer of this size (NUL included).
constexpr int kCommandLineBuffer = 256;

// The name a command line gives: its first line (line feed kept), and of it the text after
// the last "/" of the first argument.
CString NameOf(char* buffer, size_t length)
{
    if (const void* lineEnd = std::memchr(buffer, '\n', length))
        length = static_cast<const char*>(lineEnd) - buffer + 1;
    buffer[length] = '\0';
    const char* name = std::strrchr(buffer, '/');
    return CString(name ? name + 1 : buffer);
}

} // namespace

ProcessCommandLines::ProcessCommandLines() : m_maxKept(kMaxKeptDescriptors)
{
    // The rest of the daemon (sockets, the log, a package being installed) keeps its room.
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        m_maxKept = std::min<size_t>(m_maxKept, static_cast<size_t>(limit.rlim_cur / 4));
}

ProcessCommandLines::~ProcessCommandLines()
{
    for (const auto& entry : m_kept)
        close(entry.second);
}

bool ProcessCommandLines::List(CArray<CString>& names, std::vector<int>* pids)
{
    names.RemoveAll();
    if (pids != nullptr)
        pids->clear();
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    const int procFd = dirfd(proc);
    std::vector<std::pair<int, int>> kept;
    kept.reserve(std::min(m_kept.size() + 64, m_maxKept));
    char buffer[kCommandLineBuffer];
    while (const dirent* entry = readdir(proc)) {
        const int pid = static_cast<int>(std::strtol(entry->d_name, nullptr, 10));
        if (pid == 0)
            continue;
        int fd = -1;
        ssize_t got = -1;
        const auto known = std::lower_bound(m_kept.begin(), m_kept.end(), std::make_pair(pid, -1));
        if (known != m_kept.end() && known->first == pid) {
            std::swap(fd, known->second);
            got = pread(fd, buffer, kCommandLineBuffer - 1, 0);
            if (got < 0) {
                close(fd);  // that process is gone: the number may belong to a new one
                fd = -1;
            }
        }
        if (fd < 0) {
            if (std::snprintf(buffer, sizeof buffer, "%s/cmdline", entry->d_name) >= kCommandLineBuffer)
                continue;
            fd = openat(procFd, buffer, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            got = read(fd, buffer, kCommandLineBuffer - 1);
        }
        if (kept.size() < m_maxKept)
            kept.emplace_back(pid, fd);
        else
            close(fd);
        if (got > 0) { // else a kernel thread, or the process is gone
            names.Add(NameOf(buffer, static_cast<size_t>(got)));
            if (pids != nullptr)
                pids->push_back(pid);
        }
    }
    closedir(proc);
    for (const auto& entry : m_kept)
        if (entry.second >= 0)
            close(entry.second);
    std::sort(kept.begin(), kept.end());
    m_kept.swap(kept);
    return true;
}

bool ProcessCommandLines::ReadName(int pid, CString& name) const
{
    const auto known = std::lower_bound(m_kept.begin(), m_kept.end(), std::make_pair(pid, -1));
    if (known == m_kept.end() || known->first != pid || known->second < 0)
        return false;
    char buffer[kCommandLineBuffer];
    const ssize_t got = pread(known->second, buffer, kCommandLineBuffer - 1, 0);
    if (got <= 0) // gone (its number may be another process's now), or no command line left
        return false;
    name = NameOf(buffer, static_cast<size_t>(got));
    return true;
}
