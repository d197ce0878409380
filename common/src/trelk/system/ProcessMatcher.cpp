/*
 * Lists the running processes from /proc, each with the first argument of its command line, and
 * decides whether one process matches a pattern. A ProcessMatcher compares either the whole
 * command or only the part after its last slash. The comparison is exact text, optionally ignoring
 * case through wide characters in the global locale, or an fnmatch wildcard. A process whose
 * command could not be read carries a placeholder and never matches.
 */
#include "trelk/system/ProcessMatcher.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdexcept>
#include <unistd.h>

namespace trelk {
namespace system {

namespace {

// Stored by listProcesses when cmdline is unreadable or empty, and refused outright by operator().
const char kUnknownCommand[] = "<unknown>";

// The text as wide characters in the global locale; bytes that do not convert stay as they
// are, one character each, so two texts still compare byte for byte there.
std::wstring Widen(const std::string& text)
{
    std::wstring wide;
    std::mbstate_t state{};
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        wchar_t c;
        size_t used = std::mbrtowc(&c, p, left, &state);
        // -1 marks an invalid sequence and -2 an incomplete one at the end; the byte is kept as
        // its own value, so a lone 0xFF becomes character 255, and the state is reset so that the
        // next byte starts fresh.
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
            c = static_cast<wchar_t>(static_cast<unsigned char>(*p));
            used = 1;
            state = std::mbstate_t{};
        } else if (used == 0) {
            used = 1;
        }
        wide += c;
        p += used;
        left -= used;
    }
    return wide;
}

bool SameIgnoringCase(const std::string& a, const std::string& b)
{
    const std::wstring wa = Widen(a);
    const std::wstring wb = Widen(b);
    // Texts that widen to different lengths can never match, so the character loop can index both.
    if (wa.size() != wb.size())
        return false;
    for (size_t i = 0; i < wa.size(); ++i) {
        if (std::towupper(static_cast<wint_t>(wa[i])) != std::towupper(static_cast<wint_t>(wb[i])))
            return false;
    }
    return true;
}

}  // namespace

bool ProcessMatcher::operator()(const ProcessInfo& process) const
{
    if (process.command == kUnknownCommand)
        return false;
    std::string text = process.command;
    // Only the value 1 strips the directory; "/usr/bin/foo" becomes "foo".
    if (nameOnly == 1) {
        const size_t slash = text.rfind('/');
        if (slash != std::string::npos)
            text.erase(0, slash + 1);
    }
    // When both method bits are set, whole-text comparison wins and the wildcard is never tried.
    if (matchMethod & kWholeText)
        return caseInsensitive ? SameIgnoringCase(text, pattern) : text == pattern;
    if (matchMethod & kWildcard) {
        const int result = fnmatch(pattern.c_str(), text.c_str(), fnmatchFlags);
        if (result == 0)
            return true;
        if (result == FNM_NOMATCH)
            return false;
        // Any fnmatch result other than a match or no match is an error in the pattern.
        throw std::runtime_error("bad expression: " + pattern);
    }
    throw std::runtime_error("bad match method");
}

std::vector<ProcessInfo> listProcesses()
{
    std::vector<ProcessInfo> processes;
    DIR* proc = opendir("/proc");
    if (!proc)
        return processes;
    while (dirent* entry = readdir(proc)) {
        // DT_UNKNOWN is kept because a file system may not fill in d_type.
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        // Names that are not numbers, such as "self", give 0 from atoi and are skipped.
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        ProcessInfo info;
        info.pid = pid;
        info.command = kUnknownCommand;
        const std::string path = std::string("/proc/") + entry->d_name + "/cmdline";
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char buffer[4096];
            // One read of up to 4096 bytes. The arguments are separated by NULs, so strnlen stops
            // at the first: "/bin/sh\0-c\0..." gives "/bin/sh". An empty cmdline keeps the
            // placeholder.
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got > 0) {
                const std::string first(buffer, strnlen(buffer, static_cast<size_t>(got)));
                if (!first.empty())
                    info.command = first;
            }
            close(fd);
        }
        processes.push_back(std::move(info));
    }
    closedir(proc);
    return processes;
}

}  // namespace system
}  // namespace trelk
