// IOControl codes that more than one layer understands. A layer that takes a code acts
// on it and passes it on to its transport; IOControl answers 3 when no layer knows it.
#pragma once

#include "mac/m_sync.h"

enum CHANNEL_IOCTL : int
{
    // arg1: an absolute deadline in SMonotonicMs milliseconds (0 clears it). Blocking
    // waits inside a layer (a TLS handshake or record read) give up at the deadline.
    CHANNEL_IOCTL_SET_DEADLINE = 0x7401,
    // No arguments. The owner of a running tunnel stops it: layers that wait inside Open or
    // Read (the tunnel opening, the PPP negotiation) set their stop flag and return soon.
    // May come from another thread than the one driving the stack.
    CHANNEL_IOCTL_STOP = 0x7402,
    // arg1: 1 holds small writes back, 0 sends what is held in one go and answers 0, or
    // CHANNEL_FAILED when that write fails. A pump that moves several packets in a row holds
    // them so that they travel as one record and one send instead of one each: the byte
    // stream is the same, only the record boundaries differ.
    CHANNEL_IOCTL_HOLD_WRITES = 0x7403,
    // arg1: 1 lets the socket layer's Write take only what its socket takes now, without
    // waiting: it answers the bytes taken, 0 when it takes none now (a packet socket takes a
    // packet whole or not at all); 0 restores writes that take everything or fail. Answered
    // 0 by the socket layer. A pump that must not stop for one slow peer writes so.
    CHANNEL_IOCTL_PARTIAL_WRITES = 0x7404,
    // arg1: 1 lets the socket layer's Read take only what its socket holds now: it answers
    // CHANNEL_NOTHING_YET when nothing is there instead of waiting; 0 restores reads that
    // wait. Answered 0 by the socket layer. A pump that reads on while its source keeps data
    // ready learns from the read itself that none is left, with no look before each.
    CHANNEL_IOCTL_READS_WITHOUT_WAITING = 0x7405,
    // arg1: an unsigned long long* to which a layer that holds writes (HOLD_WRITES) adds the
    // writes it had taken, answered as written, and then dropped unsent because their send
    // failed, since it was last asked; its count starts again from 0. Passed on, so that each
    // such layer adds its own. A pump that writes one packet a write learns from it how many
    // of its packets a failed send lost.
    CHANNEL_IOCTL_TAKE_DROPPED_WRITES = 0x7406,
};
