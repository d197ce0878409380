#include "LingeringClose.h"

#include <errno.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>

namespace {

// How often the queue is looked at while nothing else happens: the kernel tells no one when
// the peer's acknowledgements empty it.
constexpr auto kQueueLook = std::chrono::milliseconds(20);

// The socket's pending error, taken off it; 0 when none.
int pendingError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 ? error : errno;
}

}  // namespace

void resetOnClose(int fd)
{
    const linger abortive{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

bool setToReset(int fd)
{
    linger current{};
    socklen_t length = sizeof current;
    return getsockopt(fd, SOL_SOCKET, SO_LINGER, &current, &length) == 0 && current.l_onoff != 0 &&
           current.l_linger == 0;
}

LingerOutcome lingerBeforeClose(int fd, std::chrono::milliseconds limit, int stopFd)
{
    using Clock = std::chrono::steady_clock;
    LingerOutcome outcome;
    ::shutdown(fd, SHUT_WR);
    const auto deadline = Clock::now() + limit;
    bool peerEnded = false;
    char sink[16384];
    for (;;) {
        while (!peerEnded) {
            const ssize_t got = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
            if (got > 0)
                outcome.lateBytes += static_cast<uint64_t>(got);
            else if (got == 0)
                peerEnded = true;
            else
                break;  // nothing now, or the error the next look finds
        }
        if ((outcome.error = pendingError(fd)) != 0) {
            outcome.end = LingerOutcome::End::Reset;
            return outcome;
        }
        int queued = 0;
        if (ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0)
            return outcome;
        const auto now = Clock::now();
        if (now >= deadline) {
            outcome.end = LingerOutcome::End::TimedOut;
            break;
        }
        // Once the peer has ended, its end stays readable: only the stop is waited on then.
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
        const auto wait = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now), kQueueLook);
        if (poll(fds, peerEnded ? 1 : 2, static_cast<int>(wait.count()) + 1) > 0 && fds[0].revents != 0) {
            outcome.end = LingerOutcome::End::Stopped;
            break;
        }
    }
    resetOnClose(fd);
    return outcome;
}
