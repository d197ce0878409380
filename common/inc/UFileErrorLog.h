#pragma once
// The file log behind g_pErrorLog in both programs, and the process-wide instance.
//
// A line in the file is the prefix "YYYY-MM-DD,HH:MM:SS:mmm, pid,tid,module, " followed by
// the text as given. The log stays closed (every write answers -1) until Open. It flushes
// after every line and, every 50th write, renames a file grown past the size limit to
// "<path>.bak" and starts a new one.
//
// The file is never written through a symbolic link, a file with several links or one owned
// by another user: Open refuses such a path with an error number.

#include "IUErrorLog.h"
#include "String.h"
#include "UObject.h"
#include "mac/m_sync.h"

#include <cstdio>
#include <functional>

/// The shared part of the file log: module name, process id, size limit and the prefix.
class UFileErrorLogBase : public UObject, public IUErrorLog
{
public:
    UFileErrorLogBase();
    ~UFileErrorLogBase() override;

    /// "module_name" sets the module name shown in the prefix and used as the configuration
    /// key at the next Open; other names are ignored. Not locked: set it before logging.
    void SetProperty(const char* name, const char* value) override;

protected:
    /// Writes the line prefix for the current time and thread, then the text; false on a
    /// write failure. With `direct`, a line that fits its buffer and finds nothing waiting in
    /// the stream goes to the file in one write(2) instead, bypassing the stream.
    bool WritePrefixed(FILE* file, const char* text, size_t length, bool direct);

    CString m_strModuleName;
    int m_nProcessId;
    unsigned m_nSizeLimit;
};

/// Lines a program adds to the header after the locale (the desktop program: its Qt version).
using ULogHeaderHook = std::function<void(IUErrorLog& log)>;

/// The file log. WriteLine, WriteLabelledBytes, WriteLogByte and Close hold the log's
/// recursive lock for their whole work, rotation included, so lines from several threads
/// never mix. Open and SetProperty take no lock: open and configure before other threads log.
class UFileErrorLog : public UFileErrorLogBase
{
public:
    UFileErrorLog();
    ~UFileErrorLog() override;

    /// Opens `path` ("log.txt" when null or empty) with an fopen mode ("a", "w", "r", with or
    /// without "+"). First reads the level and size limit from the log configuration and
    /// makes sure the per-user folder exists. Writes the system banner into an empty file,
    /// then the header. 0 on success (also when already open: nothing changes), else the
    /// system error number: ELOOP for a symbolic link, EMLINK for several links, EPERM for
    /// another owner, EINVAL for anything but a regular file or an unknown mode.
    int Open(const char* path, const char* mode) override;
    /// Flushes and closes the file; 0.
    int Close() override;
    /// Prefix, then the line unchanged. The line's length, or -1 when closed or on failure.
    int WriteLine(const char* line) override;
    /// The bytes as they are, then "\n\n", whatever the level. The length, or -1.
    int WriteLogByte(const void* bytes, int length) override;
    /// Prefix, "4,,,, ", the label, the bytes, "\n", whatever the level. The length, or -1.
    int WriteLabelledBytes(const char* label, const void* bytes, int length) override;
    /// The path of the last Open; empty before.
    const char* GetLogPath() override;

    /// The desktop program shows the version without quotes and adds lines of its own.
    /// Not locked: set it before Open.
    void SetHeaderStyle(bool quoteVersion, ULogHeaderHook extraLines);

private:
    int OpenFile(const char* mode);
    void WriteBanner();
    void WriteHeader();
    void FlushWrite();
    void CheckRotation();

    UCriticalSection m_lock;
    CString m_strPath;
    FILE* m_pFile;
    unsigned m_nWriteCount;
    bool m_bQuoteVersion;
    bool m_bHoldFlush;  // set while the header is written, under m_lock
    ULogHeaderHook m_headerHook;
};

/// The process-wide file log, built before main; g_pErrorLog points at it until exit.
extern UFileErrorLog g_errorLog;

/// The system banner: a rule, the kernel version, system, release, machine and node name
/// from uname, and a closing rule.
CString SGetSystemBanner();
