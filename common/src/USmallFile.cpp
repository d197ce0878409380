#include "USmallFile.h"

#include "UOwnFile.h"

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads at most limit bytes of the open file fd (whose status is given) into content, and
// closes fd. One byte more than the limit shows whether the file goes on; the stated size
// only sizes the first read: pseudo-files state none.
bool ReadLimited(int fd, const struct stat& status, std::string& content, size_t limit, bool* cut)
{
    const size_t room = limit + 1;
    const size_t stated = status.st_size > 0 ? static_cast<size_t>(status.st_size) + 1 : 4096;
    content.resize(std::min(room, stated));
    size_t done = 0;
    bool ok = true;
    while (true) {
        if (done == content.size()) {
            if (done == room)
                break;
            content.resize(std::min(room, 2 * done));
        }
        const ssize_t n = read(fd, &content[done], content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    const int error = errno;
    close(fd);
    if (cut)
        *cut = ok && done > limit;
    content.resize(ok ? std::min(done, limit) : 0);
    errno = error;
    return ok;
}

}  // namespace

bool SReadSmallFile(const std::string& path, std::string& content, int accessMode, size_t limit, bool* cut)
{
    content.clear();
    if (cut)
        *cut = false;
    const int fd = open(path.c_str(), accessMode | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    int error = 0;
    if (fstat(fd, &status) != 0)
        error = errno;
    else if (!S_ISREG(status.st_mode))
        error = EINVAL;
    if (error != 0) {
        close(fd);
        errno = error;
        return false;
    }
    return ReadLimited(fd, status, content, limit, cut);
}

bool SReadOwnFile(const std::string& path, std::string& content, size_t limit, bool* cut)
{
    content.clear();
    if (cut)
        *cut = false;
    struct stat status;
    const int fd = SOpenOwnFile(path.c_str(), O_RDONLY, 0, false, status);
    if (fd < 0)
        return false;
    return ReadLimited(fd, status, content, limit, cut);
}
