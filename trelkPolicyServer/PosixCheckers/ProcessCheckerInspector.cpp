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
    if (LoadProcessList() != 0)
        return false;
    return Parse(expression) == 1;
}

int ProcessCheckerInspector::LoadProcessList()
{
    if (m_commandLines != nullptr)
        return m_commandLines->List(m_processNames) ? 0 : 1;
    ProcessCommandLines own;
    return own.List(m_processNames) ? 0 : 1;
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
