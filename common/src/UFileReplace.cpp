/*
 * Replaces a file's contents whole: they go to a fresh temporary file in the same folder, get
 * their owner and mode, are synced and only then renamed over the target name. SReplaceFile splits
 * a path into folder and name, opens the folder and hands off to SReplaceFileAt, which works
 * relative to that folder's descriptor. Both answer 0 on success or an errno value, and a failure
 * removes the temporary and leaves the old file untouched.
 */
#include "UFileReplace.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Answers 0 once every byte is out, or the errno of the first failed write; an interrupted write
// is retried.
int WriteAll(int fd, const std::string& content)
{
    size_t done = 0;
    while (done < content.size()) {
        ssize_t written = write(fd, content.data() + done, content.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<size_t>(written);
    }
    return 0;
}

// Opens a fresh file beside `name` under a name nobody else holds.
int CreateTemporary(int dirFd, const std::string& name, std::string& temporary)
{
    // One generator per thread, seeded once, so threads draw names without sharing state.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[24];
        // 48 random bits as 12 hex digits, so the name "conf" gives something like
        // ".conf.0000001a2b3c.tmp".
        std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                      static_cast<unsigned long long>(random() & 0xffffffffffffULL));
        temporary = "." + name + suffix;
        // O_EXCL fails with EEXIST on a taken name, so the loop draws again; any other error ends
        // it.
        int fd = openat(dirFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

int SReplaceFileAt(int dirFd, const std::string& name, const std::string& content,
                   const UFileReplaceOptions& options)
{
    // A name with "/" would leave dirFd's folder, and rename replaces atomically only within one
    // folder.
    if (name.empty() || name.find('/') != std::string::npos)
        return EINVAL;
    std::string temporary;
    int fd = CreateTemporary(dirFd, name, temporary);
    if (fd < 0)
        return errno;
    int error = WriteAll(fd, content);
    if (error == 0 && options.setOwner && fchown(fd, options.uid, options.gid) != 0)
        error = errno;
    if (error == 0 && fchmod(fd, options.mode) != 0)
        error = errno;
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    // close runs even after an error so the descriptor is released; its own error counts only if
    // nothing failed earlier.
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) != 0)
        error = errno;
    if (error != 0)
        unlinkat(dirFd, temporary.c_str(), 0);
    return error;
}

int SReplaceFile(const std::string& path, const std::string& content, const UFileReplaceOptions& options)
{
    std::string::size_type slash = path.rfind('/');
    // "/x" gives folder "/" and name "x"; "x" gives "."; a path ending in "/" leaves an empty
    // name, which SReplaceFileAt refuses.
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return errno;
    int error = SReplaceFileAt(dirFd, name, content, options);
    close(dirFd);
    return error;
}
