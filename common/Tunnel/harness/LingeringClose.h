// How the harness lets a run's local TCP connection go once its tunnel has let it go: in
// order, as web servers close a connection whose peer may still be sending (a lingering
// close), or with a reset.
#pragma once

#include <chrono>
#include <cstdint>

struct LingerOutcome
{
    enum class End
    {
        Drained,    // the peer acknowledged everything queued for it and the FIN, then said nothing
        LateBytes,  // the same, but the peer sent bytes meanwhile, which reach nobody
        Reset,      // the peer reset the connection first
        Stalled,    // the peer took nothing for the whole limit with bytes or the FIN queued
        Stopped,    // a stop came first
    };
    End end = End::Drained;
    // Bytes the peer sent, read and dropped (any end).
    uint64_t lateBytes = 0;
    // The connection's error (End::Reset).
    int error = 0;
};

// Sends the FIN (unless it went already) and keeps the connection open until the peer has
// acknowledged what is queued for it and the FIN (SIOCOUTQ 0): a close with unread bytes would
// reset the connection and drop the queued tail. A peer that has not ended its side is then
// given a second from its taking of the FIN to send more, as the tunnel's pump gives a local
// side after the gateway's end: one that took its end late (a slow reader, one the machine held
// back) has as long as one that took it at once. What the peer sends meanwhile is read and
// dropped, as a server's lingering close does, and decides the outcome (LateBytes), not the
// close: a peer that still sends gets its whole answer. The limit counts from the peer's last
// progress (the queue shrank, or its end came): a slow reader that moves is served, one that
// takes nothing for `stallLimit` is cut, whatever it sends. The peer's reset and a stop
// (`stopFd` readable) end it at once. Its close is then a reset (SO_LINGER 0) after a stall or
// a stop, orderly otherwise. The caller closes `fd`.
LingerOutcome lingerBeforeClose(int fd, std::chrono::milliseconds stallLimit, int stopFd);
