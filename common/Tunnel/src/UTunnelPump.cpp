// The data pump between the opened server side and tunnel side of one pass.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "AutoMemory.h"
#include "EventHandlerWrappers.h"
#include "IUErrorLog.h"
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
    pollfd m_fds[5];
    int m_count = 0;
};

}  // namespace

void UTunnel::pump(bool& serverDown, bool& tunnelDown)
{
    IUChannel* server = m_curServerChannel;
    IUChannel* tunnel = m_curTunnelChannel;
    ULOG_AT(ulog::kDetail, kSource, kFunction, "use blocking sockets");
    DisableNagle(server->getWriteHandle());
    DisableNagle(tunnel->getWriteHandle());
    SetSendTimeout(tunnel->getWriteHandle(), kSendTimeoutMs);
    ULOG_AT(ulog::kDetail, kSource, kFunction, "let's pump data");

    bool tunnelHasData = tunnel->isAvailable(0) != 0;
    bool serverHasData = server->isAvailable(0) != 0;
    UPropertyList properties;
    tunnel->getProperties(properties);
    const unsigned heartbeatLimit =
        strcmp(properties.getValue("TunnelTransportProto", ""), "UDP") == 0 ? m_heartbeatTimeout.load() : 0;
    unsigned long long lastReceive = m_pClock->nowMs();
    AutoMemory buffer(kPumpBufferSize);
    char* const data = static_cast<char*>(buffer.m_pBuffer);
    ULOG_AT(ulog::kDetail, kSource, kFunction,
            formatMessage("%1, %2, %3, %4", "proxy buffer size (send, receive, maxSend)", kPumpBufferSize,
                          kPumpBufferSize, kPumpBufferSize));

    unsigned serverWriteWait = 0;
    unsigned tunnelWriteWait = 0;
    unsigned waitUs = 0;
    // Both sides' availability was read at the end of the last turn: a zero wait now would
    // only ask the same again.
    bool freshlyChecked = false;
    while (!m_bRequestToStop) {
        int timeoutMs = waitUs ? static_cast<int>((waitUs + kMicrosPerMs - 1) / kMicrosPerMs) : kPumpIdleWaitMs;
        PollSet set;
        set.add(m_stopEvent, POLLIN);
        const int stopOnly = set.count();
        int serverRead = -1, tunnelRead = -1, serverWrite = -1, tunnelWrite = -1;
        // A side whose descriptor is gone (negative) is down: nothing can come from it.
        if (!serverHasData) {
            if (!serverDown && (serverRead = set.add(server->getReadHandle(), POLLIN)) < 0)
                serverDown = true;
        } else if (tunnelWriteWait == 0) {
            timeoutMs = 0;
        } else if ((tunnelWrite = set.add(tunnel->getWriteHandle(), POLLOUT)) < 0) {
            tunnelDown = true;
        }
        if (!tunnelHasData) {
            if (!tunnelDown && (tunnelRead = set.add(tunnel->getReadHandle(), POLLIN)) < 0)
                tunnelDown = true;
        } else if (serverWriteWait == 0) {
            timeoutMs = 0;
        } else if ((serverWrite = set.add(server->getWriteHandle(), POLLOUT)) < 0) {
            serverDown = true;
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
        if (heartbeatLimit != 0 && now - lastReceive > heartbeatLimit) {
            ULOG_AT(ulog::kError, kSource, "",
                    formatMessage("%1, %2, %3",
                                  "Heartbeat from server was not received. (timeout in msec, time passed in msec)",
                                  heartbeatLimit, static_cast<unsigned>(now - lastReceive)));
            tunnelDown = true;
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
        if (set.ready(serverRead, POLLIN))
            serverHasData = true;
        if (set.ready(tunnelRead, POLLIN))
            tunnelHasData = true;

        // Tunnel to server.
        if (tunnelHasData) {
            bool transfer = false;
            if (serverWriteWait == 0) {
                if (server->isWritable() != 0) {
                    transfer = true;
                } else {
                    ULOG_AT(ulog::kDetail, kSource, kFunction, "server is not writeable");
                    serverWriteWait = 1;
                }
            } else if (set.ready(serverWrite, POLLOUT)) {
                if (serverWriteWait > 1)
                    ULOG_AT(ulog::kWarning, kSource, kFunction,
                            formatMessage("%1, %2", "server was not writeable several times in a row\n", serverWriteWait));
                serverWriteWait = 0;
                transfer = true;
            } else {
                ++serverWriteWait;
            }
            if (transfer) {
                const int got = tunnel->Read(data, kPumpBufferSize);
                if (got > 0) {
                    lastReceive = m_pClock->nowMs();
                    const int written = server->Write(data, 0, got);
                    if (written < 0) {
                        ULOG_AT(ulog::kError, kSource, kFunction,
                                formatMessage("%1, %2, %3", "<< ERROR!!! ServerChannel->Write return error", written,
                                              server->getLastErrorCode()));
                        serverDown = true;
                        return;
                    }
                } else if (got == CHANNEL_PEER_CLOSED) {
                    tunnelDown = true;
                    ULOG_AT(ulog::kDetail, kSource, kFunction, "<< Remote peer shutdown");
                    if (m_bTryToReconnect == 0)
                        server->shutdown(SHUT_WR);
                } else if (got < 0) {
                    tunnelDown = true;
                    ULOG_AT(ulog::kDetail, kSource, kFunction, "<< TunnelChannel->Read error\n");
                    if (m_bTryToReconnect == 0)
                        return;
                }
            }
        }
        if (m_bRequestToStop)
            return;

        // Server to tunnel.
        if (serverHasData) {
            bool transfer = false;
            if (tunnelWriteWait == 0) {
                if (tunnel->isWritable() != 0) {
                    transfer = true;
                } else {
                    ULOG_AT(ulog::kDetail, kSource, kFunction, "tunnel is not writeable");
                    tunnelWriteWait = 1;
                }
            } else if (set.ready(tunnelWrite, POLLOUT)) {
                if (tunnelWriteWait > 1)
                    ULOG_AT(ulog::kWarning, kSource, kFunction,
                            formatMessage("%1, %2", "tunnel was not writeable several times in a row", tunnelWriteWait));
                tunnelWriteWait = 0;
                transfer = true;
            } else {
                ++tunnelWriteWait;
            }
            if (transfer) {
                m_pumpContext[5] = -m_pumpContext[0];
                m_pumpContext[0] = 0;
                const int got = server->Read(data, kPumpBufferSize);
                m_pumpContext[1] = 0;
                if (got > 0) {
                    const int written = tunnel->Write(data, 0, got);
                    if (written < 0) {
                        ULOG_AT(ulog::kError, kSource, kFunction,
                                formatMessage("%1, %2, %3", ">> ERROR!!! TunnelChannel->Write() return error", written,
                                              tunnel->getLastErrorCode()));
                        tunnelDown = true;
                        return;
                    }
                } else if (got == CHANNEL_PEER_CLOSED) {
                    serverDown = true;
                    ULOG_AT(ulog::kDetail, kSource, kFunction, ">> Local peer shutdown");
                    tunnel->shutdown(SHUT_WR);
                } else {
                    serverDown = true;
                    ULOG_AT(ulog::kDetail, kSource, kFunction,
                            formatMessage("%1, %2", ">> ServerChannel->Read() return error", got));
                    return;
                }
            }
        }

        // Closing the turn.
        if (serverDown && tunnelDown) {
            ULOG_AT(ulog::kDetail, kSource, kFunction, "Tunnels closed. Break the main loop");
            return;
        }
        if (serverDown) {
            tunnelHasData = tunnel->isAvailable(0) != 0;
        } else {
            tunnelHasData = !tunnelDown && tunnel->isAvailable(0) != 0;
            serverHasData = server->isAvailable(0) != 0;
            if (serverHasData) {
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
            return;
        }
        waitUs = static_cast<unsigned>(push);
        serverHasData = false;
    }
}
