// The data pump between the opened server side and tunnel side of one pass. Its turns move
// bytes and record what each side did (PassRecord); decidePass (PassEnd.cpp) alone decides
// from that record how the pass goes on or ends, and passEndsOn and endPass alone act on the
// sockets as it answers.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "AutoMemory.h"
#include "ChannelControl.h"
#include "EventHandlerWrappers.h"
#include "IUErrorLog.h"
#include "PassEnd.h"
#include "SocketEnds.h"
#include "TunnelStallLimit.h"
#include "UException.h"
#include "UFormatter.h"
#include "UHashTable.h"
#include "UTunnel.h"
#include "str_helper.h"

namespace {

const char kSource[] = "/UTunnel";
const char kFunction[] = "UTunnel::RunObjectProc()";
const unsigned kMicrosPerMs = 1000;
const unsigned kMsPerSecond = 1000;
// Reads in a row from one side while it keeps data ready, before the other side's turn.
const unsigned kPumpBurst = 16;

using State = PassSide::State;

void DisableNagle(int handle)
{
    const int on = 1;
    if (setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        ULOG_AT(ulog::kWarning, kSource, kFunction, formatMessage("%1, %2", "failed to disable Nagle", errno));
}

void SetSendTimeout(int handle, unsigned ms)
{
    timeval timeout{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    if (setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0)
        ULOG_AT(ulog::kWarning, kSource, kFunction, formatMessage("%1, %2", "failed to set send timeout", errno));
}

// The close of the local connection becomes a reset: a byte stream that was cut must not end
// with the FIN of a complete one. A packet socket has no such end, and ignores it.
void ResetOnClose(int handle)
{
    if (handle >= 0 && !resetOnClose(handle))
        ULOG_AT(ulog::kWarning, kSource, kFunction, formatMessage("%1, %2", "failed to set reset on close", errno));
}

// The socket type of the descriptor (SOCK_STREAM, SOCK_SEQPACKET, ...), or 0 for a descriptor
// that is no socket (a pipe) or none at all.
int SocketType(int handle)
{
    int type = 0;
    socklen_t length = sizeof type;
    return handle >= 0 && getsockopt(handle, SOL_SOCKET, SO_TYPE, &type, &length) == 0 ? type : 0;
}

// Whether the server side is a byte stream. Anything that does not say otherwise (a pipe)
// counts as one; a packet socket (SOCK_SEQPACKET) does not.
bool IsByteStream(int handle)
{
    const int type = SocketType(handle);
    return type == 0 || type == SOCK_STREAM;
}

// Whether the descriptor reports a hang-up or an error now.
bool HungUp(int handle)
{
    pollfd look{handle, 0, 0};
    return handle >= 0 && ::poll(&look, 1, 0) > 0 && (look.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// The poll set of one turn; index -1 for a handle not waited on.
class PollSet
{
public:
    // Adds `handle` for `events`; answers its index, or -1 for a negative handle.
    int add(int handle, short events)
    {
        if (handle < 0)
            return -1;
        m_fds[m_count] = pollfd{handle, events, 0};
        return m_count++;
    }
    int count() const { return m_count; }
    pollfd* fds() { return m_fds; }
    // Ready for `events`, or gone (hung up, error, closed descriptor): a read then tells which.
    bool ready(int index, short events) const
    {
        return index >= 0 && (m_fds[index].revents & (events | POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

private:
    pollfd m_fds[6];
    int m_count = 0;
};

// Whether `from` has bytes (or news of its end) and `to` takes some, in one look at both
// descriptors. Bytes a layer above the socket keeps (a TLS record already read) are not
// seen here: the turn's own availability check finds them.
bool ReadyToMoveOn(IUChannel* from, IUChannel* to)
{
    pollfd fds[2] = {{from->getReadHandle(), POLLIN, 0}, {to->getWriteHandle(), POLLOUT, 0}};
    if (fds[0].fd < 0 || fds[1].fd < 0 || ::poll(fds, 2, 0) != 2)
        return false;
    return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && (fds[1].revents & POLLOUT) != 0;
}

void NoteEnded(PassSide& side, unsigned long long now)
{
    side.state = State::Ended;
    side.endedAtMs = now;
}

// A packet peer that closed: it takes nothing more, so nothing waits for it.
void NoteGone(PassSide& side)
{
    side.state = State::Gone;
    side.waitingSinceMs = 0;
}

void NoteFailed(PassSide& side, int error)
{
    side.state = State::Failed;
    side.error = error;
}

// The cause a failed local channel reports: its error, ECONNRESET for one that has none of
// its own (the read of its end leaves ESHUTDOWN), ETIMEDOUT for a write that its send limit
// cut (the peer took nothing for the stall limit).
int LocalCause(IUChannel* server)
{
    const int error = server->getLastErrorCode();
    if (error == EAGAIN || error == EWOULDBLOCK)
        return ETIMEDOUT;
    return error > 0 && error != ESHUTDOWN ? error : ECONNRESET;
}

}  // namespace

// One direction of the pump: its two sides and what it keeps from turn to turn.
struct UTunnel::PumpDirection
{
    IUChannel* from;
    IUChannel* to;
    PassSide& source;
    PassSide& destination;
    // Tunnel to server; else server to tunnel.
    bool fromTunnel;
    // The log texts of this direction.
    const char* notWritable;
    const char* notWritableInARow;
    const char* peerShutdown;
    // The source is to be read in this turn.
    bool hasData;
    // Turns in a row the destination was found not writable.
    unsigned writeWait;
    // This turn's wait found the destination writable.
    bool writeReady;
};

// What the two directions of one run share.
struct UTunnel::PumpRun
{
    char* data;
    // When bytes last came from the tunnel side (the heartbeat's clock).
    unsigned long long lastReceive;
    // The server side is a byte stream: a cut shows as a reset, and its peer's FIN may be a
    // half-close. Else a packet socket, whose peer ends only by closing or shutting down.
    bool serverIsStream;
    // What each side did: decidePass reads it.
    PassRecord record;
    // Bytes carried into the tunnel side since it last gave any.
    unsigned long long unanswered;
    // A TCP local connection: what is queued on its socket waits for the peer as much as
    // what the pump holds, and the queue shrinking is its progress.
    bool localQueueCounts;
    // Its queue at the last look, with what the pump wrote since (and its FIN).
    long long localQueueExpected;
};

void UTunnel::localSideFailed(PumpRun& run)
{
    // A packet peer has no reset: a failure is its departure, which ends its side; but one
    // that closed with packets of ours unread (ECONNRESET) lost them.
    const int cause = LocalCause(m_curServerChannel);
    if (!run.serverIsStream && cause != ETIMEDOUT && cause != ECONNRESET) {
        if (run.record.local.state == State::Open)
            run.record.local.endedAtMs = m_pClock->nowMs();
        NoteGone(run.record.local);
        return;
    }
    NoteFailed(run.record.local, cause);
}

// Always inlined: a worker cancelled inside a blocking channel call unwinds through this
// frame, and the address sanitizer's unwinding check cannot tell a left frame's guard zones
// from its own stack.
__attribute__((always_inline)) inline void UTunnel::transfer(PumpDirection& d, PumpRun& run)
{
    if (!d.hasData)
        return;
    // Nothing more comes from a side that ended, and nothing goes into one that failed.
    if (d.source.state != State::Open || d.destination.state == State::Failed) {
        d.hasData = false;
        return;
    }
    if (d.writeWait == 0) {
        if (d.to->isWritable() == 0) {
            ULOG_AT(ulog::kDetail, kSource, kFunction, d.notWritable);
            d.writeWait = 1;
            if (d.destination.waitingSinceMs == 0)
                d.destination.waitingSinceMs = m_pClock->nowMs();
            return;
        }
    } else if (d.writeReady) {
        if (d.writeWait > 1)
            ULOG_AT(ulog::kWarning, kSource, kFunction, formatMessage("%1, %2", d.notWritableInARow, d.writeWait));
        d.writeWait = 0;
    } else {
        ++d.writeWait;
        return;
    }
    if (d.fromTunnel) {
        moveBurst(d, run);
        return;
    }
    // The packets of one burst go into the tunnel together: one record and one send for
    // them all where the tunnel's TLS layer can hold them. A flush that fails is a failed
    // write, whatever the burst found before it.
    d.to->IOControl(CHANNEL_IOCTL_HOLD_WRITES, 1, 0);
    moveBurst(d, run);
    const int sent = d.to->IOControl(CHANNEL_IOCTL_HOLD_WRITES, 0, 0);
    if (sent < 0 && run.record.gateway.state != State::Failed)
        gatewayWriteFailed(run, sent);
}

void UTunnel::gatewayEnded(PumpRun& run)
{
    if (run.record.local.state == State::Open)
        run.record.unansweredAtGatewayEnd = run.unanswered;
}

bool UTunnel::giveToLocal(PumpRun& run, int length)
{
    PassRecord& record = run.record;
    // A packet peer that went away takes nothing: the gateway's bytes are dropped.
    if (record.local.state == State::Gone) {
        record.droppedBytes += static_cast<unsigned>(length);
        return true;
    }
    const int written = m_curServerChannel->Write(run.data, 0, length);
    if (written < 0) {
        ULOG_AT(ulog::kError, kSource, kFunction,
                formatMessage("%1, %2, %3", "<< ERROR!!! ServerChannel->Write return error", written,
                              m_curServerChannel->getLastErrorCode()));
        localSideFailed(run);
        // A packet peer that went did not take them.
        if (record.local.state == State::Gone)
            record.droppedBytes += static_cast<unsigned>(length);
        return false;
    }
    record.local.waitingSinceMs = 0;
    record.local.lastTookMs = m_pClock->nowMs();
    run.localQueueExpected += length;
    return true;
}

void UTunnel::gatewayWriteFailed(PumpRun& run, int result)
{
    ULOG_AT(ulog::kError, kSource, kFunction,
            formatMessage("%1, %2, %3", ">> ERROR!!! TunnelChannel->Write() return error", result,
                          m_curTunnelChannel->getLastErrorCode()));
    run.record.gatewayWriteFailed = true;
    if (run.record.gateway.state == State::Open)
        readGatewayAfterFailedWrite(run);
}

void UTunnel::readGatewayAfterFailedWrite(PumpRun& run)
{
    // A gateway that ends in order and closes with bytes of ours unread resets the connection
    // after its close notification, and a write fails before the pump has read that end. What
    // the tunnel side holds up to it goes to the local peer, and tells whether its stream was
    // whole. Its top may count itself closed after the failed write: its socket is looked at
    // too. The reads stop at the first that finds nothing (a reset connection gives nothing
    // more).
    IUChannel* tunnel = m_curTunnelChannel;
    PassRecord& record = run.record;
    while (!m_bRequestToStop) {
        pollfd socket{tunnel->getReadHandle(), POLLIN, 0};
        const bool pending = tunnel->isAvailable(0) > 0 || (socket.fd >= 0 && ::poll(&socket, 1, 0) > 0);
        if (!pending)
            break;
        const int got = tunnel->Read(run.data, kPumpBufferSize);
        if (got == CHANNEL_PEER_CLOSED) {
            ULOG_AT(ulog::kDetail, kSource, kFunction, "<< Remote peer shutdown");
            NoteEnded(record.gateway, m_pClock->nowMs());
            gatewayEnded(run);
            return;
        }
        if (got <= 0)
            break;
        record.gateway.lastGaveMs = m_pClock->nowMs();
        run.unanswered = 0;
        // As any write to the local peer, bounded by its send limit and cut by a stop.
        if (!giveToLocal(run, got))
            return;
    }
    if (!m_bRequestToStop)
        NoteFailed(record.gateway, 0);
}

__attribute__((always_inline)) inline void UTunnel::moveBurst(PumpDirection& d, PumpRun& run)
{
    PassRecord& record = run.record;
    for (unsigned burst = 1;; ++burst) {
        if (!d.fromTunnel) {
            m_pumpContext[kPumpCarriedBack] = -m_pumpContext[kPumpCarried];
            m_pumpContext[kPumpCarried] = 0;
        }
        const int got = d.from->Read(run.data, kPumpBufferSize);
        if (!d.fromTunnel)
            m_pumpContext[kPumpAfterServerRead] = 0;
        if (got > 0) {
            const unsigned long long now = m_pClock->nowMs();
            d.source.lastGaveMs = now;
            if (d.fromTunnel) {
                run.lastReceive = now;
                run.unanswered = 0;
            } else if (record.gateway.state == State::Ended) {
                record.lateBytes += static_cast<unsigned>(got);
            } else {
                run.unanswered += static_cast<unsigned>(got);
            }
            if (d.fromTunnel) {
                if (!giveToLocal(run, got))
                    return;
            } else {
                const int written = d.to->Write(run.data, 0, got);
                if (written < 0) {
                    gatewayWriteFailed(run, written);
                    return;
                }
                d.destination.waitingSinceMs = 0;
                d.destination.lastTookMs = m_pClock->nowMs();
            }
            // Read on while the source has more and the destination takes it, asked in one
            // look at both descriptors instead of a turn's wait and two checks.
            if (burst == kPumpBurst || m_bRequestToStop || !ReadyToMoveOn(d.from, d.to))
                return;
            continue;
        }
        // The source had nothing more: nothing waits for the destination now.
        d.destination.waitingSinceMs = 0;
        if (got == CHANNEL_PEER_CLOSED) {
            ULOG_AT(ulog::kDetail, kSource, kFunction, d.peerShutdown);
            NoteEnded(d.source, m_pClock->nowMs());
            if (d.fromTunnel)
                gatewayEnded(run);
            // A packet peer that closed (not only shut its sending side) has gone.
            if (!d.fromTunnel && !run.serverIsStream && HungUp(d.from->getReadHandle()))
                NoteGone(d.source);
            return;
        }
        if (d.fromTunnel) {
            // Not the gateway's orderly end: the local peer must not see the end of a
            // complete stream. Nothing yet is no end.
            if (got < 0) {
                ULOG_AT(ulog::kDetail, kSource, kFunction, "<< TunnelChannel->Read error\n");
                NoteFailed(record.gateway, 0);
            }
            return;
        }
        ULOG_AT(ulog::kDetail, kSource, kFunction, formatMessage("%1, %2", ">> ServerChannel->Read() return error", got));
        localSideFailed(run);
        return;
    }
}

void UTunnel::lookAtLocalQueue(PumpRun& run)
{
    // A peer that has stopped reading leaves what the pump gave it on its socket: whether that
    // fits the socket's buffers or not, it is cut when it takes nothing for the limit.
    PassSide& local = run.record.local;
    if (!run.localQueueCounts || local.state == State::Failed || local.state == State::Gone)
        return;
    // Only the pump's writes and its FIN fill the queue: one that was empty with nothing
    // written since still is, and needs no look.
    if (run.localQueueExpected == 0)
        return;
    const int queued = unacknowledgedBytes(m_curServerChannel->getWriteHandle());
    if (queued < 0)
        return;
    const unsigned long long now = m_pClock->nowMs();
    if (queued == 0) {
        local.waitingSinceMs = 0;
    } else if (local.waitingSinceMs == 0 || queued < run.localQueueExpected) {
        local.waitingSinceMs = now;
        local.lastTookMs = now;
    }
    run.localQueueExpected = queued;
}

bool UTunnel::gatewayResetAfterItsEnd(PumpRun& run)
{
    // Before the local side's end goes to it (a close notification of ours unread would
    // explain a reset too), a reset of the gateway's connection after its own orderly end
    // says that it closed with bytes of ours unread. Looked at once, without waiting: no
    // reset by then tells nothing. A tunnel side that is no TCP connection cannot tell.
    PassRecord& record = run.record;
    const int handle = m_curTunnelChannel->getReadHandle();
    if (record.gateway.state != State::Ended || record.local.endPassedOn || record.gatewayResetAfterItsEnd ||
        SocketType(handle) != SOCK_STREAM)
        return false;
    record.gatewayResetAfterItsEnd = takeSocketError(handle) != 0;
    return record.gatewayResetAfterItsEnd;
}

void UTunnel::passEndsOn(const PassVerdict& verdict, PumpRun& run)
{
    if (verdict.passGatewayEnd) {
        m_curServerChannel->shutdown(SHUT_WR);
        run.record.gateway.endPassedOn = true;
        ++run.localQueueExpected;  // the FIN waits on the queue for the peer as a byte does
    }
    if (verdict.passLocalEnd) {
        // Over TLS the client's close notification, then the FIN.
        m_curTunnelChannel->shutdown(SHUT_WR);
        run.record.local.endPassedOn = true;
    }
}

int UTunnel::endPass(const PassVerdict& verdict)
{
    switch (verdict.step) {
    case PassStep::EndInOrder:
        ULOG_AT(ulog::kDetail, kSource, kFunction, "Tunnels closed. Break the main loop");
        return 0;
    case PassStep::EndForReconnect:
        ULOG_AT(ulog::kDetail, kSource, kFunction, formatMessage("%1, %2", "the pass ends for a reconnection", verdict.why));
        return 0;
    case PassStep::EndFailed:
        if (verdict.resetLocal)
            ResetOnClose(m_curServerChannel->getWriteHandle());
        m_passEndError = verdict.cause;
        ULOG_AT(ulog::kError, kSource, kFunction,
                formatMessage("%1, %2, %3, %4", "the pass failed (why, cause, tunnel side's error)", verdict.why,
                              verdict.cause, m_curTunnelChannel->getLastErrorCode()));
        return -1;
    case PassStep::Stopped:
    case PassStep::GoOn:
        break;
    }
    return 0;
}

// Inlined into pump, as transfer is, for the same reason.
__attribute__((always_inline)) inline PassVerdict UTunnel::pumpTurns(PumpDirection& toServer, PumpDirection& toTunnel,
                                                                     PumpRun& run, unsigned heartbeatLimit)
{
    IUChannel* server = m_curServerChannel;
    IUChannel* tunnel = m_curTunnelChannel;
    PassRecord& record = run.record;
    const unsigned stallLimit = tunnelStallLimitMs();
    unsigned waitUs = 0;
    // Both sides' availability was read at the end of the last turn: a zero wait now would
    // only ask the same again.
    bool freshlyChecked = false;
    for (;;) {
        lookAtLocalQueue(run);
        record.stopped = m_bRequestToStop;
        PassVerdict verdict = decidePass(record, m_pClock->nowMs(), stallLimit);
        if (verdict.step == PassStep::EndInOrder && gatewayResetAfterItsEnd(run))
            verdict = decidePass(record, m_pClock->nowMs(), stallLimit);
        passEndsOn(verdict, run);
        if (verdict.step != PassStep::GoOn)
            return verdict;
        record.idle = false;

        int timeoutMs = waitUs ? static_cast<int>((waitUs + kMicrosPerMs - 1) / kMicrosPerMs) : kPumpIdleWaitMs;
        PollSet set;
        set.add(m_stopEvent, POLLIN);
        const int stopOnly = set.count();
        // Waits for the direction's source to have data, or for its destination to take
        // some; a side whose descriptor is gone (negative) has failed.
        auto waitFor = [&](const PumpDirection& d, int& readIndex, int& writeIndex) {
            readIndex = writeIndex = -1;
            PassSide& fromSide = d.source;
            PassSide& toSide = d.fromTunnel ? record.local : record.gateway;
            if (!d.hasData) {
                if (fromSide.state == State::Open && (readIndex = set.add(d.from->getReadHandle(), POLLIN)) < 0)
                    NoteFailed(fromSide, d.fromTunnel ? 0 : EBADF);
            } else if (d.writeWait == 0) {
                timeoutMs = 0;
            } else if ((writeIndex = set.add(d.to->getWriteHandle(), POLLOUT)) < 0) {
                NoteFailed(toSide, d.fromTunnel ? EBADF : 0);
            }
        };
        int serverRead, tunnelWrite, tunnelRead, serverWrite;
        waitFor(toTunnel, serverRead, tunnelWrite);
        waitFor(toServer, tunnelRead, serverWrite);
        // Whatever the turn waits for, a reset of the local connection (a byte stream that has
        // not been given its end) or the going of a packet peer that ended ends the wait: what
        // the local side still has for a gateway that takes nothing, or its end read already,
        // must not hide it.
        const bool watchLocal = serverRead < 0 && (run.serverIsStream ? record.local.state != State::Failed &&
                                                                            record.local.state != State::Gone &&
                                                                            !record.gateway.endPassedOn
                                                                      : record.local.state == State::Ended);
        const int serverWatch = watchLocal ? set.add(server->getReadHandle(), 0) : -1;
        if (record.local.state == State::Failed || record.gateway.state == State::Failed)
            continue;
        timeoutMs = static_cast<int>(std::min<unsigned>(static_cast<unsigned>(timeoutMs), verdict.recheckInMs));

        int ready = 1;
        const bool repeatsTheCheck = freshlyChecked && timeoutMs == 0;
        freshlyChecked = false;
        if (set.count() > stopOnly && !repeatsTheCheck) {
            ready = poll(set.fds(), static_cast<nfds_t>(set.count()), timeoutMs);
            if (ready < 0 && errno == EINTR)
                ready = 0;
            if (ready < 0)
                throw UException(-1, kSource, kFunction, __LINE__, "EXCEPTION - %s, %s", "select() error, result",
                                 static_cast<const char*>(SFormat("%d", ready)));
        }
        const unsigned long long now = m_pClock->nowMs();
        if (heartbeatLimit != 0 && record.gateway.state == State::Open && now - run.lastReceive > heartbeatLimit) {
            ULOG_AT(ulog::kError, kSource, "",
                    formatMessage("%1, %2, %3",
                                  "Heartbeat from server was not received. (timeout in msec, time passed in msec)",
                                  heartbeatLimit, static_cast<unsigned>(now - run.lastReceive)));
            NoteFailed(record.gateway, 0);
            continue;
        }
        if (ready == 0 && timeoutMs >= static_cast<int>(kMsPerSecond)) {
            const int answer = uEventHandlerIsOpenConnection(m_pEventHandler);
            if (answer == 0) {
                ULOG_AT(ulog::kError, kSource, kFunction,
                        formatMessage("%1, %2", "IsUpInternetConnection() result", answer));
                throw UException(-1, kSource, kFunction, __LINE__, "EXCEPTION - %s", "Internet connection lost");
            }
            record.idle = true;
        }
        if (m_bRequestToStop)
            continue;
        if (set.ready(serverWatch, 0)) {
            if (!run.serverIsStream) {
                // It went; with packets of ours unread, they were lost.
                if (connectionFailure(server->getReadHandle()) == ECONNRESET)
                    NoteFailed(record.local, ECONNRESET);
                else
                    NoteGone(record.local);
            } else {
                // Neither its FIN (no hang-up while our sending side is open) nor its bytes
                // raise this: only its failure. A reset after its FIN reads as EPIPE (as BSD
                // reports a reset in CLOSE_WAIT): it is the reset all the same.
                const int failure = connectionFailure(server->getReadHandle());
                const bool resetAfterItsEnd = failure == EPIPE && record.local.state == State::Ended;
                NoteFailed(record.local, failure != 0 && !resetAfterItsEnd ? failure : ECONNRESET);
            }
            continue;
        }
        if (set.ready(serverRead, POLLIN))
            toTunnel.hasData = true;
        if (set.ready(tunnelRead, POLLIN))
            toServer.hasData = true;
        toServer.writeReady = set.ready(serverWrite, POLLOUT);
        toTunnel.writeReady = set.ready(tunnelWrite, POLLOUT);

        transfer(toServer, run);
        if (m_bRequestToStop)
            continue;
        transfer(toTunnel, run);

        // Closing the turn.
        toServer.hasData = record.gateway.state == State::Open && tunnel->isAvailable(0) != 0;
        if (record.local.state == State::Open) {
            toTunnel.hasData = server->isAvailable(0) != 0;
            if (toTunnel.hasData) {
                waitUs = 0;
                freshlyChecked = true;
                continue;
            }
        }
        const int push = tunnel->OnPushEvent();
        if (push < 0) {
            ULOG_AT(ulog::kError, kSource, kFunction,
                    formatMessage("%1, %2, %3", ">> ERROR!!! m_curTunnelChannel->OnPushEvent() return error", push,
                                  tunnel->getLastErrorCode()));
            if (record.gateway.state == State::Open)
                NoteFailed(record.gateway, 0);
            continue;
        }
        waitUs = static_cast<unsigned>(push);
        toTunnel.hasData = false;
    }
}

int UTunnel::pump(bool& serverDown, bool& tunnelDown)
{
    IUChannel* server = m_curServerChannel;
    IUChannel* tunnel = m_curTunnelChannel;
    ULOG_AT(ulog::kDetail, kSource, kFunction, "use blocking sockets");
    DisableNagle(server->getWriteHandle());
    DisableNagle(tunnel->getWriteHandle());
    SetSendTimeout(tunnel->getWriteHandle(), kSendTimeoutMs);
    // A write into a local peer that takes nothing returns within the stall limit, as the
    // pump's own wait for it does.
    SetSendTimeout(server->getWriteHandle(), tunnelStallLimitMs());
    ULOG_AT(ulog::kDetail, kSource, kFunction, "let's pump data");

    UPropertyList properties;
    tunnel->getProperties(properties);
    const unsigned heartbeatLimit =
        strcmp(properties.getValue("TunnelTransportProto", ""), "UDP") == 0 ? m_heartbeatTimeout.load() : 0;
    AutoMemory buffer(kPumpBufferSize);
    PumpRun run{static_cast<char*>(buffer.m_pBuffer), m_pClock->nowMs(), IsByteStream(server->getReadHandle()), {}, 0,
                SocketType(server->getWriteHandle()) == SOCK_STREAM, 0};
    run.record.reconnect = m_bTryToReconnect != 0;
    PumpDirection toServer{tunnel, server, run.record.gateway, run.record.local, true,
                           "server is not writeable", "server was not writeable several times in a row\n",
                           "<< Remote peer shutdown",
                           tunnel->isAvailable(0) != 0, 0, false};
    PumpDirection toTunnel{server, tunnel, run.record.local, run.record.gateway, false,
                           "tunnel is not writeable", "tunnel was not writeable several times in a row",
                           ">> Local peer shutdown",
                           server->isAvailable(0) != 0, 0, false};
    ULOG_AT(ulog::kDetail, kSource, kFunction,
            formatMessage("%1, %2, %3, %4", "proxy buffer size (send, receive, maxSend)", kPumpBufferSize,
                          kPumpBufferSize, kPumpBufferSize));

    const PassVerdict verdict = pumpTurns(toServer, toTunnel, run, heartbeatLimit);
    serverDown = run.record.local.state != State::Open;
    tunnelDown = run.record.gateway.state != State::Open || verdict.step == PassStep::EndForReconnect;
    return endPass(verdict);
}
