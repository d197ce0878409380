/*
 * An exception type holding a formatted message, an optional file, function and line, and a code,
 * each kept as an owned heap copy. The formatting constructors build the fields and then write the
 * message to the global error log, subject to ulog's line admission. Copying and assignment
 * duplicate every text. Allocation failures inside the class are logged and leave fields null
 * rather than throwing out of it. logCurrentException must be called from within a catch block,
 * because it rethrows the current exception.
 */
#include "UException.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "UCatch.h"
#include "ULogRateLimit.h"

namespace {

constexpr size_t kMessageBuffer = 5120;   // the message keeps at most 5119 characters
constexpr size_t kMaxPositionText = 1000; // longer file or function texts are not kept

// An owned copy of the text; throws std::bad_alloc.
char* duplicate(const char* text)
{
    size_t length = strlen(text);
    char* copy = new char[length + 1];
    memcpy(copy, text, length + 1);
    return copy;
}

void release(char*& text)
{
    delete[] text;
    text = nullptr;
}

// Replaces `field` with a copy of `text` unless it is null or too long.
void keepPositionText(char*& field, const char* text)
{
    // The old text is freed first, so a rejected text leaves the field null.
    release(field);
    if (text != nullptr && strlen(text) <= kMaxPositionText)
        field = duplicate(text);
}

}  // namespace

UException::UException()
    : m_pszMessage(nullptr), m_pszFunction(nullptr), m_pszFile(nullptr), m_nLine(0), m_nCode(-1)
{
}

UException::UException(const UException& other)
    : std::exception(other), m_pszMessage(nullptr), m_pszFunction(nullptr), m_pszFile(nullptr), m_nLine(0),
      m_nCode(0)
{
    // Only a complete copy takes over the other's code. If duplication fails, the code stays 0.
    copyFrom(other);
}

UException::UException(int code, const char* file, const char* function, int line, const char* lpszMsg, ...)
    : m_pszMessage(nullptr), m_pszFunction(nullptr), m_pszFile(nullptr), m_nLine(0), m_nCode(code)
{
    va_list args;
    va_start(args, lpszMsg);
    build(code, file, function, line, lpszMsg, args);
    va_end(args);
}

UException::UException(int code, const char* lpszMsg, ...)
    : m_pszMessage(nullptr), m_pszFunction(nullptr), m_pszFile(nullptr), m_nLine(0), m_nCode(code)
{
    va_list args;
    va_start(args, lpszMsg);
    build(code, nullptr, nullptr, 0, lpszMsg, args);
    va_end(args);
}

UException::UException(const char* lpszMsg, ...)
    : m_pszMessage(nullptr), m_pszFunction(nullptr), m_pszFile(nullptr), m_nLine(0), m_nCode(-1)
{
    va_list args;
    va_start(args, lpszMsg);
    build(-1, nullptr, nullptr, 0, lpszMsg, args);
    va_end(args);
}

// Position fields are set before the message, so a failure's log line still carries them. After a
// failure the message stays null and nothing more is logged.
void UException::build(int code, const char* file, const char* function, int line, const char* format,
                       va_list args)
{
    m_nCode = code;
    try {
        setFile(file);
        setFunction(function);
        m_nLine = line;
        // vsnprintf truncates at 5119 characters and always ends the buffer with a zero byte.
        char buffer[kMessageBuffer] = {};
        if (format == nullptr)
            snprintf(buffer, sizeof buffer, "%s",
                     "UException::UException(LPCTSTR lpszMsg, ...) - template parameter is NULL");
        else
            vsnprintf(buffer, sizeof buffer, format, args);
        m_pszMessage = duplicate(buffer);
    } catch (...) {
        logCurrentException();
        return;
    }
    writeToLog(m_pszMessage);
}

UException::~UException()
{
    release(m_pszMessage);
    release(m_pszFunction);
    release(m_pszFile);
}

UException& UException::operator=(const UException& other)
{
    if (this != &other) {
        clear();
        copyFrom(other);
    }
    return *this;
}

const char* UException::what() const noexcept
{
    return m_pszMessage ? m_pszMessage : "";
}

void UException::setFile(const char* file)
{
    keepPositionText(m_pszFile, file);
}

void UException::setFunction(const char* function)
{
    keepPositionText(m_pszFunction, function);
}

// Code -1 marks a plain message. The file, function and line are cleared along with the old
// message.
void UException::setMessage(const char* message)
{
    clear();
    try {
        if (message != nullptr)
            m_pszMessage = duplicate(message);
    } catch (...) {
        logCurrentException();
    }
    m_nCode = -1;
}

void UException::setUnknown(unsigned code)
{
    clear();
    try {
        m_pszMessage = duplicate("unknown exception");
    } catch (...) {
        logCurrentException();
    }
    m_nCode = static_cast<int>(code);
}

// Stops at the first failed duplication. In that case the code and line are not copied.
void UException::copyFrom(const UException& other)
{
    try {
        release(m_pszMessage);
        if (other.m_pszMessage)
            m_pszMessage = duplicate(other.m_pszMessage);
        release(m_pszFile);
        if (other.m_pszFile)
            m_pszFile = duplicate(other.m_pszFile);
        release(m_pszFunction);
        if (other.m_pszFunction)
            m_pszFunction = duplicate(other.m_pszFunction);
    } catch (...) {
        logCurrentException();
        return;
    }
    m_nCode = other.m_nCode;
    m_nLine = other.m_nLine;
}

void UException::clear()
{
    release(m_pszMessage);
    release(m_pszFunction);
    release(m_pszFile);
    m_nLine = 0;
}

// Sets the fields without freeing them, so it suits only fields that hold nothing yet.
void UException::initFields()
{
    m_pszMessage = nullptr;
    m_pszFunction = nullptr;
    m_pszFile = nullptr;
    m_nLine = 0;
    m_nCode = 0;
}

void UException::writeToLog(const char* text) const
{
    IUErrorLog* log = g_pErrorLog;
    // Nothing is written without a global log, or when ulog::admitLine refuses this position.
    if (log == nullptr || !ulog::admitLine(1, m_pszFile, m_nLine, m_pszFunction))
        return;
    try {
        std::string line;
        // Example: code 5 with message "bad" gives "(0x5) bad". Code -1 adds no prefix.
        if (m_pszFile != nullptr || m_nLine != 0 || m_pszFunction != nullptr) {
            std::string message;
            if (m_nCode != -1) {
                char code[24];
                snprintf(code, sizeof code, "(0x%x) ", static_cast<unsigned>(m_nCode));
                message = code;
            }
            if (text)
                message += text;
            line = ulog::makeLine(1, m_pszFile, m_nLine, m_pszFunction, message.c_str());
        } else {
            line = ulog::makeLine(1, "", 0, "", text);
        }
        log->WriteLine(line.c_str());
    } catch (...) {
        // Building the line ran out of memory: an exception must not fail for its log line.
    }
}

void UException::logCurrentException() const
{
    try {
        throw;
    } catch (const std::exception& e) {
        writeToLog(e.what());
    } catch (...) {
        // A forced unwind from a cancelled thread is passed on rather than logged as an unknown
        // exception.
        if (UIsForcedUnwindInFlight())
            throw;  // a cancelled thread must finish unwinding
        writeToLog("Unknown exception");
    }
}

UBreakException::~UBreakException() = default;
