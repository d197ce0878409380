// The fixed results of the channel operations (IUChannel). A positive result of Read, Write
// and the waits is a byte count or "ready"; everything else is one of these.
#pragma once

enum CHANNEL_RESULT : int
{
    CHANNEL_OK = 0,            // Open, Close, shutdown, a handled IOControl: done
    CHANNEL_NOTHING_YET = 0,   // Read: no bytes ready yet; isAvailable, isWritable: not in time
    CHANNEL_FAILED = -1,       // failed, the reason is the top channel's last error. Read: also a
                               // stream that ended otherwise than by its peer's orderly close (a
                               // reset; over TLS, any end without the close notification). Under
                               // the TLS layer a transport's Read answering it counts as closed
                               // one way
    CHANNEL_PEER_CLOSED = -2,  // Read: the peer ended the stream in order (a TCP FIN; over TLS only
                               // the close notification; the end of a PPP link)
};
