// The fixed results of the channel operations (IUChannel). A positive result of Read, Write
// and the waits is a byte count or "ready"; everything else is one of these.
#pragma once

enum CHANNEL_RESULT : int
{
    CHANNEL_OK = 0,            // Open, Close, shutdown, a handled IOControl: done
    CHANNEL_NOTHING_YET = 0,   // Read: no bytes ready yet; isAvailable, isWritable: not in time
    CHANNEL_FAILED = -1,       // failed, the reason is the top channel's last error; under the TLS
                               // layer a transport's Read answering it counts as closed one way
    CHANNEL_PEER_CLOSED = -2,  // Read: the peer closed the stream (or the connection broke)
};
