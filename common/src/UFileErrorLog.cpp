#include "UFileErrorLog.h"

#include "TrelkVersion.h"
#include "UException.h"
#include "ULogConfiguration.h"
#include "ULogTime.h"
#include "UOwnFile.h"
#include "m_strings.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

const char kSourceTag[] = "/UFileErrorLog";
const char kModuleNameProperty[] = "module_name";
const char kDefaultLogPath[] = "log.txt";
const char kRotatedSuffix[] = ".bak";
const char kRule[] = "==========================================================================";
const char kLabelledBytesFields[] = "4,,,, ";

// A line up to this long, prefix included, reaches the stream in one call.
const size_t kPrefixedLineBuffer = 1024;

// The file size is looked at only on every this many writes.
const unsigned kRotationCheckInterval = 50;

// A new log file is private until its final mode is set.
const mode_t kCreateMode = 0600;

// Open flags and stream mode for an fopen-style mode; false for an unknown mode.
bool ParseMode(const char* mode, int& flags, bool& truncate, const char*& streamMode)
{
    if (mode == nullptr)
        return false;
    bool update = std::strchr(mode, '+') != nullptr;
    truncate = false;
    switch (mode[0]) {
    case 'r':
        flags = update ? O_RDWR : O_RDONLY;
        streamMode = update ? "r+" : "r";
        return true;
    case 'w':
        // Truncation waits until the file has passed its checks.
        flags = (update ? O_RDWR : O_WRONLY) | O_CREAT;
        truncate = true;
        streamMode = update ? "r+" : "w";
        return true;
    case 'a':
        flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        streamMode = update ? "a+" : "a";
        return true;
    default:
        return false;
    }
}

// "pid,tid," of the calling thread, formatted once per thread (again should the process id
// asked for differ): every line carries it.
struct IdsText {
    int processId = -1;
    size_t length = 0;
    char text[48] = {};
};

const IdsText& ThreadIdsText(int processId)
{
    thread_local IdsText ids;
    if (ids.processId != processId) {
        char* p = SAppendDecimal(ids.text, static_cast<unsigned long>(processId));
        *p++ = ',';
        p = SAppendDecimal(p, static_cast<unsigned long>(SGetKernelThreadId()));
        *p++ = ',';
        ids.length = static_cast<size_t>(p - ids.text);
        ids.processId = processId;
    }
    return ids;
}

// write(2) until every byte is out; false on an error.
bool WriteWhole(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

CString ProgramPath()
{
    try {
        return SGetModuleFileName();
    } catch (...) {
        // The header still gets written; its location line stays empty.
        return CString();
    }
}

} // namespace

UFileErrorLogBase::UFileErrorLogBase()
    : m_nProcessId(static_cast<int>(getpid()))
    , m_nSizeLimit(LOG_CONFIG_DEFAULT_FILE_SIZE)
{
}

UFileErrorLogBase::~UFileErrorLogBase() = default;

void UFileErrorLogBase::SetProperty(const char* name, const char* value)
{
    if (name != nullptr && std::strcmp(name, kModuleNameProperty) == 0)
        m_strModuleName = value;
}

bool UFileErrorLogBase::WritePrefixed(FILE* file, const char* text, size_t length, bool direct)
{
    // "YYYY-MM-DD,HH:MM:SS:mmm, pid,tid,module, " and the text, handed to the stream in one
    // piece when they fit the buffer: each stream call costs as much as formatting the prefix.
    char buffer[kPrefixedLineBuffer];
    char* p = buffer + SFormatLogTime(buffer, true);
    *p++ = ',';
    *p++ = ' ';
    const IdsText& ids = ThreadIdsText(m_nProcessId);
    std::memcpy(p, ids.text, ids.length);
    p += ids.length;
    const size_t start = static_cast<size_t>(p - buffer);
    const size_t moduleLength = static_cast<size_t>(m_strModuleName.GetLength());
    const char* module = m_strModuleName;
    if (start + moduleLength + 2 + length <= sizeof buffer) {
        std::memcpy(p, module, moduleLength);
        p += moduleLength;
        *p++ = ',';
        *p++ = ' ';
        std::memcpy(p, text, length);
        const size_t total = static_cast<size_t>(p - buffer) + length;
        if (direct && __fpending(file) == 0)
            return WriteWhole(fileno(file), buffer, total);
        return fwrite_unlocked(buffer, 1, total, file) == total;
    }
    return fwrite_unlocked(buffer, 1, start, file) == start
           && fwrite_unlocked(module, 1, moduleLength, file) == moduleLength
           && fwrite_unlocked(", ", 1, 2, file) == 2 && fwrite_unlocked(text, 1, length, file) == length;
}

