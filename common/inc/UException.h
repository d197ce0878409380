// The library's exception types.
//
// UException carries a code (-1 = none), the throw position (file, function, line) and a
// printf-style message of at most 5119 characters, and writes its own level-1 line to the
// process log the moment it is built from a format, whatever the log level. UBreakException
// is a silent stop signal: never logged, and handled first by every catch sequence (UCatch.h).
//
// Throw by value, catch by reference:
//     UTHROW("AutoMemory::malloc", "EXCEPTION - %s, %s", "malloc error (size)", sizeText);
#ifndef TRELK_UEXCEPTION_H
#define TRELK_UEXCEPTION_H

#include <cstdarg>
#include <exception>

#include "IUErrorLog.h"

class UException : public std::exception
{
public:
    /// Empty texts, line 0, code -1; nothing is logged.
    UException();
    /// Deep copy; nothing is logged.
    UException(const UException& other);
    /// The thrower's constructor: formats the message and logs it.
    UException(int code, const char* file, const char* function, int line, const char* lpszMsg, ...)
        TRELK_PRINTF_MEMBER(6, 7);
    /// The same without a position.
    UException(int code, const char* lpszMsg, ...) TRELK_PRINTF_MEMBER(3, 4);
    /// The same with code -1.
    explicit UException(const char* lpszMsg, ...) TRELK_PRINTF_MEMBER(2, 3);
    ~UException() override;

    UException& operator=(const UException& other);

    /// The message, or an empty text.
    const char* what() const noexcept override;

    const char* getMessage() const { return m_pszMessage ? m_pszMessage : ""; }
    bool hasMessage() const { return m_pszMessage != nullptr; }
    int getCode() const { return m_nCode; }
    const char* getFile() const { return m_pszFile ? m_pszFile : ""; }
    const char* getFunction() const { return m_pszFunction ? m_pszFunction : ""; }
    int getLine() const { return m_nLine; }
    void setLine(int line) { m_nLine = line; }

    /// Keep a copy of the text; null or longer than 1000 characters leaves the field empty.
    void setFile(const char* file);
    void setFunction(const char* function);
    /// clear(), then the text as message and code -1.
    void setMessage(const char* message);
    /// clear(), message "unknown exception" and the given code.
    void setUnknown(unsigned code);
    /// Copies message, file and function, then code and line (these only when all texts
    /// could be copied).
    void copyFrom(const UException& other);
    /// Releases the three texts and sets the line to 0; the code stays.
    void clear();
    /// Code 0, line 0, no texts, releasing nothing: for fresh storage only.
    void initFields();
    /// Writes this exception's level-1 line with `text` to g_pErrorLog (no level test).
    void writeToLog(const char* text) const;
    /// Inside a handler: logs the exception in flight ("Unknown exception" for anything
    /// that is no std::exception). Never throws.
    void logCurrentException() const;

private:
    void build(int code, const char* file, const char* function, int line, const char* format, va_list args);

    char* m_pszMessage;
    char* m_pszFunction;
    char* m_pszFile;
    int m_nLine;
    int m_nCode;
};

/// Stop without a message: built with empty texts, line 0 and code -1, never logged.
class UBreakException : public UException
{
public:
    UBreakException() = default;
    UBreakException(const UBreakException&) = default;
    UBreakException& operator=(const UBreakException&) = default;
    ~UBreakException() override;
};

/// Trace hooks kept for their call sites; they write nothing.
inline void UTrace(const char*, ...) {}
inline void UTraceDetail(const char*, ...) {}

/// Throws a UException with code -1, this source file's tag and line, and the function
/// text as given ("Class::method" or "").
#define UTHROW(function, ...) \
    throw UException(-1, ::ulog::SourceTag(__FILE__).c_str(), (function), __LINE__, __VA_ARGS__)

#endif  // TRELK_UEXCEPTION_H
