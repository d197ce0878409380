/*
 * Thins out repeated error and warning lines per call site. A thread installs a ULogRateLimits
 * table through ULogRateLimitScope, which nests by remembering the outer table. ulog::admitLine
 * consults the current thread's table, which keys sites by level, file, line, function and key,
 * lets one line per site pass per kWindowMs window and counts the rest. A held-back count is
 * written as a "... N more" line when that site next passes, when the scope ends, or when the
 * table is destroyed.
 */
#include "ULogRateLimit.h"

#include <cstdio>

#include "IUErrorLog.h"
#include "mac/m_sync.h"

namespace {

// The line levels a scope limits: errors (1) and warnings (2).
constexpr int kFirstLimitedLevel = 1;
constexpr int kLastLimitedLevel = 2;

// Table of the innermost live scope on this thread; null means lines are not limited.
thread_local ULogRateLimits* t_active = nullptr;

const char* orEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

}  // namespace

bool ULogRateLimit::admit(unsigned long long nowMs, unsigned long long& leftOut)
{
    leftOut = 0;
    // The first call passes; later calls pass only once kWindowMs has elapsed since the last line
    // that passed, and the passing call collects the count held back in between.
    if (m_bStarted && nowMs - m_windowStart < kWindowMs) {
        ++m_leftOut;
        return false;
    }
    m_bStarted = true;
    m_windowStart = nowMs;
    leftOut = takeLeftOut();
    return true;
}

unsigned long long ULogRateLimit::takeLeftOut()
{
    const unsigned long long leftOut = m_leftOut;
    m_leftOut = 0;
    return leftOut;
}

// A null clock falls back to SMonotonicMs, so m_clock is never null.
ULogRateLimits::ULogRateLimits(Clock clock) : m_clock(clock != nullptr ? clock : &SMonotonicMs) {}

ULogRateLimits::~ULogRateLimits()
{
    flush();
}

bool ULogRateLimits::admit(int level, const char* file, int line, const char* function, const char* key)
{
    Site* site = nullptr;
    // Linear search over all sites; null texts compare as empty, so a null and an empty file name
    // share one site.
    for (Site& known : m_sites) {
        if (known.line == line && known.level == level && known.file == orEmpty(file) &&
            known.function == orEmpty(function) && known.key == orEmpty(key)) {
            site = &known;
            break;
        }
    }
    if (site == nullptr) {
        m_sites.push_back(Site{orEmpty(file), line, orEmpty(function), orEmpty(key), level, ULogRateLimit()});
        site = &m_sites.back();
    }
    unsigned long long leftOut = 0;
    const bool written = site->burst.admit(m_clock(), leftOut);
    if (leftOut != 0)
        report(*site, leftOut);
    return written;
}

void ULogRateLimits::flush()
{
    for (Site& site : m_sites) {
        const unsigned long long leftOut = site.burst.takeLeftOut();
        if (leftOut != 0)
            report(site, leftOut);
    }
}

ULogRateLimits* ULogRateLimits::active()
{
    return t_active;
}

void ULogRateLimits::report(const Site& site, unsigned long long leftOut)
{
    IUErrorLog* log = g_pErrorLog;
    if (log == nullptr)
        return;
    char text[64];
    snprintf(text, sizeof text, "... %llu more in the last second", leftOut);
    try {
        // A short writer's site reports in the short form "level,,,, text".
        const std::string line = site.key.empty()
                                     ? ulog::makeLine(site.level, site.file.c_str(), site.line, site.function.c_str(), text)
                                     : std::to_string(site.level) + ",,,, " + text + "\n";
        log->WriteLine(line.c_str());
    } catch (...) {
        // Out of memory for the line: the count is lost, the caller goes on.
    }
}

ULogRateLimitScope::ULogRateLimitScope(ULogRateLimits& limits) : m_limits(limits), m_pOuter(t_active)
{
    t_active = &limits;
}

ULogRateLimitScope::~ULogRateLimitScope()
{
    t_active = m_pOuter;
    m_limits.flush();
}

namespace ulog {

bool admitLine(int level, const char* file, int line, const char* function, const char* key)
{
    ULogRateLimits* limits = t_active;
    // Threads without a scope, and levels outside 1..2, always pass.
    if (limits == nullptr || level < kFirstLimitedLevel || level > kLastLimitedLevel)
        return true;
    try {
        return limits->admit(level, file, line, function, key);
    } catch (...) {
        return true;  // no memory for a new site: the line goes out as it would have
    }
}

}  // namespace ulog
