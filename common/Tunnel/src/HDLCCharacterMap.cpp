#include "HDLCCharacterMap.h"

#include "HDLCCodec.h"
#include "PPPHeader.h"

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
    if (length < 8 || !HasPPPAddressControl(frame) || ((frame[2] << 8) | frame[3]) != PPP_PROTOCOL_LCP)
        return false;
    const size_t declared = (static_cast<size_t>(frame[6]) << 8) | frame[7];
    if (declared < 4 || declared > length - 4)
        return false;
    packet.code = frame[4];
    packet.options = frame + 8;
    packet.optionsLength = declared - 4;
    return true;
}

// The ACCM option's value among `options`, or nullptr.
const unsigned char* findACCM(const unsigned char* options, size_t length)
{
    for (size_t at = 0; at + 2 <= length && options[at + 1] >= 2 && at + options[at + 1] <= length;
         at += options[at + 1]) {
        if (options[at] == kOptionACCM && options[at + 1] == 6)
            return options + at + 2;
    }
    return nullptr;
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
    if (packet.code == kConfigureRequest || packet.code == kTerminateRequest || packet.code == kTerminateAck)
        m_nPeerMap = HDLC_ACCM_ALL;
    else if (packet.code == kConfigureReject && findACCM(packet.options, packet.optionsLength) != nullptr)
        m_bOwnMapRejected = true;
}
