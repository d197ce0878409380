/*
 * Converts between a local peer's HDLC-framed PPP and Trelk frames on the transport, where each
 * Trelk frame is a header of a magic byte, a zero byte and a two-byte length followed by the
 * payload. Reading parses transport bytes one at a time through m_nFrameIndex, m_nFrameLength and
 * m_bInFrame. It emits flags, escaped bytes and a computed check sequence, and copies LCP frames
 * into m_lcpFrame for m_characterMap. Writing unescapes HDLC into m_pOutgoing after room for the
 * header, strips the check sequence and writes the header. The frame then goes straight to the
 * transport or is gathered in m_pPending until the end of the Write. The conversion only runs in
 * Trelk mode; otherwise the base channel's behaviour applies.
 */
#include "UHDLCToTrelkConvertorChannel.h"

#include <algorithm>
#include <cstring>

#include "FrameCutByEnd.h"
#include "HDLCCodec.h"
#include "IUErrorLog.h"
#include "PPPHeader.h"
#include "PacketFinders.h"
#include "UFormatter.h"
#include "UHashTable.h"
#include "m_strings.h"
#include "m_type_conversion.h"

using namespace trelkframe;

namespace {

// One input byte can produce an escaped byte, the escaped check sequence and a flag.
constexpr int kMaxOutputPerByte = 7;

// Flag and escape bytes are escaped whatever the character map says.
inline bool escapeAlways(uint8_t b)
{
    return b == kFlag || b == kEscape;
}

}  // namespace

UHDLCToTrelkConvertorChannel::UHDLCToTrelkConvertorChannel(IUChannel* transport)
    : UFramePacketizerChannel(transport),
      m_bPacketize(true),
      m_bTunnel_dtls(true),
      m_nConversionMode(kHDLCConversion),
      m_pOutgoing(new unsigned char[kBufferSize]),
      m_pPending(new char[kBufferSize]),
      m_pIncoming(new unsigned char[kBufferSize])
{
    resetConversion();
}

UHDLCToTrelkConvertorChannel::~UHDLCToTrelkConvertorChannel() = default;

// Clears every parsing, escaping, gathering and LCP state together, so neither direction carries
// anything from an earlier stream.
void UHDLCToTrelkConvertorChannel::resetConversion()
{
    m_nFillPos = kHeaderSize;  // the header is written when the frame is complete
    m_bEscape = false;
    m_bDropping = false;
    m_nPendingLength = 0;
    m_nReadPos = 0;
    m_nByteCount = 0;
    m_nFrameIndex = 0;
    m_nFrameLength = 0;
    m_bInFrame = false;
    m_nLCP = 0;
    m_nFcs = PPP_FCS16_INIT;
    m_nLCPLength = 0;
    m_characterMap.reset();
    m_oversize.reset();
}

int UHDLCToTrelkConvertorChannel::Open()
{
    // A reconnect starts a new stream: nothing of the old session's frames may follow, nor
    // the cut of its last one.
    resetConversion();
    clearLastError();
    return openTransport("UHDLCToTrelkConvertorChannel::Open()", m_bPacketize, false);
}

int UHDLCToTrelkConvertorChannel::Close()
{
    ULOG_DETAIL("UHDLCToTrelkConvertorChannel::Close()", "enter");
    m_bOpened = false;
    if (m_iTransport != nullptr)
        m_iTransport->Close();
    ULOG_DETAIL("UHDLCToTrelkConvertorChannel::Close()", "exit");
    return CHANNEL_OK;
}

int UHDLCToTrelkConvertorChannel::Read(char* buffer, int size)
{
    if (m_nConversionMode != kTrelkFrameConversion)
        return IUChannelImpl::Read(buffer, size);
    return readTrelkFrames(buffer, size);
}