UFileErrorLog::UFileErrorLog()
    : m_pFile(nullptr)
    , m_nWriteCount(0)
    , m_bQuoteVersion(true)
    , m_bHoldFlush(false)
{
}

UFileErrorLog::~UFileErrorLog()
{
    try {
        Close();
    } catch (...) {
    }
}

void UFileErrorLog::SetHeaderStyle(bool quoteVersion, ULogHeaderHook extraLines)
{
    m_bQuoteVersion = quoteVersion;
    m_headerHook = std::move(extraLines);
}

int UFileErrorLog::Open(const char* path, const char* mode)
{
    if (m_pFile != nullptr)
        return 0;

    int level = SGetLogLevel(m_strModuleName);
    m_nSizeLimit = static_cast<unsigned>(SGetLogFileSize());
    SetLevel(level);

    SGetUserFolder(true);

    // Copied first: the caller may hand back GetLogPath() of this very log.
    CString newPath = (path != nullptr && path[0] != '\0') ? path : kDefaultLogPath;
    m_strPath = newPath;
    int error = OpenFile(mode);
    if (error != 0)
        return error;

    WriteHeader();
    return 0;
}

int UFileErrorLog::OpenFile(const char* mode)
{
    int flags = 0;
    bool truncate = false;
    const char* streamMode = nullptr;
    if (!ParseMode(mode, flags, truncate, streamMode))
        return EINVAL;

    struct stat status;
    int fd = SOpenOwnFile(m_strPath, flags, kCreateMode, truncate, status);
    if (fd < 0)
        return errno;
    SSetUserFileModeFd(fd);

    FILE* file = fdopen(fd, streamMode);
    if (file == nullptr) {
        int error = errno;
        close(fd);
        return error;
    }
    m_pFile = file;
    m_nWriteCount = 0;
    if (status.st_size == 0)
        WriteBanner();
    return 0;
}

void UFileErrorLog::WriteBanner()
{
    CString banner = SGetSystemBanner();
    std::fputs(banner, m_pFile);
    std::fflush(m_pFile);
}

void UFileErrorLog::FlushWrite()
{
    if (!m_bHoldFlush && __fpending(m_pFile) != 0)
        std::fflush(m_pFile);
}

void UFileErrorLog::WriteHeader()
{
    // The header goes out in one write: every start of the daemon writes it, and each write
    // of the log file costs a system call on its hot path.
    struct Release {
        UFileErrorLog& log;
        ~Release()
        {
            UAutoLock guard(log.m_lock);
            log.m_bHoldFlush = false;
            if (log.m_pFile != nullptr)
                std::fflush(log.m_pFile);
        }
    } release{*this};
    {
        UAutoLock guard(m_lock);
        m_bHoldFlush = true;
    }
    WriteText(" \n");
    WriteText(" =====================================\n");
    WriteLog(" Location: %s\n", static_cast<const char*>(ProgramPath()));
    WriteLog(" Version: %s\n", m_bQuoteVersion ? "\"" TRELK_VERSION_TEXT "\"" : TRELK_VERSION_TEXT);
    const char* locale = std::setlocale(LC_ALL, nullptr);
    WriteLog(" Locale: %s\n", locale != nullptr ? locale : "");
    if (m_headerHook)
        m_headerHook(*this);
    WriteText(" =====================================\n");
    WriteText(" \n");
    WriteLog(48, "current log level = %d\n", GetLevel());
}

