#include "IUErrorLog.h"

#include "ULogRateLimit.h"
#include "ULogTime.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#if TRELK_CHECKED
#include "AfxDebug.h"
#endif


// Zero-initialised before any constructor runs, so the file log may set it from its own
// static constructor in any order.
IUErrorLog* g_pErrorLog = nullptr;

namespace {

// Formatted writes keep at most this many characters (plus the terminating NUL).
constexpr size_t kWriteLogChars = 5119;
constexpr int kHexBytesPerLine = 32;

// Formats the whole text whatever its length: vsnprintf reports the length it needs.
std::string formatWhole(const char* format, va_list args)
{
    std::vector<char> buffer(2049);
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        int needed = vsnprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (needed < 0)
            return std::string(buffer.data());  // an encoding error: keep what was written
        if (static_cast<size_t>(needed) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(needed));
        buffer.resize(static_cast<size_t>(needed) + 1);
    }
}

std::string shortLine(const char* levelField, const char* text)
{
    std::string line(levelField);
    line += ",,,, ";
    if (text)
        line += text;
    return line;
}

int writeLevelLine(int level, const char* format, va_list args)
{
    IUErrorLog* log = g_pErrorLog;
    if (log == nullptr || log->GetLevel() < level || !ulog::admitLine(level, "", 0, "", format))
        return 0;
    std::string text;
    if (format == nullptr) {
        char fixed[64];
        snprintf(fixed, sizeof fixed, "ERRORLOGLEVEL%d() wrong parameter", level);
        text = fixed;
    } else {
        text = formatWhole(format, args);
    }
    return log->WriteLine(shortLine(std::to_string(level).c_str(), text.c_str()).c_str());
}

// The desktop program also hands every formatted write to the debug output (syslog).
#if TRELK_CHECKED
void mirrorToDebugOutput(const char* text)
{
    SDebugOutput("%s", text);
}
#else
void mirrorToDebugOutput(const char*) {}
#endif

// Formats into a buffer of kWriteLogChars + 1 bytes (longer texts are cut), or copies the
// fixed complaint for a null format. Hands the text to the debug output of the desktop build.
void formatCut(char (&buffer)[kWriteLogChars + 2], const char* nullComplaint, const char* format, va_list args)
{
    buffer[0] = '\0';
    if (format == nullptr)
        snprintf(buffer, kWriteLogChars + 1, "%s", nullComplaint);
    else
        vsnprintf(buffer, kWriteLogChars + 1, format, args);
    buffer[kWriteLogChars + 1] = '\0';
    mirrorToDebugOutput(buffer);
}

}  // namespace

int IUErrorLog::WriteLog(const char* lpszMsg, ...)
{
    char buffer[kWriteLogChars + 2];
    va_list args;
    va_start(args, lpszMsg);
    formatCut(buffer, "IUErrorLog::WriteLog(LPCTSTR lpszMsg, ...) - template is NULL\n", lpszMsg, args);
    va_end(args);
    return WriteTextAlways(buffer);
}

int IUErrorLog::WriteLog(int a_iPriority, const char* lpszMsg, ...)
{
    if (GetLevel() < a_iPriority)
        return 0;
    char buffer[kWriteLogChars + 2];
    va_list args;
    va_start(args, lpszMsg);
    formatCut(buffer, "IUErrorLog::WriteLog(int a_iPriority, LPCTSTR lpszMsg, ...) - template is NULL\n", lpszMsg,
              args);
    va_end(args);
    if (a_iPriority == 0)
        return WriteTextAlways(buffer);
    return WriteLevelText(a_iPriority, buffer);
}

int IUErrorLog::WriteText(const char* text)
{
    if (GetLevel() <= 0)
        return 0;
    return WriteLine(shortLine("0", text).c_str());
}

int IUErrorLog::WriteLevelText(int number, const char* text)
{
    if (GetLevel() <= 0)
        return 0;
    return WriteLine(shortLine(std::to_string(number).c_str(), text).c_str());
}

