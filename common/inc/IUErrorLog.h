// The process log interface, the global log pointer and the log-site macros.
//
// Every component logs through one IUErrorLog reached through g_pErrorLog. A log line,
// before the prefix the file log puts in front of it, has five fields:
//     level, source file, source line, function, text
// A site writes when the log's level is above the site's threshold and gives the line the
// threshold plus one as its level (1 for errors, 2 for warnings, 48 for detail).
//
//     ULOG_ERROR("UList::addObject", "plain text");
//     ULOG_DETAIL("USocketEx::connect", formatMessage("%1, %2", "connected to", host));
//
// The text argument is evaluated only when the line is written, so a disabled site costs
// one pointer test and one level query.
#ifndef TRELK_IUERRORLOG_H
#define TRELK_IUERRORLOG_H

#include <string>
#include <type_traits>
#include <utility>

#if defined(__GNUC__)
#define TRELK_PRINTF_MEMBER(fmt, first) __attribute__((format(printf, fmt, first)))
#define TRELK_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define TRELK_PRINTF_MEMBER(fmt, first)
#define TRELK_PRINTF(fmt, first)
#endif

/// The log interface. Implementations supply the pure operations (where lines go); the
/// interface itself owns the level and the formatted and short writers, which all end in
/// WriteLine. The level is a plain number without synchronisation: set it before starting
/// threads. Serialising lines is the implementation's business.
class IUErrorLog
{
public:
    IUErrorLog() = default;
    IUErrorLog(const IUErrorLog&) = default;
    IUErrorLog& operator=(const IUErrorLog&) = default;

    /// Opens the log at `path` with an fopen-style `mode`; 0 on success.
    virtual int Open(const char* path, const char* mode) = 0;
    /// Closes the log; 0 on success.
    virtual int Close() = 0;

    /// printf-style text of at most 5119 characters written whatever the level (as
    /// WriteTextAlways). A null format writes a fixed complaint instead.
    virtual int WriteLog(const char* lpszMsg, ...) TRELK_PRINTF_MEMBER(2, 3);
    /// As above, but only when the level is at least `a_iPriority`: priority 0 writes
    /// through WriteTextAlways, any other through WriteLevelText. 0 when not written.
    virtual int WriteLog(int a_iPriority, const char* lpszMsg, ...) TRELK_PRINTF_MEMBER(3, 4);

    /// "0,,,, text" when the level is above 0. The text carries its own line end.
    virtual int WriteText(const char* text);
    /// "<number>,,,, text" when the level is above 0; the number is only printed.
    virtual int WriteLevelText(int number, const char* text);
    /// "0,,,, text" whatever the level.
    virtual int WriteTextAlways(const char* text);

    /// Raw bytes into the log.
    virtual int WriteLogByte(const void* bytes, int length) = 0;
    /// Bytes with a label in front.
    virtual int WriteLabelledBytes(const char* label, const void* bytes, int length) = 0;
    /// Hex lines of 32 bytes each (" %2X" per byte) when the level is at least `priority`.
    virtual int WriteHexDump(int priority, const void* bytes, int length);
    /// One finished line; the implementation adds its prefix and writes it.
    virtual int WriteLine(const char* line) = 0;
    /// Where the log writes, or an empty text.
    virtual const char* GetLogPath() = 0;

    virtual int GetLevel();
    /// Stores `level` (0 is stored as 1); a change is announced with a priority-0 line.
    virtual int SetLevel(int level);
    /// Sets a named property such as "module_name"; the interface ignores it.
    virtual void SetProperty(const char* name, const char* value);

    virtual ~IUErrorLog() = default;

protected:
    int m_nLevel = 1;
};

/// The process log: null until the process-wide file log is built, null again after exit.
extern IUErrorLog* g_pErrorLog;

/// Level-checked writers: when g_pErrorLog is set and its level is at least 1, 2 or 48,
/// write "<level>,,,, text" with the text formatted whole, however long.
int ERRORLOGLEVEL1(const char* format, ...) TRELK_PRINTF(1, 2);
int ERRORLOGLEVEL2(const char* format, ...) TRELK_PRINTF(1, 2);
int ERRORLOGLEVEL48(const char* format, ...) TRELK_PRINTF(1, 2);

namespace ulog {

/// Site thresholds: a site writes when the level is above its threshold.
constexpr int kError = 0;    ///< errors and exceptions, written as level 1
constexpr int kWarning = 1;  ///< warnings, written as level 2
constexpr int kDetail = 47;  ///< detailed tracing, written as level 48

/// Whether a site with this threshold writes now.
inline bool enabled(int threshold)
{
    IUErrorLog* log = g_pErrorLog;
    return log != nullptr && log->GetLevel() > threshold;
}

/// The five-field line "level, file, line, function, text\n". Null texts count as empty.
std::string makeLine(int level, const char* file, long line, const char* function, const char* text);

/// Hands the five-field line for a site of `threshold` to g_pErrorLog (no level test).
void writeSite(int threshold, const char* file, int line, const char* function, const char* text);

/// "/" followed by the name of a source path without directories and extension, as log
/// lines and exceptions name the file: "/x/y/UClasses.cpp" gives "/UClasses".
class SourceTag
{
public:
    explicit SourceTag(const char* path);
    const char* c_str() const { return m_szTag; }
    operator const char*() const { return m_szTag; }

private:
    char m_szTag[128];
};

// Texts a site accepts: C texts, std::string, anything convertible to a C text (CString),
// and anything with a str() member (UFormatter, as formatMessage returns it).
namespace detail {
struct Fallback {};
struct Preferred : Fallback {};

template <class T>
auto textOf(T&& t, Preferred) -> decltype(static_cast<const char*>(t))
{
    return static_cast<const char*>(t);
}
template <class T>
auto textOf(T&& t, Fallback) -> decltype(static_cast<const char*>(t.str()))
{
    return t.str();
}
inline const char* textOf(const std::string& s, Preferred) { return s.c_str(); }
}  // namespace detail

template <class T>
const char* textOf(T&& t)
{
    return detail::textOf(std::forward<T>(t), detail::Preferred{});
}

}  // namespace ulog

/// A log site with an explicit file text (the daemon's own sources pass "").
#define ULOG_AT(threshold, file, function, text)                                              \
    do {                                                                                      \
        if (::ulog::enabled(threshold))                                                       \
            ::ulog::writeSite((threshold), (file), __LINE__, (function), ::ulog::textOf(text)); \
    } while (0)

/// A log site naming this source file ("/" and its base name).
#define ULOG_SITE(threshold, function, text) \
    ULOG_AT(threshold, ::ulog::SourceTag(__FILE__).c_str(), function, text)

#define ULOG_ERROR(function, text) ULOG_SITE(::ulog::kError, function, text)
#define ULOG_WARNING(function, text) ULOG_SITE(::ulog::kWarning, function, text)
#define ULOG_DETAIL(function, text) ULOG_SITE(::ulog::kDetail, function, text)

#endif  // TRELK_IUERRORLOG_H
