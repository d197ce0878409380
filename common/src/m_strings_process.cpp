// The process-unique id, the program's own path, temporary files and the environment.
#include "m_strings.h"

#include "UException.h"
#include "UFormatter.h"
#include "str_helper.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

// Source tag used in the exceptions thrown from this file.
const char kFile[] = "/m_strings";

// readlink buffer: a first guess, the growth step and how often to grow.
const size_t kModulePathStart = 2000;
const size_t kModulePathGrowth = 10000;
const int kModulePathReads = 10;

// Fixed for the whole process, so that ids from different processes or runs differ in their first
// two parts.
struct ProcessStamp {
    uint32_t pid;
    uint32_t time; // low 32 bits of milliseconds since 1970
};

const ProcessStamp& processStamp()
{
    // A function-local static is initialised once, on first use, even when several threads call at
    // the same time.
    static const ProcessStamp stamp = [] {
        timeval now {};
        gettimeofday(&now, nullptr);
        uint64_t millis = static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_usec) / 1000;
        return ProcessStamp {static_cast<uint32_t>(getpid()), static_cast<uint32_t>(millis)};
    }();
    return stamp;
}

// Shared by every SGetUniqueId call; the atomic increment needs no lock.
std::atomic<uint64_t> g_uniqueIdCounter {0};

template <class T>
CString hexBytes(const T& a_value)
{
    // Passes the raw bytes of the value in memory order, with its size, to SHexDump.
    return SHexDump(reinterpret_cast<const char*>(&a_value), sizeof a_value, 0);
}

} // namespace

CString SGetUniqueId()
{
    const ProcessStamp& stamp = processStamp();
    // The value this call's increment produced: no other call can be handed the same one.
    const uint64_t counter = g_uniqueIdCounter.fetch_add(1) + 1;
    // The id is pid, start time and counter, joined by dashes.
    UFormatter id("%1-%2-%3");
    id.arg(hexBytes(stamp.pid)).arg(hexBytes(stamp.time)).arg(hexBytes(counter));
    return CString(id.str());
}

CString SGetModuleFileName()
{
    std::vector<char> buffer(kModulePathStart, '\0');
    for (int read = 0; read < kModulePathReads; ++read) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0) {
            CString error;
            error.Format("%d", errno);
            throw UException(-1, kFile, "SGetModuleFileName", __LINE__, "EXCEPTION - %s, %s",
                             "GetModuleFileName() error ", static_cast<const char*>(error));
        }
        if (static_cast<size_t>(length) < buffer.size())
            return CString(buffer.data(), static_cast<int>(length));
        // The old contents are discarded because the next readlink rewrites the whole path.
        buffer.assign(buffer.size() + kModulePathGrowth, '\0');
    }
    CString size;
    size.Format("%u", static_cast<unsigned>(buffer.size()));
    throw UException(-1, kFile, "SGetModuleFileName()", __LINE__, "EXCEPTION - %s, %s",
                     "path is too big (allocated memory)", static_cast<const char*>(size));
}

CString SGetModuleFolder()
{
    CString folder;
    CString file;
    CString path = SGetModuleFileName();
    SSplitPath(path, &folder, &file);
    return folder;
}

CString SGetFileName(const char* a_path, const char* /*a_default*/)
{
    CString folder;
    CString file;
    // A null path is split as empty text.
    SSplitPath(a_path ? a_path : "", &folder, &file);
    return file;
}

CString SGetFilePath(const char* a_path, const char* /*a_default*/)
{
    CString folder;
    CString file;
    SSplitPath(a_path ? a_path : "", &folder, &file);
    return folder;
}

CString SGetTempFolder()
{
    return CString("/tmp");
}

CString SGetTempPath()
{
    CString path = SGetTempFolder() + "/XXXXXXXX";
    // mkstemp replaces the trailing X characters in place, so it needs writable storage inside the
    // CString.
    char* name = path.GetBuffer(path.GetLength());
    // mkstemp creates the file with mode 0600; keeping it reserves the name for the caller.
    int fd = mkstemp(name);
    if (fd < 0) {
        int error = errno;
        path.ReleaseBuffer(-1);
        throw UException(-1, kFile, "SGetTempPath()", __LINE__, "SGetTempPath() - error=%d", error);
    }
    close(fd);
    // A length of -1 makes the CString measure the generated name up to its NUL.
    path.ReleaseBuffer(-1);
    return path;
}

CString SGetEnv(const char* a_name, const char* a_default)
{
    const char* value = a_name ? std::getenv(a_name) : nullptr;
    // A null name, an unset variable and an empty value all give a_default.
    return CString(value && *value ? value : a_default);
}
