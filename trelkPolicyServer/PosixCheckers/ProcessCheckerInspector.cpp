#include "ProcessCheckerInspector.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include "IUErrorLog.h"
#include "m_strings.h"

namespace {

// The first line of a command line is read into a buffer of this size (NUL included).
constexpr int kCommandLineBuffer = 256;

const char kFunction[] = "[ProcessCheckerInspector::CheckItem]";

} // namespace

bool ProcessCheckerInspector::Check(CString expression)
{
    expression = URLDecode(expression);
    expression.TrimLeft();
    expression.TrimRight();
    if (LoadProcessList() != 0)
        return false;
    return Parse(expression) == 1;
}

int ProcessCheckerInspector::LoadProcessList()
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return 1;
    const int procFd = dirfd(proc);
    char buffer[kCommandLineBuffer];
    while (const dirent* entry = readdir(proc)) {
        if (static_cast<int>(std::strtol(entry->d_name, nullptr, 10)) == 0)
            continue;
        if (std::snprintf(buffer, sizeof buffer, "%s/cmdline", entry->d_name) >= kCommandLineBuffer)
            continue;
        const int fd = openat(procFd, buffer, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const ssize_t got = read(fd, buffer, kCommandLineBuffer - 1);
        close(fd);
        if (got <= 0)
            continue; // kernel thread, or the process is gone
        // Only the first line counts (line feed kept), and of it the first argument.
        size_t length = static_cast<size_t>(got);
        if (const void* lineEnd = std::memchr(buffer, '\n', length))
            length = static_cast<const char*>(lineEnd) - buffer + 1;
        buffer[length] = '\0';
        const char* name = std::strrchr(buffer, '/');
        name = name ? name + 1 : buffer;
        m_processNames.Add(CString(name));
    }
    closedir(proc);
    return 0;
}

int ProcessCheckerInspector::CheckItem(CString item)
{
    for (int i = 0; i < m_processNames.GetSize(); ++i) {
        const int rc = fnmatch(item, m_processNames[i], FNM_NOESCAPE);
        if (rc == 0) {
            ULOG_SITE(ulog::kDetail, kFunction, " process found!");
            return 1;
        }
        if (rc != FNM_NOMATCH) {
            ULOG_SITE(ulog::kError, kFunction, "bad expression!");
            return EXP_PARSER_ERROR;
        }
    }
    ULOG_SITE(ulog::kDetail, kFunction, " process NOT found!");
    return 0;
}
