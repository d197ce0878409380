#include "LingeringClose.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "SocketEnds.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often the queue is looked at while nothing else happens: the kernel tells no one when
// the peer's acknowledgements shrink it.
constexpr auto kQueueLook = std::chrono::milliseconds(20);

// Reads and drops what the peer has sent by now. False once the connection has failed
// (`outcome` then says how); `peerEnded` is set at its end.
bool readWhatCame(int fd, LingerOutcome& outcome, bool& peerEnded)
{
    char sink[16384];
    while (!peerEnded) {
        const ssize_t got = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (got > 0) {
            outcome.lateBytes += static_cast<uint64_t>(got);
            continue;
        }
        if (got == 0) {
            peerEnded = true;
            break;
        }
        // The failed read took the pending error: it is the reset.
        if ((outcome.error = reportedConnectionError(connectionFailure(fd, errno))) != 0) {
            outcome.end = LingerOutcome::End::Reset;
            return false;
        }
        break;
    }
    if ((outcome.error = reportedConnectionError(connectionFailure(fd))) != 0) {
        outcome.end = LingerOutcome::End::Reset;
        return false;
    }
    return true;
}

}  // namespace

LingerOutcome lingerBeforeClose(int fd, std::chrono::milliseconds stallLimit, int stopFd)
{
    LingerOutcome outcome;
    ::shutdown(fd, SHUT_WR);
    bool peerEnded = false;
    auto lastProgress = Clock::now();
    int lastQueued = unacknowledgedBytes(fd);
    for (;;) {
        const bool wasEnded = peerEnded;
        if (!readWhatCame(fd, outcome, peerEnded))
            return outcome;
        const int queued = unacknowledgedBytes(fd);
        if (queued == 0) {
            if (outcome.lateBytes > 0)
                outcome.end = LingerOutcome::End::LateBytes;
            return outcome;
        }
        const auto now = Clock::now();
        if (peerEnded != wasEnded || (queued > 0 && queued < lastQueued))
            lastProgress = now;
        lastQueued = queued;
        if (now - lastProgress >= stallLimit) {
            outcome.end = LingerOutcome::End::Stalled;
            break;
        }
        // Once the peer has ended, its end stays readable: only the stop is waited on then.
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stallLimit - (now - lastProgress));
        const auto wait = std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(kQueueLook));
        if (poll(fds, peerEnded ? 1 : 2, static_cast<int>(wait.count()) + 1) > 0 && fds[0].revents != 0) {
            outcome.end = LingerOutcome::End::Stopped;
            break;
        }
    }
    resetOnClose(fd);
    return outcome;
}
