// The header of a PPP frame as it stands between the flags of HDLC-like framing (RFC 1662
// section 3.1, RFC 1661 section 2): the address and control bytes, which
// address-and-control-field compression leaves out, then the protocol field, which
// protocol-field compression shortens to one byte when its high byte is 0.
#pragma once

#include <cstdint>

/// PPP protocol numbers.
constexpr uint16_t PPP_PROTOCOL_LCP = 0xC021;
constexpr uint16_t PPP_PROTOCOL_IPCP = 0x8021;
constexpr uint16_t PPP_PROTOCOL_IPV6CP = 0x8057;
constexpr uint16_t PPP_PROTOCOL_IPV4 = 0x0021;
constexpr uint16_t PPP_PROTOCOL_IPV6 = 0x0057;

/// The longest header: address and control bytes and a two-byte protocol field.
constexpr int PPP_HEADER_MAX_LENGTH = 4;

/// The address and control bytes: the only ones a PPP link uses.
constexpr unsigned char PPP_ADDRESS_ALL_STATIONS = 0xFF;
constexpr unsigned char PPP_CONTROL_UNNUMBERED_INFORMATION = 0x03;

/// True when `frame` (two bytes at least) begins with the address and control bytes.
inline bool HasPPPAddressControl(const unsigned char* frame)
{
    return frame[0] == PPP_ADDRESS_ALL_STATIONS && frame[1] == PPP_CONTROL_UNNUMBERED_INFORMATION;
}

/// Writes at `out` (room for four bytes) the header of a frame of `protocol`, without
/// the address and control bytes when `compressAddressControl`, with a one-byte protocol
/// field when `compressProtocol` and the protocol allows it. Answers the bytes written.
inline unsigned WritePPPHeader(unsigned char* out, uint16_t protocol, bool compressAddressControl,
                               bool compressProtocol)
{
    unsigned at = 0;
    if (!compressAddressControl) {
        out[at++] = PPP_ADDRESS_ALL_STATIONS;
        out[at++] = PPP_CONTROL_UNNUMBERED_INFORMATION;
    }
    if (!compressProtocol || protocol > 0xFF)
        out[at++] = static_cast<unsigned char>(protocol >> 8);
    out[at++] = static_cast<unsigned char>(protocol & 0xFF);
    return at;
}
