/*
 * Carries PPP frames between the transport and the channel inside Trelk framing. XCPRead takes one
 * frame into the read buffer. GetProtocol checks the framing magic, steps past an optional FF 03
 * address and control pair and decodes the protocol field. XCPRead then copies everything from
 * that field onward out to the caller. XCPWrite puts a Trelk header in front of an outgoing
 * message in the write buffer and hands it to the transport, and WriteControlHeader lays down the
 * header that each outgoing control message starts with.
 */
#include "UTrelkPPPEmulationChannel.h"

#include <cstring>

#include "HDLCCodec.h"
#include "IUErrorLog.h"
#include "UCatch.h"
#include "UException.h"
#include "m_type_conversion.h"
#include "str_helper.h"

namespace {

const char* const kCodeNames[] = {
    "Vendor",           "Configure-Request", "Configure-Ack", "Configure-Nak", "Configure-Reject", "Terminate-Request",
    "Terminate-Ack",    "Code-Reject",       "Protocol-Reject", "Echo-Request", "Echo-Reply",     "Discard-Request",
};

}  // namespace

// Indexes the table by code, so 1 gives "Configure-Request" and any code past the last entry gives
// "Unknown".
const char* PPPCodeName(unsigned code)
{
    return code < sizeof kCodeNames / sizeof kCodeNames[0] ? kCodeNames[code] : "Unknown";
}

void UTrelkPPPEmulationChannel::WriteControlHeader(unsigned char* out, uint16_t protocol, uint8_t code,
                                                   uint8_t identifier, uint16_t length)
{
    // Control messages go out uncompressed whatever was negotiated, as LCP must (RFC 1661
    // sections 6.5 and 6.6).
    const unsigned at = WritePPPHeader(out, protocol, false, false);
    // Code, identifier and a big-endian length follow the PPP header; callers pass a length that
    // counts these four bytes and the data but not the address, control or protocol bytes.
    out[at] = code;
    out[at + 1] = identifier;
    out[at + 2] = static_cast<unsigned char>(length >> 8);
    out[at + 3] = static_cast<unsigned char>(length & 0xFF);
}

bool UTrelkPPPEmulationChannel::GetProtocol(const unsigned char* frame, unsigned length, uint16_t& protocol,
                                            unsigned& offset, unsigned char& compressed)
{
    return UGuard(UCATCH_SITE("UTrelkPPPEmulationChannel::GetProtocol() - EXCEPTION", "GetProtocol"), nullptr, [&] {
        if (length <= 4)
            UTHROW("UTrelkPPPEmulationChannel::GetProtocol()", "EXCEPTION - %s, %u", "Not enough bytes reads", length);
        if (frame[0] != trelkframe::kMagic)
            UTHROW("UTrelkPPPEmulationChannel::GetProtocol()", "EXCEPTION - %s", "Buffer does not have Trelk Framing");
        // The protocol field starts at offset 4, or at 6 when address and control bytes follow the
        // framing; required is the smallest frame length that holds both protocol bytes there.
        unsigned at = 4;
        unsigned required = 6;
        bool checkLength = true;
        // Frames of five or six bytes are not probed for address and control: a 6-byte frame reads
        // its protocol from bytes 4 and 5, and a 5-byte frame fails the length check below.
        if (length > 6) {
            if (HasPPPAddressControl(frame + trelkframe::kHeaderSize)) {
                at = 6;
                required = 8;
            } else if (IsOptionEnabled(kLCP, LCP_OPTION_ACFC)) {
                checkLength = false;  // more than 6 bytes: the protocol field is there
            } else {
                UTHROW("UTrelkPPPEmulationChannel::GetProtocol()", "EXCEPTION - %s",
                       "Missing Address Control Fields and ACFC is not enabled!  Drop frame.");
            }
        }
        // offset points at the protocol field itself, not past it, so the payload the caller gets
        // keeps the protocol field in front.
        offset = at;
        if (checkLength && length < required)
            UTHROW("UTrelkPPPEmulationChannel::GetProtocol()", "EXCEPTION - %s, %s",
                   "Buffer not big enough to determine its protocol",
                   static_cast<const char*>(SHexDump(reinterpret_cast<const char*>(frame), static_cast<int>(length),
                                                     HEXDUMP_SPACED)));
        const unsigned char first = frame[at];
        // In a protocol field only the last byte is odd, so an odd first byte, or an even second
        // byte, is read as a one-byte compressed field; e.g. 21 gives 0x21, while C0 21 gives
        // 0xC021.
        if ((first & 1) != 0 || (frame[at + 1] & 1) == 0) {
            protocol = first;
            compressed = 1;
        } else {
            protocol = static_cast<uint16_t>(first * 256 + frame[at + 1]);
            compressed = 0;
        }
        return 1;
    }) == 1;
}

