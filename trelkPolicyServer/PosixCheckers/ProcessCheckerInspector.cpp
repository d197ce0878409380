/*
 * Answers process expressions. Check decodes and trims the text, lists /proc unless remembered
 * matches exist, and hands it to Parse, which calls CheckItem for each pattern. CheckItem first
 * tries the process remembered for that pattern, then lists /proc if that is not yet done and
 * scans the names with fnmatch, remembering the first match's process id.
 */
#include "ProcessCheckerInspector.h"

#include <fnmatch.h>

#include "IUErrorLog.h"
#include "m_strings.h"

namespace {

const char kFunction[] = "[ProcessCheckerInspector::CheckItem]";

} // namespace

bool ProcessCheckerInspector::Check(CString expression)
{
    expression = URLDecode(expression);
    expression.TrimLeft();
    expression.TrimRight();
    // A non-empty map defers the listing to the first item that StillMatches cannot answer.
    const bool remembering = m_matches != nullptr && !m_matches->empty();
    if (!remembering && LoadProcessList() != 0)
        return false;
    return Parse(expression) == 1;
}

int ProcessCheckerInspector::LoadProcessList()
{
    ProcessCommandLines own;
    ProcessCommandLines& commandLines = m_commandLines != nullptr ? *m_commandLines : own;
    if (!commandLines.List(m_processNames, &m_processIds))
        return 1;
    m_listed = true;
    return 0;
}

bool ProcessCheckerInspector::StillMatches(const CString& pattern)
{
    if (m_matches == nullptr || m_commandLines == nullptr)
        return false;
    const auto remembered = m_matches->find(static_cast<const char*>(pattern));
    if (remembered == m_matches->end())
        return false;
    CString name;
    if (m_commandLines->ReadName(remembered->second, name) && fnmatch(pattern, name, FNM_NOESCAPE) == 0)
        return true;
    // The entry is dropped so the scan in CheckItem can remember whichever process matches now.
    m_matches->erase(remembered);
    return false;
}

int ProcessCheckerInspector::CheckItem(CString item)
{
    if (StillMatches(item)) {
        ULOG_SITE(ulog::kDetail, kFunction, " process found!");
        return 1;
    }
    // /proc unreadable: the expression is not evaluated, as when the listing comes first.
    if (!m_listed && LoadProcessList() != 0)
        return EXP_PARSER_ERROR;
    for (int i = 0; i < m_processNames.GetSize(); ++i) {
        const int rc = fnmatch(item, m_processNames[i], FNM_NOESCAPE);
        if (rc == 0) {
            if (m_matches != nullptr)
                (*m_matches)[static_cast<const char*>(item)] = m_processIds[static_cast<size_t>(i)];
            ULOG_SITE(ulog::kDetail, kFunction, " process found!");
            return 1;
        }
        // fnmatch returns FNM_NOMATCH for no match and another non-zero value for a broken
        // pattern.
        if (rc != FNM_NOMATCH) {
            ULOG_SITE(ulog::kError, kFunction, "bad expression!");
            return EXP_PARSER_ERROR;
        }
    }
    ULOG_SITE(ulog::kDetail, kFunction, " process NOT found!");
    return 0;
}
