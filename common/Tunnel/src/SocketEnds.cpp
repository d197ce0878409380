#include "SocketEnds.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

int takeSocketError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 ? error : errno;
}

bool resetOnClose(int fd)
{
    const linger abortive{1, 0};
    return setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive) == 0;
}

bool isSetToReset(int fd)
{
    linger current{};
    socklen_t length = sizeof current;
    return getsockopt(fd, SOL_SOCKET, SO_LINGER, &current, &length) == 0 && current.l_onoff != 0 &&
           current.l_linger == 0;
}

int connectionFailure(int fd, int callErrno)
{
    if (callErrno != 0 && callErrno != EAGAIN && callErrno != EWOULDBLOCK && callErrno != EINTR)
        return callErrno;
    return takeSocketError(fd);
}

int reportedConnectionError(int error)
{
    return error == EPIPE ? ECONNRESET : error;
}

int unacknowledgedBytes(int fd)
{
    int queued = 0;
    return ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

bool isTcpSocket(int fd)
{
    int protocol = 0;
    socklen_t length = sizeof protocol;
    return fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 && protocol == IPPROTO_TCP;
}

namespace {

// TCP_INFO of `fd`, when the kernel fills it at least up to `field` (its offset and size).
bool tcpInfo(int fd, tcp_info& info, size_t fieldEnd)
{
    socklen_t length = sizeof info;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && length >= fieldEnd;
}

}  // namespace

bool sendQueueState(int fd, unsigned long long& acknowledged, bool& empty)
{
    tcp_info info{};
    if (!tcpInfo(fd, info, offsetof(tcp_info, tcpi_notsent_bytes) + sizeof info.tcpi_notsent_bytes))
        return false;
    acknowledged = info.tcpi_bytes_acked;
    empty = info.tcpi_notsent_bytes == 0 && info.tcpi_unacked == 0;
    return true;
}

SocketQueues socketQueues(int fd)
{
    SocketQueues queues;
    if (fd < 0)
        return queues;
    int count = 0;
    if (ioctl(fd, FIONREAD, &count) == 0)
        queues.unread = count;
    if (!isTcpSocket(fd))
        return queues;
    queues.unacknowledged = unacknowledgedBytes(fd);
    tcp_info info{};
    if (tcpInfo(fd, info, offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received))
        queues.received = static_cast<long long>(info.tcpi_bytes_received);
    return queues;
}

long long msSincePeersLastSegment(int fd)
{
    tcp_info info{};
    if (!tcpInfo(fd, info, offsetof(tcp_info, tcpi_last_ack_recv) + sizeof info.tcpi_last_ack_recv))
        return -1;
    return info.tcpi_last_ack_recv;
}

// The kernel's TCP_CLOSE state, which <linux/tcp.h> does not name.
constexpr unsigned char kTcpStateClosed = 7;

bool endedByReset(int fd)
{
    tcp_info info{};
    return tcpInfo(fd, info, offsetof(tcp_info, tcpi_state) + sizeof info.tcpi_state) && info.tcpi_state == kTcpStateClosed;
}

bool probePeerAfterQuiet(int fd, int quietSeconds)
{
    // Never given up on: the pump's own bounds end the wait. The quiet and its repetition are
    // set before the probes are switched on, which counts the quiet from then.
    constexpr int kProbesUnanswered = 127;
    const int on = 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &quietSeconds, sizeof quietSeconds) == 0 &&
           setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &quietSeconds, sizeof quietSeconds) == 0 &&
           setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kProbesUnanswered, sizeof kProbesUnanswered) == 0 &&
           setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
}

bool stopProbingPeer(int fd)
{
    const int off = 0;
    return setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &off, sizeof off) == 0;
}

RoundTripEstimates roundTripEstimates(int fd)
{
    RoundTripEstimates estimates;
    tcp_info info{};
    if (!tcpInfo(fd, info, offsetof(tcp_info, tcpi_rttvar) + sizeof info.tcpi_rttvar))
        return estimates;
    estimates.sendingUs = static_cast<long long>(info.tcpi_rtt) + 4 * static_cast<long long>(info.tcpi_rttvar);
    // 0: no full-sized segment of the peer's has come yet, or a kernel too old to fill it
    // left it as it was.
    if ((info.tcpi_options & TCPI_OPT_TIMESTAMPS) != 0 && info.tcpi_rcv_rtt != 0)
        estimates.receivingUs = info.tcpi_rcv_rtt;
    return estimates;
}