int UFileErrorLog::Close()
{
    UAutoLock guard(m_lock);
    if (m_pFile != nullptr) {
        std::fflush(m_pFile);
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    return 0;
}

int UFileErrorLog::WriteLine(const char* line)
{
    UAutoLock guard(m_lock);
    if (m_pFile == nullptr)
        return -1;
    if (line == nullptr)
        line = "";
    size_t length = std::strlen(line);
    // The stream is ours alone under the log's lock, so its own locking can be skipped.
    // A flushed line needs no stream: it goes out in one system call of its own.
    bool ok = WritePrefixed(m_pFile, line, length, !m_bHoldFlush);
    FlushWrite();
    CheckRotation();
    return ok ? static_cast<int>(length) : -1;
}

int UFileErrorLog::WriteLabelledBytes(const char* label, const void* bytes, int length)
{
    UAutoLock guard(m_lock);
    if (m_pFile == nullptr)
        return -1;
    size_t count = (bytes != nullptr && length > 0) ? static_cast<size_t>(length) : 0;
    bool ok = WritePrefixed(m_pFile, kLabelledBytesFields, sizeof kLabelledBytesFields - 1, false)
              && std::fputs(label != nullptr ? label : "", m_pFile) >= 0
              && std::fwrite(bytes, 1, count, m_pFile) == count && std::fputc('\n', m_pFile) != EOF;
    FlushWrite();
    CheckRotation();
    return ok ? length : -1;
}

int UFileErrorLog::WriteLogByte(const void* bytes, int length)
{
    UAutoLock guard(m_lock);
    if (m_pFile == nullptr)
        return -1;
    size_t count = (bytes != nullptr && length > 0) ? static_cast<size_t>(length) : 0;
    int result = length;
    try {
        if (std::fwrite(bytes, 1, count, m_pFile) != count)
            throw UException(-1, kSourceTag, "UFileErrorLog::WriteLogByte", __LINE__, "EXCEPTION - %s, %d",
                             "fwrite() failed (error)", errno);
        if (std::fputs("\n\n", m_pFile) < 0)
            throw UException(-1, kSourceTag, "UFileErrorLog::WriteLogByte()", __LINE__, "EXCEPTION - %s, %d",
                             "_ftprintf() failed (error)", errno);
    } catch (const UException&) {
        result = -1;
    }
    FlushWrite();
    CheckRotation();
    return result;
}

const char* UFileErrorLog::GetLogPath()
{
    return m_strPath;
}

void UFileErrorLog::CheckRotation()
{
    // A line written from inside this write (an exception's own log line) may have rotated
    // the file already and failed to reopen it.
    if (m_pFile == nullptr)
        return;
    if (++m_nWriteCount % kRotationCheckInterval != 0)
        return;
    struct stat status;
    if (lstat(m_strPath, &status) != 0 || static_cast<unsigned long long>(status.st_size) <= m_nSizeLimit)
        return;
    CString path = m_strPath;
    CString rotated = path + kRotatedSuffix;
    Close();
    if (rename(path, rotated) != 0)
        unlink(path);
    Open(path, "w");
}

CString SGetSystemBanner()
{
    struct utsname names;
    if (uname(&names) != 0)
        std::memset(&names, 0, sizeof names);
    CString banner = kRule;
    banner += "\nKernel version: ";
    banner += names.version;
    banner += "\nSystem: ";
    banner += names.sysname;
    banner += "\nRelease: ";
    banner += names.release;
    banner += "\nModel: ";
    banner += names.machine;
    banner += "\nNode name: ";
    banner += names.nodename;
    banner += "\n";
    banner += kRule;
    banner += "\n";
    return banner;
}

// The process-wide log. Its destructor is registered when it is built; the handler that
// clears g_pErrorLog is registered after it and so runs first at exit.
UFileErrorLog g_errorLog;

namespace {

void RemoveProcessLog()
{
    if (g_pErrorLog == &g_errorLog)
        g_pErrorLog = nullptr;
}

void InstallProcessLog()
{
    if (g_pErrorLog == nullptr)
        g_pErrorLog = &g_errorLog;
    std::atexit(RemoveProcessLog);
}

struct ProcessLogInstaller {
    ProcessLogInstaller() { InstallProcessLog(); }
} g_processLogInstaller;

} // namespace
