#include "SocketEnds.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

int takeSocketError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 ? error : errno;
}

bool resetOnClose(int fd)
{
    const linger abortive{1, 0};
    return setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive) == 0;
}

bool isSetToReset(int fd)
{
    linger current{};
    socklen_t length = sizeof current;
    return getsockopt(fd, SOL_SOCKET, SO_LINGER, &current, &length) == 0 && current.l_onoff != 0 &&
           current.l_linger == 0;
}

int connectionFailure(int fd, int callErrno)
{
    if (callErrno != 0 && callErrno != EAGAIN && callErrno != EWOULDBLOCK && callErrno != EINTR)
        return callErrno;
    return takeSocketError(fd);
}

int unacknowledgedBytes(int fd)
{
    int queued = 0;
    return ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}
