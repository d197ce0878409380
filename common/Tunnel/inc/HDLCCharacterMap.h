// The async control-character map a layer speaking HDLC framing to a PPP peer must honour
// when it sends (RFC 1662 7.1), learnt from the LCP frames passing between the peer and the
// side that negotiates with it:
//   - a Configure-Ack sent to the peer acknowledges the peer's request: its
//     Async-Control-Character-Map option is the map (absent, or named twice: every control
//     byte, as PPPOptionList.h reads such a list);
//   - a Configure-Request of the peer starts a new negotiation: every control byte until
//     the next Configure-Ack, and so does a Terminate either way;
//   - a Configure-Reject of the peer naming the other side's map keeps every control byte
//     escaped for the rest of the connection.
// LCP frames themselves always go out with every control byte escaped (HDLCCodec).
//
// Frames are PPP frames as they stand between the flags, unstuffed, without the check
// sequence. One thread at a time, like the channel that owns it.
#pragma once

#include <cstddef>
#include <cstdint>

class HDLCCharacterMap
{
public:
    /// The map to send non-LCP frames with.
    uint32_t map() const;
    /// A new connection: every control byte escaped.
    void reset();
    /// A frame going to the HDLC peer.
    void frameToPeer(const unsigned char* frame, size_t length);
    /// A frame coming from the HDLC peer.
    void frameFromPeer(const unsigned char* frame, size_t length);

private:
    uint32_t m_nPeerMap = 0xFFFFFFFF;
    bool m_bOwnMapRejected = false;
};
