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
        Drained,   // the peer acknowledged everything queued for it and the FIN
        Reset,     // the peer reset the connection first
        TimedOut,  // the limit passed with bytes or the FIN still unacknowledged
        Stopped,   // a stop came first
    };
    End end = End::Drained;
    // Bytes the peer still sent, read and dropped: they reach nobody.
    uint64_t lateBytes = 0;
    // The socket's error after End::Reset.
    int error = 0;
};

// Sends the FIN (unless it went already) and keeps the connection open until the peer has
// acknowledged what is queued for it and the FIN (TIOCOUTQ 0), reading and counting what it
// still sends; a close with unread bytes would reset the connection and drop the queued tail.
// At most `limit`: the peer's reset, the limit or a stop (`stopFd` readable) cuts it short,
// and the close is then a reset (the peer's own, or SO_LINGER 0). The caller closes `fd`.
LingerOutcome lingerBeforeClose(int fd, std::chrono::milliseconds limit, int stopFd);
