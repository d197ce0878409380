/*
 * Opens a file only if it is a regular file with exactly one link, owned by the effective user,
 * and not reached through a final symlink. On any failed check it closes the descriptor and sets
 * errno.
 */
#include "UOwnFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int SOpenOwnFile(const char* path, int flags, mode_t mode, bool truncate, struct stat& status)
{
    // O_NONBLOCK keeps open from blocking on a FIFO before the type check; it is cleared once the
    // file passes all the checks.
    int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    if (fd < 0)
        return -1;
    int error = 0;
    if (fstat(fd, &status) != 0)
        error = errno;
    else if (!S_ISREG(status.st_mode))
        error = EINVAL;
    else if (status.st_nlink != 1)
        error = EMLINK;
    else if (status.st_uid != geteuid())
        error = EPERM;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    else if (truncate && ftruncate(fd, 0) != 0)
        error = errno;
    if (error != 0) {
        close(fd);
        errno = error;
        return -1;
    }
    if (truncate)
        status.st_size = 0;
    return fd;
}
