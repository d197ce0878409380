#pragma once

#include "Array.h"
#include "ExpressionParser.h"
#include "ProcessCommandLines.h"
#include "String.h"

#include <map>
#include <string>
#include <vector>

// For each pattern of a kept checker's expression that some process matched in an earlier
// run, the process id of the one it matched.
using RememberedMatches = std::map<std::string, int>;

// Answers the items of a process expression by matching each one as a shell wildcard pattern
// (fnmatch, FNM_NOESCAPE: case-sensitive, a backslash is an ordinary character) against the
// names of the running processes. The name of a process is the last path element of the
// first argument of its command line; kernel threads (empty command line) have none.
class ProcessCheckerInspector : public ExpressionParser {
public:
    // Lists the processes through `commandLines` when given (a recurring checker keeps one
    // between its runs, not owned), else through a reader of its own. With `matches` too (kept
    // beside it), an item whose process of an earlier run still has a matching name holds
    // without /proc being listed: a recurring check of software that keeps running reads one
    // command line a round instead of listing every process, the most of a round's work.
    explicit ProcessCheckerInspector(ProcessCommandLines* commandLines = nullptr, RememberedMatches* matches = nullptr)
        : m_commandLines(commandLines), m_matches(matches)
    {
    }
    ~ProcessCheckerInspector() = default;

    // Percent-decodes and trims the expression, lists the processes and evaluates it: true
    // exactly when the expression holds. False without evaluating when /proc cannot be read
    // (with remembered matches, the listing waits for the first item that needs it).
    bool Check(CString expression);
    // Lists the running processes afresh; 0 on success, non-zero when /proc cannot be opened.
    int LoadProcessList();
    // 1 when some process name matches the pattern, 0 when none does, EXP_PARSER_ERROR when
    // the pattern is in error.
    int CheckItem(CString item) override;

protected:
    CArray<CString> m_processNames;

private:
    // Whether the process that matched the pattern in an earlier run still matches now.
    bool StillMatches(const CString& pattern);

    ProcessCommandLines* m_commandLines;
    RememberedMatches* m_matches;
    std::vector<int> m_processIds;  // of m_processNames, once listed
    bool m_listed = false;
};