// Refills m_pIncoming only once the previous chunk is used up. A caller's small buffer leaves the
// rest for the next call through m_nReadPos and m_nByteCount.
int UHDLCToTrelkConvertorChannel::readTrelkFrames(char* buffer, int size)
{
    if (m_nReadPos >= m_nByteCount) {
        m_nReadPos = 0;
        m_nByteCount = 0;
        if (m_iTransport == nullptr)
            return CHANNEL_FAILED;
        const int n = m_iTransport->Read(reinterpret_cast<char*>(m_pIncoming.get()), kBufferSize);
        // A header begun (its magic byte, then nothing or the zero byte) or a frame under way,
        // converted or skipped: the local peer never gets it whole.
        if (n == CHANNEL_PEER_CLOSED && (m_nFrameIndex != 0 || m_oversize.inFrame())) {
            setLastError(kFrameCutByEndError, kFrameCutByEndText);
            ULOG_ERROR("UHDLCToTrelkConvertorChannel::Read()", kFrameCutByEndText);
            return CHANNEL_FAILED;
        }
        // A zero, an error, or a close with no frame under way is returned to the caller
        // unchanged.
        if (n <= 0)
            return n;
        m_nByteCount = n;
    }
    // Bytes still owed to an oversize frame are skipped before any conversion starts.
    skipOversizeFrame();
    // The caller's buffer must leave room for at least one byte's worst-case output.
    if (size <= kMaxOutputPerByte)
        return CHANNEL_NOTHING_YET;

    uint8_t* out = reinterpret_cast<uint8_t*>(buffer);
    const unsigned char* in = m_pIncoming.get();
    int w = 0;
    // LCP frames go out with every control byte escaped, the others as the local peer asked.
    uint32_t peerMap = m_characterMap.map();
    // Bytes beyond the size of m_lcpFrame are not kept.
    auto keepLCP = [&](const unsigned char* from, size_t count) {
        const size_t kept = std::min(count, sizeof m_lcpFrame - m_nLCPLength);
        std::memcpy(m_lcpFrame + m_nLCPLength, from, kept);
        m_nLCPLength += static_cast<unsigned>(kept);
    };
    // In an LCP frame every byte below 0x20 is escaped. Otherwise bit b of the map decides: for
    // example, a map of 0x000A0000 sets bits 17 and 19, so only 0x11 and 0x13 are escaped.
    auto escapes = [&](uint8_t b) { return escapeAlways(b) || (b < 0x20 && (m_nLCP != 0 || ((peerMap >> b) & 1u))); };
    auto put = [&](uint8_t b, bool escape) {
        if (escape) {
            out[w++] = kEscape;
            out[w++] = static_cast<uint8_t>(b ^ kEscapeXor);
        } else {
            out[w++] = b;
        }
    };
    while (m_nReadPos < m_nByteCount && w < size - kMaxOutputPerByte) {
        // Payload past the protocol goes in runs: one FCS pass and one escaping pass,
        // leaving room for the run (two bytes out per byte in) and the frame's end.
        const unsigned inFrameLeft = m_nFrameLength > m_nFrameIndex ? m_nFrameLength - m_nFrameIndex : 0;
        // For example, with size 1000, w 100, a frame length of 300, index 50 and 500 input bytes
        // left, the run is min(250, 500, 446), which is 250.
        const int run = m_nFrameIndex >= 8 ? std::min({static_cast<int>(inFrameLeft), m_nByteCount - m_nReadPos,
                                                       (size - kMaxOutputPerByte - w) / 2})
                                           : 0;
        if (run > 0) {
            const unsigned char* from = in + m_nReadPos;
            m_nFcs = PppFcs16(m_nFcs, from, static_cast<size_t>(run));
            w += static_cast<int>(HDLCEscapeRun(reinterpret_cast<const char*>(from), static_cast<size_t>(run),
                                                buffer + w, m_nLCP != 0 ? HDLC_ACCM_ALL : peerMap));
            if (m_nLCP != 0)
                keepLCP(from, static_cast<size_t>(run));
            m_nReadPos += run;
            m_nFrameIndex += static_cast<unsigned>(run);
        } else {
            const uint8_t b = in[m_nReadPos++];
            // A magic byte starts a header only outside a frame; inside one it is payload. A
            // header that was begun but not confirmed is restarted by it.
            if (b == kMagic && !m_bInFrame) {
                out[w++] = kFlag;
                m_nFrameIndex = 1;
                m_nFcs = PPP_FCS16_INIT;
                continue;
            }
            // Bytes outside any frame produce no output.
            if (m_nFrameIndex == 0) {
                ULOG_WARNING("UHDLCToTrelkConvertorChannel::Read()",
                             "Unknown traffic (data without trelk frame head)- skip it");
                continue;
            }
            ++m_nFrameIndex;
            // The second header byte must be zero. Otherwise the header is abandoned and
            // m_bInFrame stays false, so the next magic byte starts over.
            if (m_nFrameIndex == 2) {
                if (b == 0) {
                    m_bInFrame = true;
                } else {
                    ULOG_WARNING("UHDLCToTrelkConvertorChannel::Read()", "Invalid packet. Incorrect padding");
                    m_nFrameIndex = 0;
                    m_nFrameLength = 0;
                }
            } else if (m_nFrameIndex == 3) {
                // The length is big-endian and counts the header too. For example, bytes 0x01 and
                // 0x2C give 300 plus kHeaderSize.
                m_nFrameLength = b * 256u;
            } else if (m_nFrameIndex == 4) {
                m_nFrameLength += b + static_cast<unsigned>(kHeaderSize);
                if (m_nFrameLength > static_cast<unsigned>(kMaxIncomingFrame)) {
                    ULOG_WARNING("UHDLCToTrelkConvertorChannel::Read()",
                                 formatMessage("%1, %2", "Invalid packet length", m_nFrameLength));
                    // A whole header: its frame goes by its length, never searched.
                    m_oversize.begin(m_nFrameLength - static_cast<unsigned>(kHeaderSize));
                    m_nFrameIndex = 0;
                    m_nFrameLength = 0;
                    m_bInFrame = false;
                    skipOversizeFrame();
                }
            } else if (m_nFrameIndex <= 8) {
                // Address, control and protocol: control characters escaped whatever the
                // protocol.
                if (m_nFrameIndex == 5)
                    m_nLCPLength = 0;
                if (m_nFrameIndex == 7)
                    m_nLCP = b * 256;
                else if (m_nFrameIndex == 8)
                    m_nLCP = m_nLCP + b == PPP_PROTOCOL_LCP;
                keepLCP(&b, 1);
                m_nFcs = PppFcs16(m_nFcs, &b, 1);
                put(b, escapeAlways(b) || b < 0x20);
            } else {
                if (m_nLCP != 0)
                    keepLCP(&b, 1);
                m_nFcs = PppFcs16(m_nFcs, &b, 1);
                put(b, escapes(b));
            }
        }
        // The frame's last byte: its check sequence and closing flag. Only inside a frame,
        // so a bad header or a skipped byte leaves no output behind.
        if (m_nFrameIndex >= static_cast<unsigned>(kHeaderSize) && m_nFrameIndex == m_nFrameLength) {
            // The check sequence is complemented and sent low byte first, escaped by the same rule
            // as the payload.
            const uint16_t fcs = static_cast<uint16_t>(~m_nFcs);
            for (const uint8_t c : {static_cast<uint8_t>(fcs & 0xFF), static_cast<uint8_t>(fcs >> 8)})
                put(c, escapes(c));
            out[w++] = kFlag;
            if (m_nLCP != 0) {
                // The map an acknowledgement sets applies from the next frame on.
                m_characterMap.frameToPeer(m_lcpFrame, m_nLCPLength);
                peerMap = m_characterMap.map();
            }
            m_nFrameIndex = 0;
            m_nFrameLength = 0;
            m_bInFrame = false;
            m_nLCP = 0;
        }
    }
    return w;
}

