// How a TCP connection's end is read and made, as the tunnel's pump and the hosts of a tunnel
// look at their sockets: its pending error, a reset in place of the FIN, and what of what was
// sent to the peer it has acknowledged. Each answers for one descriptor, at once.
#pragma once

// The socket's pending error (a reset, say), taken off it: 0 when none. A descriptor that is
// no socket answers its own error.
int takeSocketError(int fd);
// Whether the connection `fd` has failed, as a look finds it now, without waiting and without
// reading its data: the errno of a call on it that failed (`callErrno`: a recv that took the
// pending error with it; EAGAIN, EWOULDBLOCK and EINTR are no failure), else its pending error,
// taken off it. 0 when it has not failed.
int connectionFailure(int fd, int callErrno = 0);
// The error a failed TCP connection reports for `error` (the errno of a call on it, or its
// pending error): a reset that came after the peer's FIN reads as EPIPE (Linux reports a reset
// in CLOSE_WAIT so, as BSD does) and is reported as the reset it is, ECONNRESET; a caller that
// never writes after its own shutdown meets EPIPE for nothing else. Any other error is itself.
int reportedConnectionError(int error);
// Whether `fd` is a TCP socket (SO_PROTOCOL), over IPv4 or IPv6: only TCP's send queue counts
// bytes that the peer has not acknowledged (an AF_UNIX stream's counts memory).
bool isTcpSocket(int fd);
// Bytes queued on `fd` that its peer has not acknowledged (SIOCOUTQ, a FIN counting one); -1
// when it cannot tell.
int unacknowledgedBytes(int fd);
// In one look at the TCP connection `fd` (TCP_INFO): what its peer has acknowledged in all
// since it began (bytes_acked, growing with every acknowledgement whatever is written
// meanwhile), and whether its send queue is empty (nothing unsent, nothing unacknowledged, a
// FIN included). False when the kernel does not tell.
bool sendQueueState(int fd, unsigned long long& acknowledged, bool& empty);
// Milliseconds since the last segment of the peer's came on the TCP connection `fd` (TCP_INFO,
// an acknowledgement rides on each): -1 when it cannot tell.
long long msSincePeersLastSegment(int fd);
// Whether the TCP connection `fd`, which its host has not cut, was ended by its peer's reset
// (its state closed, where a FIN leaves it waiting for its host's close), without taking the
// pending error off it. False for any other socket.
bool endedByReset(int fd);
// Has the kernel of the TCP connection `fd` send its peer a probe (a keepalive: no byte, an
// acknowledgement of what came, a sequence number just below what the peer expects) once the
// peer has sent nothing for `quietSeconds` (whole seconds, at least 1), counted from now or
// from the peer's last segment if that comes later, and again each such time while none is
// answered. Any TCP answers a probe at once, in every state, with an acknowledgement of its
// own, and takes nothing from it: not even the acknowledgement it carries, which lies outside
// its window. False, with errno set, when the connection refuses.
bool probePeerAfterQuiet(int fd, int quietSeconds);
// Stops the probes of the TCP connection `fd` (probePeerAfterQuiet): none leaves after this.
// False, with errno set, when the connection refuses.
bool stopProbingPeer(int fd);
// What the kernel of a TCP connection measured of its round trip (TCP_INFO), in microseconds;
// -1 for an estimate it has not got. Smoothed over the connection's past, each follows a path
// that changed only slowly: a trace reads them, no wait is sized by them.
struct RoundTripEstimates
{
    // The smoothed round-trip time plus four times its variation, from the acknowledgements of
    // what this end sent: the path as it was when this end last sent data, however long ago.
    long long sendingUs = -1;
    // The receive side's own round trip (tcpi_rcv_rtt), sampled about once per flight of the
    // peer's full-sized segments by the timestamps they echo and moved an eighth of the way by
    // each sample after the first: an answer too short brings none, and the first spans any
    // pause of the peer's before it. Only with timestamps: without them the kernel keeps the
    // least time a window of data took since the start.
    long long receivingUs = -1;
};
RoundTripEstimates roundTripEstimates(int fd);
// What lies in the queues of the socket `fd` now, for a trace: bytes not acknowledged by its
// peer (a TCP socket's send queue, a FIN counting one), bytes come and not read, and a TCP
// connection's bytes received from its peer since it began. -1 where it cannot tell.
struct SocketQueues
{
    long long unacknowledged = -1;
    long long unread = -1;
    long long received = -1;
};
SocketQueues socketQueues(int fd);
// Makes the close of `fd` a reset (SO_LINGER on, 0 s). False, with errno set, when the
// descriptor refuses; a packet socket takes it and has no reset to give.
bool resetOnClose(int fd);
// Whether the close of `fd` is a reset already.
bool isSetToReset(int fd);
