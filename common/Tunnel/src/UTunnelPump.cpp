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
#include "PassEndTrace.h"
#include "SendQueueWatch.h"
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
// How often a queue that the gateway's end waits on is looked at: the kernel tells no one of
// the acknowledgements that shrink it.
const int kQueueLookMs = 20;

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

// Whether the server side is a byte stream. Anything that does not say otherwise (a pipe)
// counts as one; a packet socket (SOCK_SEQPACKET) does not.
bool IsByteStream(int handle)
{
    int type = 0;
    socklen_t length = sizeof type;
    return handle < 0 || getsockopt(handle, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type == SOCK_STREAM;
}

// What the descriptor reports now of `events`, and of a hang-up or an error, which poll always
// reports; none for no descriptor.
short EventsNow(int handle, short events)
{
    pollfd look{handle, events, 0};
    return handle >= 0 && ::poll(&look, 1, 0) > 0 ? look.revents : 0;
}

// Whether the descriptor reports a hang-up or an error now.
bool HungUp(int handle)
{
    return (EventsNow(handle, 0) & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Whether the descriptor has bytes (or news of its end) to read now.
bool Readable(int handle)
{
    return EventsNow(handle, POLLIN) != 0;
}

// The kernel's estimates of the round trip of the TCP connection `handle`, for the detail
// log; answers the receiving side's in milliseconds, rounded up (0: none). Our FIN's wait
// takes that one as evidence of the gateway's round trip (PassRecord::receiveRoundTripMs);
// the grace after the gateway's end follows the round trip that our FIN measures at the
// pass's end (passEndsOn, lookAtQueues).
unsigned long long NoteRoundTripEstimates(int handle)
{
    const RoundTripEstimates estimates = roundTripEstimates(handle);
    ULOG_AT(ulog::kDetail, kSource, kFunction,
            formatMessage("%1, %2, %3", "round trip of the tunnel side's connection (us, sending side, receiving side)",
                          estimates.sendingUs, estimates.receivingUs));
    return estimates.receivingUs > 0 ? (static_cast<unsigned long long>(estimates.receivingUs) + kMicrosPerMs - 1) / kMicrosPerMs
                                     : 0;
}

// Whether the peer's FIN has come on the connection `handle` (whatever was read of it since).
bool PeersFinCame(int handle)
{
    return (EventsNow(handle, POLLRDHUP) & POLLRDHUP) != 0;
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
    // Ready for `events` alone: not gone.
    bool readyOnlyFor(int index, short events) const
    {
        return index >= 0 && (m_fds[index].revents & events) != 0 &&
               (m_fds[index].revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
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

// What a write into a side that has no queue to look at tells of its progress: one that took
// something is its progress; one that took nothing leaves bytes waiting for it.
void NoteWrite(PassSide& side, bool tookSome, unsigned long long now)
{
    if (tookSome) {
        side.waitingSinceMs = 0;
        side.lastTookMs = now;
    } else if (side.waitingSinceMs == 0) {
        side.waitingSinceMs = now;
    }
}

// The cause a failed local channel reports: its error, ECONNRESET for one that has none of
// its own (the read of its end leaves ESHUTDOWN).
int LocalCause(IUChannel* server)
{
    const int error = server->getLastErrorCode();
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
    // Where its reads go.
    char* buffer;
    // The log texts of this direction.
    const char* notWritable;
    const char* notWritableInARow;
    const char* peerShutdown;
    // The source is to be read in this turn (toward the local side: or bytes are held).
    bool hasData;
    // Turns in a row the destination was found not writable.
    unsigned writeWait;
    // This turn's wait found the destination writable.
    bool writeReady;
    // This turn's burst goes into the destination held, to be sent when it ends (the
    // destination took CHANNEL_IOCTL_HOLD_WRITES; toward the tunnel only).
    bool heldBurst;
    // This turn's burst of a packet source, held, stopped at its length: more may wait, and
    // the turn need not look.
    bool stoppedAtLength;
};

// What the two directions of one run share.
struct UTunnel::PumpRun
{
    // The server side is a byte stream: a cut shows as a reset, and its peer's FIN may be a
    // half-close. Else a packet socket, whose peer ends only by closing or shutting down.
    bool serverIsStream;
    // What each side did: decidePass reads it.
    PassRecord record;
    // Bytes carried into the tunnel side since it last gave any.
    unsigned long long unanswered;
    // A TCP side's socket: what is queued on it waits for the peer as much as what the pump
    // holds, and only the peer's acknowledgement of some is its progress.
    SendQueueWatch localQueue;
    SendQueueWatch gatewayQueue;
    // The gateway's bytes that the local side has not taken yet, at the start of the
    // direction's buffer: from `heldAt`, `record.heldForLocal` of them.
    char* held;
    unsigned heldAt;
    // Reads of the local side whose write into the tunnel side failed.
    unsigned long long failedWrites = 0;
};

void UTunnel::localSideFailed(PumpRun& run, int cause)
{
    // A packet peer has no reset but the one of a close with packets of ours unread
    // (ECONNRESET), which lost them; any other failure is its departure, which ends its side.
    if (!run.serverIsStream && cause != ECONNRESET) {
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
    // Nothing more comes from a side that ended, and nothing goes into one that failed, nor
    // into a gateway side whose write failed; what the pump holds for the local side still
    // goes.
    const bool holds = d.fromTunnel && run.record.heldForLocal != 0;
    if ((d.source.state != State::Open && !holds) || d.destination.state == State::Failed ||
        (!d.fromTunnel && run.record.gatewayWriteFailed)) {
        d.hasData = false;
        return;
    }
    // After our FIN nothing more goes into the tunnel side: what the local side still sends
    // is only read (moveBurst counts it lost).
    if (!d.fromTunnel && run.record.ownFinSentMs != 0) {
        moveBurst(d, run);
        return;
    }
    SendQueueWatch& queue = d.fromTunnel ? run.localQueue : run.gatewayQueue;
    if (d.writeWait == 0) {
        if (d.to->isWritable() == 0) {
            ULOG_AT(ulog::kDetail, kSource, kFunction, d.notWritable);
            d.writeWait = 1;
            if (!queue.counts() && d.destination.waitingSinceMs == 0)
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
    d.heldBurst = d.to->IOControl(CHANNEL_IOCTL_HOLD_WRITES, 1, 0) == CHANNEL_OK;
    moveBurst(d, run);
    const int sent = d.to->IOControl(CHANNEL_IOCTL_HOLD_WRITES, 0, 0);
    if (sent < 0 && run.record.gateway.state != State::Failed)
        gatewayWriteFailed(run, sent);
}

void UTunnel::gatewayEnded(PumpRun& run)
{
    PassRecord& record = run.record;
    if (record.local.state == State::Open)
        record.unansweredAtGatewayEnd = run.unanswered;
    if (!record.gatewayIsTcp)
        return;
    const int handle = m_curTunnelChannel->getReadHandle();
    record.receiveRoundTripMs = NoteRoundTripEstimates(handle);
    // Our FIN, where one is to follow, waits on the path's round trip as it is now, which only
    // the gateway can tell.
    if (record.reconnect || record.local.endPassedOn)
        return;
    if (!probePeerAfterQuiet(handle, static_cast<int>(kGatewayProbeQuietMs / kMsPerSecond))) {
        ULOG_AT(ulog::kDetail, kSource, kFunction,
                formatMessage("%1, %2", "the tunnel side's connection refused a probe", errno));
        return;
    }
    record.probeAskedMs = m_pClock->nowMs();
    record.probeDueMs = record.probeAskedMs + kGatewayProbeQuietMs;
}

bool UTunnel::giveHeldToLocal(PumpRun& run)
{
    PassRecord& record = run.record;
    const int length = static_cast<int>(record.heldForLocal);
    // A packet peer that went away takes nothing: the gateway's bytes are dropped.
    if (record.local.state == State::Gone) {
        record.droppedBytes += record.heldForLocal;
        record.heldForLocal = 0;
        return true;
    }
    const int written = m_curServerChannel->Write(run.held, static_cast<int>(run.heldAt), length);
    if (written < 0) {
        ULOG_AT(ulog::kError, kSource, kFunction,
                formatMessage("%1, %2, %3", "<< ERROR!!! ServerChannel->Write return error", written,
                              m_curServerChannel->getLastErrorCode()));
        localSideFailed(run, LocalCause(m_curServerChannel));
        // A packet peer that went did not take them.
        if (record.local.state == State::Gone)
            record.droppedBytes += record.heldForLocal;
        record.heldForLocal = 0;
        return false;
    }
    const int taken = std::min(written, length);
    if (taken > 0)
        run.localQueue.filled();
    if (!run.localQueue.counts())
        NoteWrite(record.local, taken > 0, m_pClock->nowMs());
    run.heldAt += static_cast<unsigned>(taken);
    record.heldForLocal -= static_cast<unsigned>(taken);
    return record.heldForLocal == 0;
}

void UTunnel::gatewayWriteFailed(PumpRun& run, int result)
{
    // What it carried is lost. What the tunnel side still holds goes on to the local peer in
    // the turns that follow, and tells how its stream ended: a gateway that ends in order and
    // closes with bytes of ours unread resets the connection after its close notification,
    // and a write can fail before the pump has read that end.
    ULOG_AT(ulog::kError, kSource, kFunction,
            formatMessage("%1, %2, %3", ">> ERROR!!! TunnelChannel->Write() return error", result,
                          m_curTunnelChannel->getLastErrorCode()));
    run.record.gatewayWriteFailed = true;
}

void UTunnel::heldBack(PumpDirection& d, PumpRun& run)
{
    // The turns that follow wait until the local side takes more.
    if (run.record.heldForLocal == 0)
        return;
    ULOG_AT(ulog::kDetail, kSource, kFunction, d.notWritable);
    d.writeWait = 1;
}

__attribute__((always_inline)) inline void UTunnel::moveBurst(PumpDirection& d, PumpRun& run)
{
    PassRecord& record = run.record;
    for (unsigned burst = 1;; ++burst) {
        // The local side takes what the pump holds for it before anything more is read.
        if (d.fromTunnel && record.heldForLocal != 0 && !giveHeldToLocal(run)) {
            heldBack(d, run);
            return;
        }
        if (d.source.state != State::Open)
            return;
        if (!d.fromTunnel) {
            m_pumpContext[kPumpCarriedBack] = -m_pumpContext[kPumpCarried];
            m_pumpContext[kPumpCarried] = 0;
        }
        const int got = d.from->Read(d.buffer, kPumpBufferSize);
        if (!d.fromTunnel)
            m_pumpContext[kPumpAfterServerRead] = 0;
        if (got > 0) {
            const unsigned long long now = m_pClock->nowMs();
            if (d.fromTunnel)
                noteGatewayBytes(record, now, run.unanswered != 0);
            else
                d.source.lastGaveMs = now;
            if (d.fromTunnel) {
                run.unanswered = 0;
                run.heldAt = 0;
                record.heldForLocal = static_cast<unsigned>(got);
                if (!giveHeldToLocal(run)) {
                    heldBack(d, run);
                    return;
                }
            } else {
                if (record.gateway.state == State::Ended)
                    record.lateBytes += static_cast<unsigned>(got);
                else
                    run.unanswered += static_cast<unsigned>(got);
                if (record.ownFinSentMs != 0)
                    return;
                const int written = d.to->Write(d.buffer, 0, got);
                if (written < 0) {
                    ++run.failedWrites;
                    gatewayWriteFailed(run, written);
                    return;
                }
                run.gatewayQueue.filled();
                if (!run.gatewayQueue.counts())
                    NoteWrite(d.destination, true, now);
            }
            // Read on while the source has more and the destination takes it. Packets that the
            // destination holds need no look before each: the next read, which does not wait,
            // tells whether the source has more, and the destination's socket, found writable
            // for this turn, gets them a whole record at a time. Else one look at both
            // descriptors asks both, instead of a turn's wait and two checks.
            const bool readsOnUnlooked = d.heldBurst && !run.serverIsStream;
            if (burst == kPumpBurst || m_bRequestToStop) {
                d.stoppedAtLength = readsOnUnlooked;
                return;
            }
            if (!readsOnUnlooked && !ReadyToMoveOn(d.from, d.to))
                return;
            continue;
        }
        // The source had nothing more: nothing it gave waits for a destination that has no
        // queue to look at.
        const SendQueueWatch& queue = d.fromTunnel ? run.localQueue : run.gatewayQueue;
        if (!queue.counts() && record.heldForLocal == 0)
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
            // complete stream. Nothing yet is no end, but after a failed write it is the
            // last the gateway side gives.
            if (got < 0) {
                ULOG_AT(ulog::kDetail, kSource, kFunction, "<< TunnelChannel->Read error\n");
                NoteFailed(record.gateway, 0);
            } else if (record.gatewayWriteFailed) {
                record.gatewayGaveNothingMore = true;
            }
            return;
        }
        // A packet without bytes carries nothing; a byte stream that gives nothing where its
        // descriptor said it had something has failed.
        if (got == 0 && !run.serverIsStream)
            return;
        ULOG_AT(ulog::kDetail, kSource, kFunction, formatMessage("%1, %2", ">> ServerChannel->Read() return error", got));
        localSideFailed(run, LocalCause(m_curServerChannel));
        return;
    }
}

void UTunnel::lookAtQueues(PumpRun& run)
{
    // A TCP side's clock: only its acknowledgement of some of what waits for it restarts it;
    // a write into its socket's buffer, however much the buffer takes, does not.
    const unsigned long long now = m_pClock->nowMs();
    const auto look = [now](SendQueueWatch& queue, PassSide& side, SendQueueWatch::Look& found) {
        if (side.state == State::Failed || side.state == State::Gone || !queue.look(found))
            return false;
        if (found.took)
            side.lastTookMs = now;
        if (!found.waits)
            side.waitingSinceMs = 0;
        else if (found.took || side.waitingSinceMs == 0)
            side.waitingSinceMs = now;
        return true;
    };
    SendQueueWatch::Look found;
    look(run.localQueue, run.record.local, found);
    PassRecord& record = run.record;
    // Our FIN after the gateway's end waits in the queue until its TCP acknowledges it. A
    // reset empties the queue too: one that came since the connection was looked at is looked
    // for again, after the queue was found empty.
    if (!look(run.gatewayQueue, record.gateway, found) || !found.empty || record.ownFinSentMs == 0 ||
        record.ownFinAcknowledgedMs != 0)
        return;
    lookAtGatewayConnection(run);
    if (record.gatewayResetAfterItsEnd)
        return;
    record.ownFinAcknowledgedMs = std::max(now, record.ownFinSentMs);
    const unsigned long long roundTripMs = record.ownFinAcknowledgedMs - record.ownFinSentMs;
    ULOG_AT(ulog::kDetail, kSource, kFunction,
            formatMessage("%1, %2, %3", "grace after the tunnel side's orderly end (ms, round trip measured at its end in ms)",
                          gatewayCloseGraceMs(roundTripMs), roundTripMs));
}

void UTunnel::lookAtGatewayConnection(PumpRun& run)
{
    // After the gateway's orderly end and until the pass ends, a reset of its TCP connection
    // says that it closed with bytes of ours unread. Its FIN says nothing of that: a gateway
    // that shuts its sending side first sends it before that reset.
    PassRecord& record = run.record;
    if (record.gateway.state != State::Ended || !record.gatewayIsTcp || record.gatewayResetAfterItsEnd)
        return;
    const int handle = m_curTunnelChannel->getReadHandle();
    if (ownFinMayFollow(record))
        lookAtGatewaySegments(record, handle);
    record.gatewayResetAfterItsEnd = takeSocketError(handle) != 0;
}

bool UTunnel::ownFinMayFollow(const PassRecord& record)
{
    return record.gateway.state == State::Ended && record.gatewayIsTcp && !record.reconnect &&
           !record.local.endPassedOn && record.ownFinSentMs == 0;
}

void UTunnel::lookAtGatewaySegments(PassRecord& record, int handle)
{
    // The time first, then the FIN: a FIN found so came before that time was read, or at most
    // the moment between the two calls after it.
    GatewayConnectionLook look;
    look.atMs = m_pClock->nowMs();
    const long long since = msSincePeersLastSegment(handle);
    if (since >= 0 && static_cast<unsigned long long>(since) < look.atMs)
        look.lastSegmentMs = look.atMs - static_cast<unsigned long long>(since);
    look.finCame = PeersFinCame(handle);
    if (!noteGatewayConnectionLook(record, look))
        return;
    // Answered: every segment after this one is the gateway's own, which our FIN waits from.
    if (!stopProbingPeer(handle))
        ULOG_AT(ulog::kWarning, kSource, kFunction,
                formatMessage("%1, %2", "failed to stop the probes of the tunnel side's connection", errno));
}

void UTunnel::passEndsOn(const PassVerdict& verdict, PumpRun& run)
{
    if (verdict.sendOwnFin) {
        // The socket's own shutdown, beneath the layers: a close notification would be bytes
        // that a gateway which closed resets for. A connection that is gone already was reset.
        const int handle = m_curTunnelChannel->getWriteHandle();
        int failure = 0;
        run.gatewayQueue.queueOwnEnd([handle, &failure] { failure = ::shutdown(handle, SHUT_WR) == 0 ? 0 : errno; });
        PassRecord& record = run.record;
        record.ownFinSentMs = m_pClock->nowMs();
        const auto afterItsEnd = [&record](unsigned long long ms) {
            return ms != 0 ? static_cast<long long>(ms) - static_cast<long long>(record.gateway.endedAtMs) : -1LL;
        };
        const long long probeRoundTrip =
            record.probeAnsweredMs != 0
                ? static_cast<long long>(record.probeAnsweredMs) - static_cast<long long>(record.probeDueMs)
                : -1LL;
        ULOG_AT(ulog::kDetail, kSource, kFunction,
                formatMessage("%1, %2, %3, %4",
                              "our FIN after the tunnel side's end (ms after it; its FIN and its last segment of its "
                              "own in ms after it, -1 for none)",
                              afterItsEnd(record.ownFinSentMs), afterItsEnd(record.gatewayFinMs),
                              afterItsEnd(record.gatewayLastSegmentMs)));
        ULOG_AT(ulog::kDetail, kSource, kFunction,
                formatMessage("%1, %2, %3, %4",
                              "what our FIN waited on (the probe's round trip in ms or -1 unanswered, the receive "
                              "side's round trip in ms or 0 none, the longest gap in its last answer in ms)",
                              probeRoundTrip, record.receiveRoundTripMs, record.answerGapMs));
        if (failure != 0) {
            ULOG_AT(ulog::kDetail, kSource, kFunction,
                    formatMessage("%1, %2", "the tunnel side's connection was gone for our end", failure));
            record.gatewayResetAfterItsEnd = true;
        }
    }
    if (verdict.passGatewayEnd) {
        m_curServerChannel->shutdown(SHUT_WR);
        run.record.gateway.endPassedOn = true;
        run.localQueue.filled();  // the FIN waits on the queue for the peer as a byte does
    }
    if (verdict.passLocalEnd) {
        // Over TLS the client's close notification, then the FIN: our own end, which the
        // gateway need not take for the run to be whole.
        run.gatewayQueue.queueOwnEnd([this] { m_curTunnelChannel->shutdown(SHUT_WR); });
        run.record.local.endPassedOn = true;
    }
}

void UTunnel::noteReconnectionLoss(const PassVerdict& verdict, const PumpRun& run)
{
    unsigned long long dropped = 0;
    m_curTunnelChannel->IOControl(CHANNEL_IOCTL_TAKE_DROPPED_WRITES, reinterpret_cast<intptr_t>(&dropped), 0);
    if (verdict.step != PassStep::EndForReconnect)
        return;
    m_reconnectionLoss.lostReads = run.failedWrites + dropped;
    m_reconnectionLoss.unacknowledgedBytes =
        run.gatewayQueue.counts() ? unacknowledgedBytes(m_curTunnelChannel->getWriteHandle()) : -1;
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
                                                                     PumpRun& run)
{
    IUChannel* server = m_curServerChannel;
    IUChannel* tunnel = m_curTunnelChannel;
    PassRecord& record = run.record;
    const unsigned stallLimit = tunnelStallLimitMs();
    unsigned waitUs = 0;
    // Both sides' availability is known from the end of the last turn (asked, or told by the
    // burst's reads): a zero wait now would only ask the same again.
    bool freshlyChecked = false;
    // When the waits in a row that found nothing began (0: the last turn found or had
    // something to do): a second of them is the local side's quiet, however they fell.
    unsigned long long quietSinceMs = 0;
    for (;;) {
        lookAtGatewayConnection(run);
        lookAtQueues(run);
        record.stopped = m_bRequestToStop;
        const unsigned long long decidedAt = m_pClock->nowMs();
        const PassVerdict verdict = decidePass(record, decidedAt, stallLimit);
        if (verdict.why == kPassHeartbeatMissed) {
            const unsigned long long since = std::max(record.gateway.lastGaveMs, record.startedAtMs);
            ULOG_AT(ulog::kError, kSource, "",
                    formatMessage("%1, %2, %3",
                                  "Heartbeat from server was not received. (timeout in msec, time passed in msec)",
                                  record.heartbeatLimitMs, static_cast<unsigned>(decidedAt - since)));
        }
        passEndsOn(verdict, run);
        if (verdict.step != PassStep::GoOn)
            return verdict;
        // Our end may have finished a handshake the gateway asked for and kept what it sent
        // meanwhile, of which its socket tells nothing.
        if (verdict.passLocalEnd && record.gateway.state == State::Open)
            toServer.hasData = toServer.hasData || tunnel->isAvailable(0) > 0;
        const bool wasIdle = record.idle;
        record.idle = false;

        // A push time the layers ask for (a timer, a record under way) shortens the idle wait.
        int timeoutMs = static_cast<int>(kPumpIdleWaitMs);
        if (waitUs != 0)
            timeoutMs = static_cast<int>(std::min<unsigned>((waitUs + kMicrosPerMs - 1) / kMicrosPerMs, kPumpIdleWaitMs));
        PollSet set;
        set.add(m_stopEvent, POLLIN);
        const int stopOnly = set.count();
        // Waits for the direction's source to have data, or for its destination to take
        // some; a side whose descriptor is gone (negative) has failed. Nothing of the local
        // side is read once a write into the gateway failed.
        auto waitFor = [&](const PumpDirection& d, int& readIndex, int& writeIndex) {
            readIndex = writeIndex = -1;
            PassSide& fromSide = d.source;
            PassSide& toSide = d.fromTunnel ? record.local : record.gateway;
            if (!d.hasData) {
                if (fromSide.state == State::Open && (d.fromTunnel || !record.gatewayWriteFailed) &&
                    (readIndex = set.add(d.from->getReadHandle(), POLLIN)) < 0)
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
        // After the gateway's orderly end, a reset of its connection ends the wait (looked at
        // again at the top of the turn), and so does its FIN while it has not come, which our
        // FIN waits from; once our end has gone to it, its hang-up would never stop ringing,
        // and the queue's looks find a reset instead.
        // (With reconnection on, the pass ends at the gateway's end before any wait.)
        const int gatewayWatch =
            ownFinMayFollow(record) ? set.add(tunnel->getReadHandle(), record.gatewayFinMs == 0 ? POLLRDHUP : 0) : -1;
        if (record.local.state == State::Failed || record.gateway.state == State::Failed)
            continue;
        timeoutMs = static_cast<int>(std::min<unsigned>(static_cast<unsigned>(timeoutMs), verdict.recheckInMs));
        const bool finUnacknowledged = record.ownFinSentMs != 0 && record.ownFinAcknowledgedMs == 0;
        if (record.gateway.state == State::Ended && (record.gateway.waitingSinceMs != 0 || finUnacknowledged))
            timeoutMs = std::min(timeoutMs, kQueueLookMs);

        int ready = 1;
        const bool repeatsTheCheck = freshlyChecked && timeoutMs == 0;
        freshlyChecked = false;
        // A turn that waits for nothing has work already: no quiet begins (and no clock is read).
        if (quietSinceMs == 0 && timeoutMs > 0)
            quietSinceMs = m_pClock->nowMs();
        if (set.count() > stopOnly && !repeatsTheCheck) {
            ready = poll(set.fds(), static_cast<nfds_t>(set.count()), timeoutMs);
            if (ready < 0 && errno == EINTR)
                ready = 0;
            if (ready < 0)
                throw UException(-1, kSource, kFunction, __LINE__, "EXCEPTION - %s, %s", "select() error, result",
                                 static_cast<const char*>(SFormat("%d", ready)));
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
        // A shorter wait that found nothing either keeps the quiet found before it (the looks
        // for the probe's answer after the gateway's end are such waits), and so does one that
        // ends a second of such waits in a row (the wait for the probe, which a segment of the
        // gateway's that had come already put off, is shorter than a second).
        if (ready == 0 && (wasIdle || (timeoutMs > 0 && m_pClock->nowMs() - quietSinceMs >= kMsPerSecond)))
            record.idle = true;
        // The gateway's FIN alone (looked at the top of the next turn) is nothing to do for the
        // local side: the quiet that the wait was finding goes on.
        if (ready == 1 && set.readyOnlyFor(gatewayWatch, POLLRDHUP)) {
            record.idle = wasIdle;
            continue;
        }
        // A wait that found something, or none at all (the turn had work already), ends them.
        if (ready != 0 || timeoutMs == 0)
            quietSinceMs = 0;
        if (m_bRequestToStop)
            continue;
        if (set.ready(serverWatch, 0)) {
            if (!run.serverIsStream) {
                // It went; with packets of ours unread, they were lost.
                localSideFailed(run, connectionFailure(server->getReadHandle()));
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

        // Closing the turn. After a failed write the top of the tunnel side may count itself
        // closed: its socket is asked too, and a read that then finds nothing is its last.
        toServer.hasData = record.heldForLocal != 0 ||
                           (record.gateway.state == State::Open &&
                            (record.gatewayWriteFailed ? tunnel->isAvailable(0) > 0 || Readable(tunnel->getReadHandle())
                                                       : tunnel->isAvailable(0) != 0));
        if (record.gatewayWriteFailed && record.gateway.state == State::Open && !toServer.hasData)
            record.gatewayGaveNothingMore = true;
        const bool mayHoldMore = toTunnel.stoppedAtLength;
        toTunnel.stoppedAtLength = false;
        if (record.local.state == State::Open && !record.gatewayWriteFailed) {
            toTunnel.hasData = mayHoldMore || server->isAvailable(0) != 0;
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
    // A local peer that takes nothing must not hold the pump in a write: it takes what fits,
    // and the rest waits in the pump, where the local side's limit bounds it.
    server->IOControl(CHANNEL_IOCTL_PARTIAL_WRITES, 1, 0);
    server->IOControl(CHANNEL_IOCTL_READS_WITHOUT_WAITING, 1, 0);
    ULOG_AT(ulog::kDetail, kSource, kFunction, "let's pump data");

    UPropertyList properties;
    tunnel->getProperties(properties);
    AutoMemory buffers(2 * kPumpBufferSize);
    char* const toTunnelBuffer = static_cast<char*>(buffers.m_pBuffer);
    char* const toServerBuffer = toTunnelBuffer + kPumpBufferSize;
    PumpRun run{IsByteStream(server->getReadHandle()), {}, 0, {}, {}, toServerBuffer, 0};
    run.record.startedAtMs = m_pClock->nowMs();
    run.record.reconnect = m_bTryToReconnect != 0;
    run.record.heartbeatLimitMs =
        strcmp(properties.getValue("TunnelTransportProto", ""), "UDP") == 0 ? m_heartbeatTimeout.load() : 0;
    run.localQueue.watch(server->getWriteHandle());
    run.gatewayQueue.watch(tunnel->getWriteHandle());
    run.record.gatewayIsTcp = run.gatewayQueue.counts();
    PumpDirection toServer{tunnel, server, run.record.gateway, run.record.local, true, toServerBuffer,
                           "server is not writeable", "server was not writeable several times in a row\n",
                           "<< Remote peer shutdown",
                           tunnel->isAvailable(0) != 0, 0, false, false, false};
    PumpDirection toTunnel{server, tunnel, run.record.local, run.record.gateway, false, toTunnelBuffer,
                           "tunnel is not writeable", "tunnel was not writeable several times in a row",
                           ">> Local peer shutdown",
                           server->isAvailable(0) != 0, 0, false, false, false};
    ULOG_AT(ulog::kDetail, kSource, kFunction,
            formatMessage("%1, %2, %3, %4", "proxy buffer size (send, receive, maxSend)", kPumpBufferSize,
                          kPumpBufferSize, kPumpBufferSize));

    const PassVerdict verdict = pumpTurns(toServer, toTunnel, run);
    ULOG_AT(ulog::kDetail, kSource, kFunction,
            describePassEnd(run.record, m_pClock->nowMs(), server->getReadHandle(), tunnel->getReadHandle(),
                            tunnel->isAvailable(0) > 0));
    server->IOControl(CHANNEL_IOCTL_PARTIAL_WRITES, 0, 0);
    server->IOControl(CHANNEL_IOCTL_READS_WITHOUT_WAITING, 0, 0);
    serverDown = run.record.local.state != State::Open;
    tunnelDown = run.record.gateway.state != State::Open || verdict.step == PassStep::EndForReconnect;
    noteReconnectionLoss(verdict, run);
    return endPass(verdict);
}