void UHDLCToTrelkConvertorChannel::skipOversizeFrame()
{
    // drop returns how many of the remaining input bytes still belong to the skipped frame, and
    // the read position moves past them.
    m_nReadPos += static_cast<int>(m_oversize.drop(static_cast<unsigned>(m_nByteCount - m_nReadPos)));
}

// Outside Trelk mode, writes are cut into HDLC packets without the cache, so no packet spans two
// calls.
int UHDLCToTrelkConvertorChannel::Write(const char* buffer, int offset, int length)
{
    if (m_nConversionMode != kTrelkFrameConversion)
        return packetize(buffer, offset, length, kHDLCPackets, false);
    return writeHDLC(buffer, offset, length);
}

int UHDLCToTrelkConvertorChannel::sendFrame()
{
    // For example, m_nFillPos at kHeaderSize + 52 gives a payload of 50.
    const int payload = m_nFillPos - kHeaderSize - 2;  // the check sequence is dropped unverified
    writeHeader(m_pOutgoing.get(), static_cast<unsigned>(payload));
    // The fill position is reset before the transport write, so a failing write still leaves the
    // next frame starting clean.
    m_nFillPos = kHeaderSize;
    m_characterMap.frameFromPeer(m_pOutgoing.get() + kHeaderSize, static_cast<size_t>(payload));
    return WriteFrame(reinterpret_cast<const char*>(m_pOutgoing.get()), payload + kHeaderSize);
}

