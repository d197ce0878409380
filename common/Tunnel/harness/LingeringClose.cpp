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
// How long a peer that has everything and the FIN, and has not ended its side, is given from
// then to send more: the shortest wait after which the tunnel's pump takes a local side that
// stays open for quiet once the gateway has ended.
constexpr auto kQuietAfterTheEnd = std::chrono::milliseconds(1000);

// When the peer took the FIN, as its last segment tells (its acknowledgement of it, unless it
// sent something since): `now` when the kernel does not tell.
Clock::time_point whenTheEndWasTaken(int fd, Clock::time_point now)
{
    const long long since = msSincePeersLastSegment(fd);
    return since < 0 ? now : now - std::chrono::milliseconds(since);
}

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
    // Once the peer has taken everything and the FIN: until when it may still send.
    bool tookTheEnd = false;
    Clock::time_point quietUntil;
    for (;;) {
        const bool wasEnded = peerEnded;
        if (!readWhatCame(fd, outcome, peerEnded))
            return outcome;
        const int queued = unacknowledgedBytes(fd);
        const auto now = Clock::now();
        std::chrono::milliseconds wait;
        if (queued == 0) {
            if (!tookTheEnd) {
                tookTheEnd = true;
                quietUntil = whenTheEndWasTaken(fd, now) + kQuietAfterTheEnd;
            }
            // A peer that ended its side, or that has spoken already, has nothing more to say
            // that would change the outcome.
            if (outcome.lateBytes > 0 || peerEnded || now >= quietUntil) {
                if (outcome.lateBytes > 0)
                    outcome.end = LingerOutcome::End::LateBytes;
                return outcome;
            }
            wait = std::chrono::duration_cast<std::chrono::milliseconds>(quietUntil - now);
        } else {
            if (peerEnded != wasEnded || queued < lastQueued)
                lastProgress = now;
            lastQueued = queued;
            if (now - lastProgress >= stallLimit) {
                outcome.end = LingerOutcome::End::Stalled;
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stallLimit - (now - lastProgress));
            wait = std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(kQueueLook));
        }
        // Once the peer has ended, its end stays readable: only the stop is waited on then.
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
        if (poll(fds, peerEnded ? 1 : 2, static_cast<int>(wait.count()) + 1) > 0 && fds[0].revents != 0) {
            outcome.end = LingerOutcome::End::Stopped;
            break;
        }
    }
    resetOnClose(fd);
    return outcome;
}
