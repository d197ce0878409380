#pragma once
// Running processes as the browser cleanup sees them, and the predicate that picks browsers.

#include <string>
#include <vector>

/// One running process: its id and its argv[0] ("<unknown>" when it cannot be read).
struct ProcessInfo {
    int pid = 0;
    std::string command;
};

namespace trelk {
namespace system {

/// Whether a process's command matches a pattern.
struct ProcessMatcher {
    enum Method { kWholeText = 1, kWildcard = 2 };

    std::string pattern;
    int matchMethod = kWholeText;  ///< bit kWholeText is tried first, then kWildcard
    int nameOnly = 1;              ///< 1: compare only the part after the command's last "/"
    bool caseInsensitive = false;  ///< for kWholeText: compare upper-cased wide characters
    int fnmatchFlags = 0;          ///< for kWildcard

    /// A command "<unknown>" never matches. Throws std::runtime_error "bad expression: " +
    /// pattern when fnmatch fails, "bad match method" when neither bit is set.
    bool operator()(const ProcessInfo& process) const;
};

/// Every process under "/proc" (folders named by a number), in the order listed there.
std::vector<ProcessInfo> listProcesses();

}  // namespace system
}  // namespace trelk