// Returns the sum of the frame writes' results, or the first negative result. Gathered frames are
// flushed at the end of every call.
int UHDLCToTrelkConvertorChannel::writeHDLC(const char* buffer, int offset, int length)
{
    // The escape flag and a partly collected frame carry over to the next call: a local
    // peer's frame may arrive cut anywhere.
    const char* in = buffer + offset;
    char* frame = reinterpret_cast<char*>(m_pOutgoing.get());
    // A non-positive length writes nothing but still flushes.
    const size_t count = length > 0 ? static_cast<size_t>(length) : 0;
    int sum = 0;
    size_t i = 0;
    while (i < count) {
        // When dropping and no flag follows, the rest of the input is ignored, and the dropping
        // state carries into the next call.
        if (m_bDropping) {
            const void* flag = std::memchr(in + i, kFlag, count - i);
            if (flag == nullptr)
                break;
            i = static_cast<size_t>(static_cast<const char*>(flag) - in);
        } else {
            size_t written = 0;
            i += HDLCUnescapeRun(in + i, count - i, frame + m_nFillPos, static_cast<size_t>(kBufferSize - m_nFillPos),
                                 &written, &m_bEscape);
            m_nFillPos += static_cast<int>(written);
            // HDLCUnescapeRun stops at a flag, at the end of input or when the buffer is full.
            // Stopping on anything but a flag therefore means the frame did not fit.
            if (i == count)
                break;
            if (static_cast<uint8_t>(in[i]) != kFlag) {
                // The frame reached the buffer size: dropped up to its closing flag.
                ULOG_WARNING("UHDLCToTrelkConvertorChannel::Write()", "PPP frame is bigger than internal buffer");
                m_bDropping = true;
                m_bEscape = false;
                m_nFillPos = kHeaderSize;
                continue;
            }
        }
        ++i;  // the flag
        m_bEscape = false;
        if (m_bDropping) {
            m_bDropping = false;
            m_nFillPos = kHeaderSize;
        } else if (m_nFillPos > kHeaderSize + 2) {
            const int r = sendFrame();
            if (r < 0)
                return r;
            sum += r;
        } else {
            m_nFillPos = kHeaderSize;  // a runt never joins the next frame
        }
    }
    const int r = WriteFrame(nullptr, 0);
    if (r < 0)
        return r;
    return sum;
}

// In dtls mode each frame is written straight through, and the flush call does nothing. Otherwise
// frames gather in m_pPending and go out on a flush or when the next frame would not fit. A
// gathered frame reports its length as written.
int UHDLCToTrelkConvertorChannel::WriteFrame(const char* frame, int length)
{
    if (m_iTransport == nullptr)
        return CHANNEL_FAILED;
    if (m_bTunnel_dtls) {
        if (frame == nullptr || length == 0)
            return 0;
        return m_iTransport->Write(frame, 0, length);
    }
    if (m_nPendingLength > 0 && (frame == nullptr || m_nPendingLength + length > kBufferSize)) {
        const int r = m_iTransport->Write(m_pPending.get(), 0, m_nPendingLength);
        m_nPendingLength = 0;
        if (r < 0)
            return r;
    }
    if (frame == nullptr)
        return 0;
    UINT32ToUINT16(static_cast<uint32_t>(length));  // the pending count is 16 bits wide
    if (length > kBufferSize)
        return m_iTransport->Write(frame, 0, length);  // larger than any gathering
    std::memcpy(m_pPending.get() + m_nPendingLength, frame, static_cast<size_t>(length));
    m_nPendingLength += length;
    return length;
}

// FastPPPMode can only switch Trelk conversion on; zero or a missing value leaves the mode as it
// was. A missing tunnel_dtls turns dtls mode off and gathering on.
int UHDLCToTrelkConvertorChannel::setProperties(UPropertyList& properties)
{
    if (toInt(properties.getValue("FastPPPMode", ""), 0) != 0) {
        m_nConversionMode = kTrelkFrameConversion;
        ULOG_DETAIL("UHDLCToTrelkConvertorChannel::setProperties()", "fast framing will be used");
    }
    m_bTunnel_dtls = toInt(properties.getValue("tunnel_dtls", ""), 0) != 0;
    ULOG_DETAIL("UHDLCToTrelkConvertorChannel::setProperties()",
                formatMessage("%1, %2", "m_bTunnel_dtls", m_bTunnel_dtls ? 1 : 0));
    return m_iTransport != nullptr ? m_iTransport->setProperties(properties) : 0;
}

// A partial update forwards to the transport and changes nothing here. Without a transport it
// returns 1.
int UHDLCToTrelkConvertorChannel::setProperties(UPropertyList& properties, bool full)
{
    if (full)
        return setProperties(properties);
    return m_iTransport != nullptr ? m_iTransport->setProperties(properties, false) : 1;
}

// The oversize report is added after the transport's properties, and only in Trelk mode.
int UHDLCToTrelkConvertorChannel::getProperties(UPropertyList& properties)
{
    const int result = m_iTransport != nullptr ? m_iTransport->getProperties(properties) : 0;
    if (m_nConversionMode == kTrelkFrameConversion)
        m_oversize.report(properties);
    return result;
}

int UHDLCToTrelkConvertorChannel::getStatistics(int64_t& bytesReceived, int64_t& bytesSent)
{
    return getTransportStatistics(bytesReceived, bytesSent);
}
