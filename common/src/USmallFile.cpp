#include "USmallFile.h"

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

bool SReadSmallFile(const std::string& path, std::string& content, int accessMode, size_t limit, bool* cut)
{
    content.clear();
    if (cut)
        *cut = false;
    const int fd = open(path.c_str(), accessMode | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    bool ok = fstat(fd, &status) == 0;
    if (ok && !S_ISREG(status.st_mode)) {
        errno = EINVAL;
        ok = false;
    }
    // One byte more than the limit shows whether the file goes on. The stated size only
    // sizes the first read: pseudo-files state none.
    const size_t room = limit + 1;
    const size_t stated = ok && status.st_size > 0 ? static_cast<size_t>(status.st_size) + 1 : 4096;
    content.resize(ok ? std::min(room, stated) : 0);
    size_t done = 0;
    while (ok) {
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
        else if (n == 0)
            break;
        else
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
