/*
 * Runs one CHECK_PROCESS request: the request bytes up to the first zero byte become the
 * expression for a ProcessCheckerInspector. The inspector works on the checker's own command-line
 * lister and remembered matches, which are fields and so persist across runs of the same checker.
 * The verdict is logged and answered as "result=1" or "result=0".
 */
#include "ProcessChecker.h"

#include <cstring>

#include "CheckerType.h"
#include "ProcessCheckerInspector.h"
#include "IUErrorLog.h"

ProcessChecker::ProcessChecker(const std::vector<char>& request) : CheckerBase(request)
{
    WriteAnnouncement("Checking for processes...");
}

int ProcessChecker::GetType() const
{
    return CHECK_PROCESS;
}

bool ProcessChecker::DoRun(const std::vector<char>& request, std::vector<char>& reply)
{
    ProcessCheckerInspector inspector(&m_commandLines, &m_matches);
    // The expression ends at the first zero byte, if any.
    const char* bytes = request.data();
    // An empty vector's data() may be null, and memchr must not get a null pointer even with size
    // 0. Example: "a\0b" gives length 1.
    const void* zero = request.empty() ? nullptr : std::memchr(bytes, '\0', request.size());
    const size_t length = zero ? static_cast<const char*>(zero) - bytes : request.size();
    const bool passed = inspector.Check(CString(bytes, static_cast<int>(length)));

    if (passed)
        ULOG_AT(ulog::kDetail, "", "DoRun()", "Passed");
    else
        ULOG_AT(ulog::kError, "", "DoRun()", "Failed");

    // No terminating zero here, so sizeof is 8 and the reply holds exactly the eight characters.
    const char text[] = {'r', 'e', 's', 'u', 'l', 't', '=', passed ? '1' : '0'};
    reply.assign(text, text + sizeof text);
    return passed;
}
