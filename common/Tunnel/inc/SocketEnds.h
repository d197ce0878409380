// How a TCP connection's end is read and made, as the tunnel's pump and the hosts of a tunnel
// look at their sockets: its pending error, a reset in place of the FIN, and whether the
// peer has acknowledged everything sent to it. Each answers for one descriptor, at once.
#pragma once

// The socket's pending error (a reset, say), taken off it: 0 when none. A descriptor that is
// no socket answers its own error.
int takeSocketError(int fd);
// Whether the connection `fd` has failed, as a look finds it now, without waiting and without
// reading its data: the errno of a call on it that failed (`callErrno`: a recv that took the
// pending error with it; EAGAIN, EWOULDBLOCK and EINTR are no failure), else its pending error,
// taken off it. 0 when it has not failed.
int connectionFailure(int fd, int callErrno = 0);
// Bytes queued on `fd` that its peer has not acknowledged (SIOCOUTQ); -1 when it cannot tell.
int unacknowledgedBytes(int fd);
// Makes the close of `fd` a reset (SO_LINGER on, 0 s). False, with errno set, when the
// descriptor refuses; a packet socket takes it and has no reset to give.
bool resetOnClose(int fd);
// Whether the close of `fd` is a reset already.
bool isSetToReset(int fd);
