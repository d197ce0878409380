// How a TCP connection's end is read and made, as the tunnel's pump and the hosts of a tunnel
// look at their sockets: its pending error, a reset in place of the FIN, and whether the
// peer has acknowledged everything sent to it. Each answers for one descriptor, at once.
#pragma once

// The socket's pending error (a reset, say), taken off it: 0 when none. A descriptor that is
// no socket answers its own error.
int takeSocketError(int fd);
// Makes the close of `fd` a reset (SO_LINGER on, 0 s). False, with errno set, when the
// descriptor refuses; a packet socket takes it and has no reset to give.
bool resetOnClose(int fd);
// Whether the close of `fd` is a reset already.
bool isSetToReset(int fd);
// Whether the peer has acknowledged everything queued on `fd` (the FIN included once sent):
// the kernel tells nobody when that happens, so it is looked at.
bool sendQueueDrained(int fd);
