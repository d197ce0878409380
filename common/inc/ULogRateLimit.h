// Keeps a log site that repeats from flooding the log: one line per second per site, and a
// count of what it left out.
//
// The first line of a burst is written as it comes. The same site's further lines within
// that second are only counted, and the count is written from the site as
// "... 1048575 more in the last second" before the site's next line after the second, or
// when the owner flushes (the end of a scope, the set's end).
//
//     ULogRateLimits limits;                    // one per connection or worker
//     {
//         ULogRateLimitScope limited(limits);   // this thread's error and warning lines,
//         handlePackets();                      // exception lines included, go through it
//     }
//
// A site is its file, line and function (for the short "level,,,, text" writers: its
// format). Only errors and warnings are limited: detail tracing, when asked for, stays whole.
//
// Not synchronised: a set serves one thread at a time, the thread of its scope.
#ifndef TRELK_ULOGRATELIMIT_H
#define TRELK_ULOGRATELIMIT_H

#include <string>
#include <vector>

/// One site's burst.
class ULogRateLimit
{
public:
    /// The length of a burst: a site writes one line in it.
    static constexpr unsigned long long kWindowMs = 1000;

    /// Whether the site's line at `nowMs` is written. A line that starts a new second hands
    /// the count the site left out before it to `leftOut` (0 when none), for the caller to
    /// report first; a line left out is counted.
    bool admit(unsigned long long nowMs, unsigned long long& leftOut);
    /// The count left out and not reported yet; reported from now on.
    unsigned long long takeLeftOut();

private:
    bool m_bStarted = false;
    unsigned long long m_windowStart = 0;
    unsigned long long m_leftOut = 0;
};

/// The bursts of every site one owner's lines come from, and the line that reports a count.
class ULogRateLimits
{
public:
    /// Milliseconds of a monotonic clock (tests give their own).
    typedef unsigned long long (*Clock)();

    explicit ULogRateLimits(Clock clock = nullptr);
    /// Reports what is left out.
    ~ULogRateLimits();
    ULogRateLimits(const ULogRateLimits&) = delete;
    ULogRateLimits& operator=(const ULogRateLimits&) = delete;

    /// Whether a line of the site is written now; reports the site's count of the second
    /// before first. `key` tells apart sites without a position (null: the position does).
    bool admit(int level, const char* file, int line, const char* function, const char* key = nullptr);
    /// Reports every site's count left out so far.
    void flush();

    /// The set this thread's lines go through, or null.
    static ULogRateLimits* active();

private:
    friend class ULogRateLimitScope;

    struct Site
    {
        std::string file;
        int line;
        std::string function;
        std::string key;
        int level;
        ULogRateLimit burst;
    };
    static void report(const Site& site, unsigned long long leftOut);

    Clock m_clock;
    std::vector<Site> m_sites;
};

/// Sends this thread's error and warning lines through `limits` while it lives (the set of an
/// enclosing scope comes back after), and reports the counts left out at its end.
class ULogRateLimitScope
{
public:
    explicit ULogRateLimitScope(ULogRateLimits& limits);
    ~ULogRateLimitScope();
    ULogRateLimitScope(const ULogRateLimitScope&) = delete;
    ULogRateLimitScope& operator=(const ULogRateLimitScope&) = delete;

private:
    ULogRateLimits& m_limits;
    ULogRateLimits* m_pOuter;
};

namespace ulog {

/// Whether a line of the given level and site is written: always outside a limiting scope
/// and for detail levels; otherwise as the scope's set decides.
bool admitLine(int level, const char* file, int line, const char* function, const char* key = nullptr);

}  // namespace ulog

#endif  // TRELK_ULOGRATELIMIT_H
