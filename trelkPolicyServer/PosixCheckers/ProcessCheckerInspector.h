#pragma once

#include "Array.h"
#include "ExpressionParser.h"
#include "ProcessCommandLines.h"
#include "String.h"

// Answers the items of a process expression by matching each one as a shell wildcard pattern
// (fnmatch, FNM_NOESCAPE: case-sensitive, a backslash is an ordinary character) against the
// names of the running processes. The name of a process is the last path element of the
// first argument of its command line; kernel threads (empty command line) have none.
class ProcessCheckerInspector : public ExpressionParser {
public:
    // Lists the processes through `commandLines` when given (a recurring checker keeps one
    // between its runs, not owned), else through a reader of its own.
    explicit ProcessCheckerInspector(ProcessCommandLines* commandLines = nullptr) : m_commandLines(commandLines) {}
    ~ProcessCheckerInspector() = default;

    // Percent-decodes and trims the expression, lists the processes and evaluates it: true
    // exactly when the expression holds. False without evaluating when /proc cannot be read.
    bool Check(CString expression);
    // Lists the running processes afresh; 0 on success, non-zero when /proc cannot be opened.
    int LoadProcessList();
    // 1 when some process name matches the pattern, 0 when none does, EXP_PARSER_ERROR when
    // the pattern is in error.
    int CheckItem(CString item) override;

protected:
    CArray<CString> m_processNames;

private:
    ProcessCommandLines* m_commandLines;
};
