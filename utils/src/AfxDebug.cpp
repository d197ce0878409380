/*
 * Writes precondition reports and debug lines to the system log, standard output or both, as the
 * bits of g_debugOutputFlags select, and hands each precondition report to an optional test hook.
 * The hook is held in an atomic, so a test may swap it while other threads are reporting.
 */
#include "AfxDebug.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <syslog.h>
#include <unistd.h>

unsigned g_debugOutputFlags = 2;

namespace {
std::atomic<AfxAssertHook> g_assertHook{nullptr};

constexpr unsigned kDebugToStdout = 1;
constexpr unsigned kDebugToSyslog = 2;
constexpr size_t kDebugOutputMax = 10240;
}  // namespace

AfxAssertHook AfxSetAssertHook(AfxAssertHook hook)
{
    return g_assertHook.exchange(hook);
}

void AfxAssertFailed(const char* condition, const char* file, unsigned line, const char* function)
{
    if (g_debugOutputFlags & kDebugToSyslog)
        syslog(LOG_INFO, "%s:%u: %s\nAssertion '%s' failed, continuing...\n", file, line, function,
               condition);
    if (AfxAssertHook hook = g_assertHook.load())
        hook(condition, file, line, function);
}

int SDebugOutput(const char* format, ...)
{
    if (g_debugOutputFlags == 0 || format == nullptr)
        return 0;
    char buffer[kDebugOutputMax];
    // A failed prefix write counts as 0, so the text then starts at the head of the buffer;
    // vsnprintf cuts off anything that would run past the 10240-byte buffer.
    int prefix = snprintf(buffer, sizeof buffer, "[%4d] ", static_cast<int>(getpid()));
    if (prefix < 0)
        prefix = 0;
    va_list args;
    va_start(args, format);
    vsnprintf(buffer + prefix, sizeof buffer - prefix, format, args);
    va_end(args);
    if (g_debugOutputFlags & kDebugToSyslog)
        syslog(LOG_DEBUG, "%s", buffer);
    if (g_debugOutputFlags & kDebugToStdout) {
        fputs(buffer, stdout);
        fflush(stdout);
    }
    return 0;
}

bool AfxIsValidString(const char* psz, bool /*bWritable*/)
{
    return psz != nullptr;
}

bool AfxIsValidAddress(const void* p, size_t /*nBytes*/, bool /*bReadWrite*/)
{
    return p != nullptr;
}
