/*
 * Works out which control-character map frames sent toward the peer must be escaped with, by
 * watching LCP packets in both directions. frameToPeer takes the map from a Configure-Ack we send,
 * and falls back to all control bytes when that Ack names none or on a Terminate. frameFromPeer
 * goes back to all control bytes on the peer's Configure-Request or Terminate. A Configure-Reject
 * naming ACCM makes map() answer all control bytes whatever was agreed, until reset() clears it.
 */
#include "HDLCCharacterMap.h"

#include "HDLCCodec.h"
#include "PPPHeader.h"
#include "PPPOptionList.h"

namespace {

constexpr unsigned char kConfigureRequest = 1, kConfigureAck = 2, kConfigureReject = 4, kTerminateRequest = 5,
                        kTerminateAck = 6;
constexpr unsigned char kOptionACCM = 2;

struct LCPPacket
{
    unsigned char code = 0;
    const unsigned char* options = nullptr;
    size_t optionsLength = 0;
};

// An LCP packet (FF 03 C0 21 code id length ...; LCP never compresses its header), or false.
bool lcpPacket(const unsigned char* frame, size_t length, LCPPacket& packet)
{
    // Eight bytes are the least: address and control, two protocol bytes, then code, identifier
    // and a two-byte length.
    if (length < 8 || !HasPPPAddressControl(frame) || ((frame[2] << 8) | frame[3]) != PPP_PROTOCOL_LCP)
        return false;
    const size_t declared = (static_cast<size_t>(frame[6]) << 8) | frame[7];
    // The declared length covers code through options and must fit after the four address and
    // protocol bytes. For example, a 12-byte frame allows a declared length up to 8, which leaves
    // 4 option bytes.
    if (declared < 4 || declared > length - 4)
        return false;
    packet.code = frame[4];
    packet.options = frame + 8;
    packet.optionsLength = declared - 4;
    return true;
}

// The ACCM option's value among `options`, or nullptr (none, or named twice: PPPOptionList.h).
const unsigned char* findACCM(const unsigned char* options, size_t length)
{
    return FindSinglePPPOption(options, length, kOptionACCM, 6);
}

// Whether `options` name the ACCM option at all (a Reject may hold it in any form).
bool namesACCM(const unsigned char* options, size_t length)
{
    bool named = false;
    WalkPPPOptions(options, length,
                   [&](unsigned type, unsigned, const unsigned char*) { named |= type == kOptionACCM; });
    return named;
}

}  // namespace

uint32_t HDLCCharacterMap::map() const
{
    return m_bOwnMapRejected ? HDLC_ACCM_ALL : m_nPeerMap;
}

void HDLCCharacterMap::reset()
{
    m_nPeerMap = HDLC_ACCM_ALL;
    m_bOwnMapRejected = false;
}

void HDLCCharacterMap::frameToPeer(const unsigned char* frame, size_t length)
{
    LCPPacket packet;
    if (!lcpPacket(frame, length, packet))
        return;
    if (packet.code == kConfigureAck) {
        const unsigned char* accm = findACCM(packet.options, packet.optionsLength);
        // The option's four value bytes are read big-endian, first byte in the top bits.
        m_nPeerMap = accm == nullptr ? HDLC_ACCM_ALL
                                     : (static_cast<uint32_t>(accm[0]) << 24) | (static_cast<uint32_t>(accm[1]) << 16) |
                                           (static_cast<uint32_t>(accm[2]) << 8) | accm[3];
    } else if (packet.code == kTerminateRequest || packet.code == kTerminateAck) {
        m_nPeerMap = HDLC_ACCM_ALL;
    }
}

void HDLCCharacterMap::frameFromPeer(const unsigned char* frame, size_t length)
{
    LCPPacket packet;
    if (!lcpPacket(frame, length, packet))
        return;
    // A new Request or a Terminate reopens negotiation, so every control byte is escaped until the
    // next Ack names a map.
    if (packet.code == kConfigureRequest || packet.code == kTerminateRequest || packet.code == kTerminateAck)
        m_nPeerMap = HDLC_ACCM_ALL;
    else if (packet.code == kConfigureReject && namesACCM(packet.options, packet.optionsLength))
        m_bOwnMapRejected = true;
}
