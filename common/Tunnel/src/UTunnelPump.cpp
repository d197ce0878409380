// The data pump between the opened server side and tunnel side of one pass.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "AutoMemory.h"
#include "ChannelControl.h"
#include "EventHandlerWrappers.h"
#include "IUErrorLog.h"
#include "UException.h"
#include "UFormatter.h"
#include "UHashTable.h"
#include "SocketEnds.h"
#include "USSLChannel.h"
#include "UTunnel.h"
#include "str_helper.h"

namespace {

const char kSource[] = "/UTunnel";
const char kFunction[] = "UTunnel::RunObjectProc()";
const unsigned kMicrosPerMs = 1000;
const unsigned kMsPerSecond = 1000;
// Reads in a row from one side while it keeps data ready, before the other side's turn.
const unsigned kPumpBurst = 16;
// After the local side's end went on to the gateway: how long the gateway may stay silent
// before the pass gives up on it, as long as the TLS layer waits for a record. A half-close
// cannot be told from a close, so the gateway may still be answering: every byte it sends
// starts the wait again.
const unsigned kTunnelEndWaitMs = USSLChannel::kReceiveTimeoutSeconds * kMsPerSecond;
// How often the gateway's connection is looked at while its end is awaited: the kernel tells
// nobody when the gateway's acknowledgements empty the send queue.
const int kGatewayEndLookMs = 20;

void DisableNagle(int handle)
{
    const int on = 1;
    if (setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        ULOG_AT(ulog::kWarning, kSource, kFunction, formatMessage("%1, %2", "failed to disable Nagle", errno));
}

void SetSendTimeout(int handle, int ms)
{
    timeval timeout{ms / 1000, (ms % 1000) * 1000};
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

// Whether the socket is a byte stream. Anything that does not say otherwise (a pipe) counts
// as one; a packet socket (SOCK_SEQPACKET) does not.
bool IsByteStream(int handle)
{
    int type = SOCK_STREAM;
    socklen_t length = sizeof type;
    if (handle >= 0 && getsockopt(handle, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
        return true;
    return type == SOCK_STREAM;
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

}  // namespace

// One direction of the pump: its two sides and what it keeps from turn to turn.
struct UTunnel::PumpDirection
{
    IUChannel* from;
    IUChannel* to;
    bool& fromDown;
    bool& toDown;
    // Tunnel to server; else server to tunnel.
    bool fromTunnel;
    // The log texts of this direction.
    const char* notWritable;
    const char* notWritableInARow;
    const char* writeFailed;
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
    // Once the server side's end went on to the tunnel side: since when the tunnel side has
    // been silent (0 before that end). It must end within kTunnelEndWaitMs of it. Whatever it
    // sends, and anything it has that the server side is still to take, starts the wait
    // again; but for a packet peer that went away.
    unsigned long long endWaitFrom;
    // A packet peer that went away: what the tunnel side still sends is dropped.
    bool serverGone;
    // The tunnel side's orderly end was read (and passed on).
    bool tunnelEnded;
    // Bytes of the server side carried after that: a gateway that only half-closed takes
    // them, one that closed answers them with a reset.
    unsigned long long sentAfterTunnelEnd;
    // The tunnel side's connection was found reset, or gone, as the server side's end was
    // passed on after such bytes.
    bool lateBytesCut;
};

// Always inlined: a worker cancelled inside a blocking channel call unwinds through this
// frame, and the address sanitizer's unwinding check cannot tell a left frame's guard zones
// from its own stack.
__attribute__((always_inline)) inline bool UTunnel::transfer(PumpDirection& d, PumpRun& run)
{
    if (!d.hasData)
        return true;
    if (d.writeWait == 0) {
        if (d.to->isWritable() == 0) {
            ULOG_AT(ulog::kDetail, kSource, kFunction, d.notWritable);
            d.writeWait = 1;
            return true;
        }
    } else if (d.writeReady) {
        if (d.writeWait > 1)
            ULOG_AT(ulog::kWarning, kSource, kFunction, formatMessage("%1, %2", d.notWritableInARow, d.writeWait));
        d.writeWait = 0;
    } else {
        ++d.writeWait;
        return true;
    }
    if (d.fromTunnel)
        return moveBurst(d, run);
    // The packets of one burst go into the tunnel together: one record and one send for
    // them all where the tunnel's TLS layer can hold them. A flush that fails is a failed
    // write, whatever the burst found before it.
    d.to->IOControl(CHANNEL_IOCTL_HOLD_WRITES, 1, 0);
    const bool goOn = moveBurst(d, run);
    const int sent = d.to->IOControl(CHANNEL_IOCTL_HOLD_WRITES, 0, 0);
    if (sent >= 0)
        return goOn;
    return destinationFailed(d, run, sent);
}

bool UTunnel::destinationFailed(PumpDirection& d, PumpRun& run, int result)
{
    ULOG_AT(ulog::kError, kSource, kFunction, formatMessage("%1, %2, %3", d.writeFailed, result, d.to->getLastErrorCode()));
    const bool wasUp = !d.toDown;
    d.toDown = true;
    if (d.fromTunnel)
        return serverSideFailed(d.to, d.from, run);
    // Into a tunnel side whose orderly end was read already: what was read for it is lost.
    if (!wasUp)
        lostAfterTunnelEnd(run);
    return endAfterFailedWrite(d.from, d.to, run);
}

bool UTunnel::endAfterFailedWrite(IUChannel* server, IUChannel* tunnel, PumpRun& run)
{
    // A gateway that ends in order and closes with bytes of ours unread resets the connection
    // after its close notification, and a write fails before the pump has read that end. What
    // the tunnel side still holds up to its end goes to the local peer, and the end decides.
    // Its top may count itself closed after the failed write: its socket is looked at too.
    // However much the end is queued behind, the reads stop with it (a reset connection gives
    // nothing more).
    while (!m_bRequestToStop) {
        pollfd socket{tunnel->getReadHandle(), POLLIN, 0};
        const bool pending = tunnel->isAvailable(0) > 0 || (socket.fd >= 0 && ::poll(&socket, 1, 0) > 0);
        if (!pending)
            break;
        const int got = tunnel->Read(run.data, kPumpBufferSize);
        if (got == CHANNEL_PEER_CLOSED) {
            ULOG_AT(ulog::kDetail, kSource, kFunction, "<< Remote peer shutdown");
            if (m_bTryToReconnect == 0)
                server->shutdown(SHUT_WR);
            return false;
        }
        if (got < 0 || (got > 0 && !writeWhenWritable(server, run.data, got)))
            break;
    }
    return m_bRequestToStop ? false : tunnelBroke(server, tunnel);
}

bool UTunnel::writeWhenWritable(IUChannel* to, const char* data, int length)
{
    // As the pump waits for a slow local reader: on its socket, and on a stop.
    pollfd fds[2] = {{to->getWriteHandle(), POLLOUT, 0}, {m_stopEvent, POLLIN, 0}};
    while (!m_bRequestToStop && fds[0].fd >= 0) {
        const int ready = ::poll(fds, m_stopEvent >= 0 ? 2 : 1, static_cast<int>(kPumpIdleWaitMs));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0 && fds[0].revents != 0)
            return !m_bRequestToStop && to->Write(data, 0, length) >= 0;
    }
    return false;
}

bool UTunnel::tunnelBroke(IUChannel* server, IUChannel* tunnel)
{
    // A reconnecting tunnel (a PPP stack, whose packets survive it) keeps the local peer.
    if (m_bTryToReconnect != 0)
        return false;
    ResetOnClose(server->getWriteHandle());
    const int error = tunnel->getLastErrorCode();
    throw UException(-1, kSource, kFunction, __LINE__, "EXCEPTION - %s, %s, %s",
                     "the tunnel side ended without an orderly close (error, text)",
                     static_cast<const char*>(SFormat("%d", error)),
                     static_cast<const char*>(tunnel->getLastErrorText()));
}

bool UTunnel::serverSideFailed(IUChannel* server, IUChannel* tunnel, PumpRun& run)
{
    if (!run.serverIsStream) {
        // A packet peer has no reset: a failure is its departure, which ends its side as its
        // end does.
        serverSideEnded(tunnel, run);
        run.serverGone = true;
        return true;
    }
    // A reset or an error: what the tunnel side had for it never arrived. The tunnel side is
    // closed without its orderly end; the gateway sees the cut.
    const int error = server->getLastErrorCode();
    // The read of its end leaves ESHUTDOWN; a reset seen after that has no code of its own.
    m_passEndError = error != 0 && error != -1 && error != ESHUTDOWN ? error : ECONNRESET;
    ResetOnClose(server->getWriteHandle());
    throw UException(-1, kSource, kFunction, __LINE__, "EXCEPTION - %s, %s, %s",
                     "the local side failed (error, text)", static_cast<const char*>(SFormat("%d", error)),
                     static_cast<const char*>(server->getLastErrorText()));
}

void UTunnel::serverSideEnded(IUChannel* tunnel, PumpRun& run)
{
    if (run.endWaitFrom != 0)
        return;
    run.endWaitFrom = m_pClock->nowMs();
    // The close notification written on the way takes a reset's error off the socket: after
    // bytes carried past the gateway's end, the error is looked at first, and a reset that
    // comes in between leaves the shutdown without a connection.
    const bool lateBytes = run.sentAfterTunnelEnd != 0;
    if (lateBytes && takeSocketError(tunnel->getReadHandle()) != 0)
        run.lateBytesCut = true;
    if (tunnel->shutdown(SHUT_WR) < 0 && lateBytes)
        run.lateBytesCut = true;
}

void UTunnel::tunnelSideSilent(IUChannel* server, IUChannel* tunnel)
{
    // The gateway neither answered the server side's end nor ended: whatever it still owes
    // will not come. A half-closed local peer waits for it, and must not take the end for a
    // complete answer.
    m_passEndError = ETIMEDOUT;
    ResetOnClose(server->getWriteHandle());
    throw UException(-1, kSource, kFunction, __LINE__, "EXCEPTION - %s, %s, %s",
                     "the tunnel side neither answered nor ended after the local side's end (ms, error)",
                     static_cast<const char*>(SFormat("%u", kTunnelEndWaitMs)),
                     static_cast<const char*>(SFormat("%d", tunnel->getLastErrorCode())));
}

void UTunnel::settleLateBytes(IUChannel* tunnel, PumpRun& run)
{
    // Only the gateway's TCP connection can tell: a gateway that closed after its close
    // notification answers what came after it with a reset; one that only half-closed (TLS
    // 1.3 allows it) reads on. Nothing else can tell: those bytes count as lost.
    const int handle = tunnel->getReadHandle();
    if (run.lateBytesCut || handle < 0 || !IsByteStream(handle) || takeSocketError(handle) != 0)
        lostAfterTunnelEnd(run);
    // The local side goes on (the pass ended at an idle wait): what it sends from now on is
    // its host's to count.
    if (run.endWaitFrom == 0)
        return;
    switch (awaitGatewayEnd(handle, run)) {
    case GatewayEnd::Taken:
        ULOG_AT(ulog::kDetail, kSource, kFunction,
                formatMessage("%1, %2", "the tunnel side took what the local side sent after its orderly end (bytes)",
                              static_cast<const char*>(SFormat("%llu", run.sentAfterTunnelEnd))));
        return;
    case GatewayEnd::Lost:
        lostAfterTunnelEnd(run);
    case GatewayEnd::Silent:
        // Its end was complete, and went on as such: only the result tells.
        m_passEndError = ETIMEDOUT;
        throw UException(-1, kSource, kFunction, __LINE__, "EXCEPTION - %s, %s",
                         "the tunnel side did not end after the local side's end and its late bytes (ms)",
                         static_cast<const char*>(SFormat("%u", kTunnelEndWaitMs)));
    case GatewayEnd::Stopped:
        return;
    }
}

UTunnel::GatewayEnd UTunnel::awaitGatewayEnd(int handle, const PumpRun& run)
{
    // Both directions have ended: the gateway closes once it has read our end. A TCP stack
    // that closes with bytes unread sends a reset instead of its FIN, and one that closed
    // before they came answers them with a reset. A FIN that came before them (a gateway that
    // shut its sending side with its notification) tells nothing: only their acknowledgement,
    // which a closed socket never gives, does.
    pollfd fds[2] = {{m_stopEvent, POLLIN, 0}, {handle, POLLRDHUP, 0}};
    bool ended = false;
    while (!m_bRequestToStop) {
        if (takeSocketError(handle) != 0)
            return GatewayEnd::Lost;
        if (ended && sendQueueDrained(handle))
            return GatewayEnd::Taken;
        const unsigned long long waited = m_pClock->nowMs() - run.endWaitFrom;
        if (waited >= kTunnelEndWaitMs)
            return GatewayEnd::Silent;
        // Once the gateway's end is in, it stays raised: only the stop is waited on then.
        const int wait = static_cast<int>(std::min<unsigned long long>(kGatewayEndLookMs, kTunnelEndWaitMs - waited));
        const int ready = ::poll(fds, ended ? 1 : 2, wait);
        if (ready < 0 && errno != EINTR)
            return GatewayEnd::Lost;
        ended = ended || (ready > 0 && fds[1].revents != 0);
    }
    return GatewayEnd::Stopped;
}

void UTunnel::lostAfterTunnelEnd(PumpRun& run)
{
    // The local connection already has its FIN after the gateway's whole stream: only the
    // result tells that the local peer's late bytes went nowhere.
    throw UException(-1, kSource, kFunction, __LINE__, "EXCEPTION - %s, %s",
                     "bytes the local side sent after the tunnel side's orderly end did not reach it (bytes)",
                     static_cast<const char*>(SFormat("%llu", run.sentAfterTunnelEnd)));
}

__attribute__((always_inline)) inline bool UTunnel::moveBurst(PumpDirection& d, PumpRun& run)
{
    for (unsigned burst = 1;; ++burst) {
        if (!d.fromTunnel) {
            m_pumpContext[kPumpCarriedBack] = -m_pumpContext[kPumpCarried];
            m_pumpContext[kPumpCarried] = 0;
        }
        const int got = d.from->Read(run.data, kPumpBufferSize);
        if (!d.fromTunnel)
            m_pumpContext[kPumpAfterServerRead] = 0;
        if (got > 0) {
            if (d.fromTunnel) {
                run.lastReceive = m_pClock->nowMs();
                // Nobody is left to take it.
                if (run.serverGone)
                    return true;
                if (run.endWaitFrom != 0)
                    run.endWaitFrom = run.lastReceive;
            } else if (run.tunnelEnded) {
                run.sentAfterTunnelEnd += static_cast<unsigned>(got);
            }
            const int written = d.to->Write(run.data, 0, got);
            if (written < 0)
                return destinationFailed(d, run, written);
            // Read on while the source has more and the destination takes it, asked in one
            // look at both descriptors instead of a turn's wait and two checks.
            if (burst == kPumpBurst || m_bRequestToStop || !ReadyToMoveOn(d.from, d.to))
                return true;
            continue;
        }
        if (got == CHANNEL_PEER_CLOSED) {
            d.fromDown = true;
            ULOG_AT(ulog::kDetail, kSource, kFunction, d.peerShutdown);
            if (d.fromTunnel) {
                // A tunnel that is to reconnect keeps the local peer's sending direction
                // open, and the pass ends at once: nothing sent into a tunnel that has gone
                // arrives, and the reconnection must not wait for a quiet moment that busy
                // traffic never leaves.
                if (m_bTryToReconnect != 0)
                    return false;
                d.to->shutdown(SHUT_WR);
                run.tunnelEnded = true;
                return true;
            }
            serverSideEnded(d.to, run);
            // A packet peer that closed (not only shut its sending side) has gone.
            run.serverGone = !run.serverIsStream && HungUp(d.from->getReadHandle());
            return true;
        }
        if (d.fromTunnel) {
            if (got < 0) {
                // Not the gateway's orderly end: the local peer must not see the end of a
                // complete stream.
                d.fromDown = true;
                ULOG_AT(ulog::kDetail, kSource, kFunction, "<< TunnelChannel->Read error\n");
                return tunnelBroke(d.to, d.from);
            }
            return true;
        }
        d.fromDown = true;
        ULOG_AT(ulog::kDetail, kSource, kFunction, formatMessage("%1, %2", ">> ServerChannel->Read() return error", got));
        if (got < 0)
            return serverSideFailed(d.from, d.to, run);
        return false;
    }
}

// Inlined into pump, as transfer is, for the same reason.
__attribute__((always_inline)) inline void UTunnel::pumpTurns(PumpDirection& toServer, PumpDirection& toTunnel,
                                                              PumpRun& run, unsigned heartbeatLimit)
{
    IUChannel* server = toTunnel.from;
    IUChannel* tunnel = toServer.from;
    bool& serverDown = toTunnel.fromDown;
    bool& tunnelDown = toServer.fromDown;
    unsigned waitUs = 0;
    // Both sides' availability was read at the end of the last turn: a zero wait now would
    // only ask the same again.
    bool freshlyChecked = false;
    while (!m_bRequestToStop) {
        int timeoutMs = waitUs ? static_cast<int>((waitUs + kMicrosPerMs - 1) / kMicrosPerMs) : kPumpIdleWaitMs;
        PollSet set;
        set.add(m_stopEvent, POLLIN);
        const int stopOnly = set.count();
        // Waits for the direction's source to have data, or for its destination to take
        // some; a side whose descriptor is gone (negative) has failed, and ends the pass.
        bool serverHandleGone = false, tunnelHandleGone = false;
        auto waitFor = [&](const PumpDirection& d, int& readIndex, int& writeIndex) {
            readIndex = writeIndex = -1;
            bool& fromGone = d.fromTunnel ? tunnelHandleGone : serverHandleGone;
            bool& toGone = d.fromTunnel ? serverHandleGone : tunnelHandleGone;
            if (!d.hasData) {
                if (!d.fromDown && (readIndex = set.add(d.from->getReadHandle(), POLLIN)) < 0)
                    fromGone = true;
            } else if (d.writeWait == 0) {
                timeoutMs = 0;
            } else if ((writeIndex = set.add(d.to->getWriteHandle(), POLLOUT)) < 0) {
                toGone = true;
            }
        };
        int serverRead, tunnelWrite, tunnelRead, serverWrite;
        waitFor(toTunnel, serverRead, tunnelWrite);
        waitFor(toServer, tunnelRead, serverWrite);
        // After the server side's end, its socket is still watched for a reset (a byte
        // stream) or the peer's going (a packet socket), and the tunnel side's end has its
        // limit.
        const bool awaitingTunnelEnd = serverDown && !tunnelDown;
        const int serverWatch = awaitingTunnelEnd && !run.serverGone ? set.add(server->getReadHandle(), 0) : -1;
        // A local peer that is slow to take the gateway's bytes is not the gateway's silence.
        if (awaitingTunnelEnd && run.endWaitFrom != 0 && !run.serverGone && toServer.hasData)
            run.endWaitFrom = m_pClock->nowMs();
        if (awaitingTunnelEnd && run.endWaitFrom != 0) {
            const unsigned long long waited = m_pClock->nowMs() - run.endWaitFrom;
            if (waited >= kTunnelEndWaitMs)
                tunnelSideSilent(server, tunnel);
            timeoutMs = std::min<int>(timeoutMs, static_cast<int>(kTunnelEndWaitMs - waited));
        }
        if (tunnelHandleGone) {
            tunnelDown = true;
            if (!tunnelBroke(server, tunnel))
                return;
        }
        if (serverHandleGone) {
            serverDown = true;
            m_passEndError = EBADF;
            ResetOnClose(server->getWriteHandle());
            throw UException(-1, kSource, kFunction, __LINE__, "EXCEPTION - %s", "the local side's descriptor is gone");
        }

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
        if (heartbeatLimit != 0 && now - run.lastReceive > heartbeatLimit) {
            ULOG_AT(ulog::kError, kSource, "",
                    formatMessage("%1, %2, %3",
                                  "Heartbeat from server was not received. (timeout in msec, time passed in msec)",
                                  heartbeatLimit, static_cast<unsigned>(now - run.lastReceive)));
            tunnelDown = true;
            tunnelBroke(server, tunnel);
            return;
        }
        if (ready == 0 && timeoutMs >= static_cast<int>(kMsPerSecond)) {
            const int answer = uEventHandlerIsOpenConnection(m_pEventHandler);
            if (answer == 0) {
                ULOG_AT(ulog::kError, kSource, kFunction,
                        formatMessage("%1, %2", "IsUpInternetConnection() result", answer));
                throw UException(-1, kSource, kFunction, __LINE__, "EXCEPTION - %s", "Internet connection lost");
            }
            if (tunnelDown)
                return;
        }
        if (m_bRequestToStop)
            return;
        // Bytes on the way count as the gateway's, whatever the layers above make of them.
        if (set.ready(tunnelRead, POLLIN) && run.endWaitFrom != 0 && !run.serverGone)
            run.endWaitFrom = now;
        if (set.ready(serverWatch, 0)) {
            if (!run.serverIsStream) {
                run.serverGone = true;
            } else {
                // A reset after its FIN: the read takes the socket's error as the channel's.
                server->Read(run.data, kPumpBufferSize);
                serverSideFailed(server, tunnel, run);
            }
        }
        if (set.ready(serverRead, POLLIN))
            toTunnel.hasData = true;
        if (set.ready(tunnelRead, POLLIN))
            toServer.hasData = true;
        toServer.writeReady = set.ready(serverWrite, POLLOUT);
        toTunnel.writeReady = set.ready(tunnelWrite, POLLOUT);

        if (!transfer(toServer, run) || m_bRequestToStop)
            return;
        if (!transfer(toTunnel, run))
            return;

        // Closing the turn.
        if (serverDown && tunnelDown) {
            ULOG_AT(ulog::kDetail, kSource, kFunction, "Tunnels closed. Break the main loop");
            return;
        }
        if (serverDown) {
            toServer.hasData = tunnel->isAvailable(0) != 0;
        } else {
            toServer.hasData = !tunnelDown && tunnel->isAvailable(0) != 0;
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
            tunnelDown = true;
            tunnelBroke(server, tunnel);
            return;
        }
        waitUs = static_cast<unsigned>(push);
        toTunnel.hasData = false;
    }
}

void UTunnel::pump(bool& serverDown, bool& tunnelDown)
{
    IUChannel* server = m_curServerChannel;
    IUChannel* tunnel = m_curTunnelChannel;
    ULOG_AT(ulog::kDetail, kSource, kFunction, "use blocking sockets");
    DisableNagle(server->getWriteHandle());
    DisableNagle(tunnel->getWriteHandle());
    SetSendTimeout(tunnel->getWriteHandle(), kSendTimeoutMs);
    ULOG_AT(ulog::kDetail, kSource, kFunction, "let's pump data");

    PumpDirection toServer{tunnel, server, tunnelDown, serverDown, true,
                           "server is not writeable", "server was not writeable several times in a row\n",
                           "<< ERROR!!! ServerChannel->Write return error", "<< Remote peer shutdown",
                           tunnel->isAvailable(0) != 0, 0, false};
    PumpDirection toTunnel{server, tunnel, serverDown, tunnelDown, false,
                           "tunnel is not writeable", "tunnel was not writeable several times in a row",
                           ">> ERROR!!! TunnelChannel->Write() return error", ">> Local peer shutdown",
                           server->isAvailable(0) != 0, 0, false};
    UPropertyList properties;
    tunnel->getProperties(properties);
    const unsigned heartbeatLimit =
        strcmp(properties.getValue("TunnelTransportProto", ""), "UDP") == 0 ? m_heartbeatTimeout.load() : 0;
    AutoMemory buffer(kPumpBufferSize);
    PumpRun run{static_cast<char*>(buffer.m_pBuffer), m_pClock->nowMs(), IsByteStream(server->getReadHandle()), 0,
                false, false, 0, false};
    ULOG_AT(ulog::kDetail, kSource, kFunction,
            formatMessage("%1, %2, %3, %4", "proxy buffer size (send, receive, maxSend)", kPumpBufferSize,
                          kPumpBufferSize, kPumpBufferSize));

    pumpTurns(toServer, toTunnel, run, heartbeatLimit);
    // Whatever else ended the pass, the gateway's end came before these.
    if (!m_bRequestToStop && run.sentAfterTunnelEnd != 0)
        settleLateBytes(tunnel, run);
}
