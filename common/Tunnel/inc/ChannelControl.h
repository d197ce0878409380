// IOControl codes that more than one layer understands. A layer that takes a code acts
// on it and passes it on to its transport; IOControl answers 3 when no layer knows it.
#pragma once

enum CHANNEL_IOCTL : int
{
    // arg1: an absolute deadline in milliseconds of CLOCK_MONOTONIC (0 clears it). Blocking
    // waits inside a layer (a TLS handshake or record read) give up at the deadline.
    CHANNEL_IOCTL_SET_DEADLINE = 0x7401,
};

// Milliseconds of CLOCK_MONOTONIC, the clock of CHANNEL_IOCTL_SET_DEADLINE.
unsigned long long SMonotonicMs();