int IUErrorLog::WriteTextAlways(const char* text)
{
    return WriteLine(shortLine("0", text).c_str());
}

int IUErrorLog::WriteHexDump(int priority, const void* bytes, int length)
{
    if (GetLevel() < priority || length <= 0 || bytes == nullptr)
        return 0;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    char line[kHexBytesPerLine * 3 + 2];
    for (int start = 0; start < length; start += kHexBytesPerLine) {
        int end = start + kHexBytesPerLine < length ? start + kHexBytesPerLine : length;
        char* out = line;
        for (int i = start; i < end; ++i)
            out += snprintf(out, 4, " %2X", p[i]);
        out[0] = '\n';
        out[1] = '\0';
        WriteLog(priority, "%s", line);
    }
    return 0;
}

int IUErrorLog::GetLevel()
{
    return m_nLevel;
}

int IUErrorLog::SetLevel(int level)
{
    int stored = level == 0 ? 1 : level;
    int old = m_nLevel;
    m_nLevel = stored;
    if (stored != old)
        WriteLog(0, "log level has been changed to %d\n", stored);
    return 0;
}

void IUErrorLog::SetProperty(const char*, const char*) {}

// The three level writers differ only in their level.
#define DEFINE_ERRORLOGLEVEL(level)                           \
    int ERRORLOGLEVEL##level(const char* format, ...)         \
    {                                                         \
        va_list args;                                         \
        va_start(args, format);                               \
        int rc = writeLevelLine(level, format, args);         \
        va_end(args);                                         \
        return rc;                                            \
    }

DEFINE_ERRORLOGLEVEL(1)
DEFINE_ERRORLOGLEVEL(2)
DEFINE_ERRORLOGLEVEL(48)

namespace ulog {

namespace {

// The value in decimal, as std::to_string writes it; answers the length (no NUL written).
size_t decimal(char (&out)[24], long value)
{
    char* p = out;
    if (value < 0)
        *p++ = '-';
    const unsigned long magnitude = value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    return static_cast<size_t>(SAppendDecimal(p, magnitude) - out);
}

}  // namespace

std::string makeLine(int level, const char* file, long line, const char* function, const char* text)
{
    // The same text formatMessage gives for "%1, %2, %3, %4, %5\n": values are inserted
    // verbatim, so a "%" in any field comes out unchanged. Sized once: a written site builds
    // one of these per line.
    char numbers[2][24];
    const size_t levelLength = decimal(numbers[0], level);
    const size_t lineLength = decimal(numbers[1], line);
    const size_t fileLength = file ? std::strlen(file) : 0;
    const size_t functionLength = function ? std::strlen(function) : 0;
    const size_t textLength = text ? std::strlen(text) : 0;
    std::string out;
    out.reserve(levelLength + lineLength + fileLength + functionLength + textLength + 9);
    out.append(numbers[0], levelLength).append(", ");
    out.append(file ? file : "", fileLength).append(", ");
    out.append(numbers[1], lineLength).append(", ");
    out.append(function ? function : "", functionLength).append(", ");
    out.append(text ? text : "", textLength).append(1, '\n');
    return out;
}

void writeSite(int threshold, const char* file, int line, const char* function, const char* text)
{
    IUErrorLog* log = g_pErrorLog;
    if (log != nullptr && admitLine(threshold + 1, file, line, function))
        log->WriteLine(makeLine(threshold + 1, file, line, function, text).c_str());
}

SourceTag::SourceTag(const char* path)
{
    const char* name = path ? path : "";
    if (const char* slash = strrchr(name, '/'))
        name = slash + 1;
    size_t length = strlen(name);
    if (const char* dot = strrchr(name, '.'))
        length = static_cast<size_t>(dot - name);
    if (length > sizeof m_szTag - 2)
        length = sizeof m_szTag - 2;
    m_szTag[0] = '/';
    memcpy(m_szTag + 1, name, length);
    m_szTag[length + 1] = '\0';
}

}  // namespace ulog
