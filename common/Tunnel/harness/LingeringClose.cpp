#include "LingeringClose.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "SocketEnds.h"

namespace {

// How often the queue is looked at while nothing else happens: the kernel tells no one when
// the peer's acknowledgements empty it.
constexpr auto kQueueLook = std::chrono::milliseconds(20);

}  // namespace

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
        if ((outcome.error = takeSocketError(fd)) != 0) {
            outcome.end = LingerOutcome::End::Reset;
            return outcome;
        }
        if (sendQueueDrained(fd))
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