int UTrelkPPPEmulationChannel::XCPRead(unsigned char* destination, unsigned capacity, uint16_t* protocol)
{
    return UGuard(UCATCH_SITE("UTrelkPPPEmulationChannel::XCPRead() - EXCEPTION", "XCPRead"), nullptr, [&] {
        // Cleared first so every early return leaves the caller a protocol of 0.
        if (protocol != nullptr)
            *protocol = 0;
        if (m_iTransport == nullptr || m_readBuffer.m_pBuffer == nullptr)
            UTHROW("UTrelkPPPEmulationChannel::XCPRead()", "EXCEPTION - %s", "m_iTransport is NULL");
        auto* frame = static_cast<unsigned char*>(m_readBuffer.m_pBuffer);
        const int n = m_iTransport->Read(reinterpret_cast<char*>(frame), kBufferSize);
        if (n < 0)
            UTHROW("UTrelkPPPEmulationChannel::XCPRead()", "EXCEPTION - %s, %d", "input value is negative", n);
        if (n == 0)
            return 0;
        uint16_t found = 0;
        unsigned offset = 0;
        unsigned char compressed = 0;
        // A frame whose protocol cannot be decoded is dropped and reported as 0, the same as
        // nothing read.
        if (!GetProtocol(frame, static_cast<unsigned>(n), found, offset, compressed))
            return 0;
        if (protocol != nullptr)
            *protocol = found;
        // Example: a 30-byte frame with FF 03 has offset 6, so 24 bytes go out, protocol field
        // first.
        const unsigned payload = static_cast<unsigned>(n) - offset;
        if (payload > capacity)
            UTHROW("UTrelkPPPEmulationChannel::XCPRead()", "EXCEPTION - %s, %u", "Buffer not big enough. Needs: ",
                   payload);
        std::memcpy(destination, frame + offset, payload);
        return static_cast<int>(payload);
    });
}

int UTrelkPPPEmulationChannel::XCPWrite(const unsigned char* message, unsigned offset, unsigned length)
{
    return UGuard(UCATCH_SITE("UTrelkPPPEmulationChannel::XCPWrite() - EXCEPTION", "XCPWrite"), nullptr, [&] {
        if (m_iTransport == nullptr || m_writeBuffer.m_pBuffer == nullptr)
            UTHROW("UTrelkPPPEmulationChannel::XCPWrite()", "EXCEPTION - %s", "m_iTransport is NULL");
        // Widened before the addition so a huge length cannot wrap round past the check.
        if (static_cast<unsigned long>(length) + trelkframe::kHeaderSize > static_cast<unsigned>(kBufferSize))
            UTHROW("UTrelkPPPEmulationChannel::XCPWrite()", "EXCEPTION - %s, %u", "Write buffer is too small. Needed:",
                   length + trelkframe::kHeaderSize);
        auto* frame = static_cast<unsigned char*>(m_writeBuffer.m_pBuffer);
        trelkframe::writeHeader(frame, UINT32ToUINT16(length));
        std::memcpy(frame + trelkframe::kHeaderSize, message + offset, length);
        return m_iTransport->Write(reinterpret_cast<const char*>(frame), 0,
                                   static_cast<int>(length) + trelkframe::kHeaderSize);
    });
}
