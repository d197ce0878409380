/*
 * Sits on a transport channel and, while packetizing, cuts the written byte stream into whole
 * packets. Each packet goes to the transport as its own write, using either HDLC or fast Trelk
 * framing depending on the FastPPPMode property. While suspended, writes go through unchanged. A
 * packet cut across Write calls waits in m_cache, whose fill level m_nCacheLength is shared with
 * the packet finder. That fill level is reset on open, close, a mode switch and any failed write.
 * Open must succeed first, because packetize refuses to work while the channel is not opened.
 */
#include "UFramePacketizerChannel.h"

#include "IUErrorLog.h"
#include "PacketFinders.h"
#include "UCatch.h"
#include "UFormatter.h"
#include "UHashTable.h"
#include "m_strings.h"

UFramePacketizerChannel::UFramePacketizerChannel(IUChannel* transport)
    : IUChannelImpl(transport), m_nCacheLength(0), m_nFramingMode(kHDLCPackets)
{
    setPacketizing(true);
}

UFramePacketizerChannel::~UFramePacketizerChannel() = default;

// Packetizing is the inverse of the suspended flag. Any cached part packet is dropped, because it
// belongs to the previous mode's stream.
void UFramePacketizerChannel::setPacketizing(bool on)
{
    setSuspended(!on);
    m_nCacheLength = 0;
}

// Shared with subclasses, which pass allocateCache false and so leave m_cache as it is. UGuard
// turns a UTHROW into the returned code. m_bOpened follows the transport's result before any
// throw.
int UFramePacketizerChannel::openTransport(const char* label, bool packetizing, bool allocateCache)
{
    ULOG_DETAIL(label, "enter");
    const int result = UGuard(UCATCH_SITE("UFramePacketizerChannel::Open() - EXCEPTION", "Open"), nullptr, [&] {
        if (m_iTransport == nullptr)
            UTHROW(label, "%s", "m_iTransport is NULL\n");
        if (allocateCache) {
            m_cache.malloc(kCacheCapacity);
            m_nCacheLength = 0;
        }
        if (!packetizing)
            ULOG_WARNING(label, "Packetizer in passthrough mode");
        const int rc = m_iTransport->Open();
        m_bOpened = rc == 0;
        if (rc != 0)
            UTHROW(label, "%s, %d", "m_iTransport->Open() failed", rc);
        return CHANNEL_OK;
    });
    ULOG_DETAIL(label, formatMessage("%1, %2", "exit", result));
    return result;
}

int UFramePacketizerChannel::Open()
{
    return openTransport("UFramePacketizerChannel::Open()", !m_bSuspended, true);
}

int UFramePacketizerChannel::Close()
{
    ULOG_DETAIL("UFramePacketizerChannel::Close()", "enter");
    m_bOpened = false;
    if (m_iTransport != nullptr)
        m_iTransport->Close();
    m_nCacheLength = 0;
    ULOG_DETAIL("UFramePacketizerChannel::Close()", "exit");
    return CHANNEL_OK;
}

int UFramePacketizerChannel::Write(const char* buffer, int offset, int length)
{
    if (m_bSuspended)
        return IUChannelImpl::Write(buffer, offset, length);
    return packetize(buffer, offset, length, m_nFramingMode, true);
}

// A negative transport result is thrown, so the surrounding UGuard ends the whole Write. Only
// accepted bytes are added to m_nBytesSent.
int UFramePacketizerChannel::writePacket(const char* bytes, int length)
{
    const int rc = m_iTransport->Write(bytes, 0, length);
    if (rc < 0)
        UTHROW("UFramePacketizerChannel::Write()", "%s, %d", "m_iTranspot->Write() failed", rc);
    m_nBytesSent += rc;
    return rc;
}

// Walks the data with the finder, which reports how many bytes it took and where a packet starts
// and ends. It may also move bytes into the cache and change m_nCacheLength.
int UFramePacketizerChannel::packetize(const char* buffer, int offset, int length, int framing, bool useCache)
{
    const int result = UGuard(UCATCH_SITE("UFramePacketizerChannel::Write() - EXCEPTION", "Write"), nullptr, [&] {
        if (!m_bOpened || m_iTransport == nullptr)
            UTHROW("UFramePacketizerChannel::Write()", "%s", "not opened");
        const auto finder = framing == kTrelkFramePackets ? &findFastTrelkPacket : &findHDLCPacket;
        char* cache = useCache ? static_cast<char*>(m_cache.m_pBuffer) : nullptr;
        unsigned position = static_cast<unsigned>(offset);
        int remaining = length;
        while (remaining > 0) {
            // This is captured before the finder changes m_nCacheLength. When a packet continues
            // from the cache, start is an offset into the cache, so no leading bytes from buffer
            // are written.
            const bool wasCached = cache != nullptr && m_nCacheLength > 0;
            unsigned start = PACKET_NONE, end = PACKET_NONE;
            const int consumed = finder(buffer, position, remaining, start, end, cache,
                                        cache != nullptr ? &m_nCacheLength : nullptr, kCacheCapacity);
            // No packet boundary was found: the taken bytes pass through unframed, and a leftover
            // cache is discarded so it never joins unrelated data.
            if (start == PACKET_NONE && end == PACKET_NONE) {
                if (consumed > 0)
                    writePacket(buffer + position, consumed);
                if (m_nCacheLength > 0) {
                    ULOG_WARNING("UFramePacketizerChannel::Write()",
                                 "internal buffer has data, but no header is found - not a valid condition");
                    m_nCacheLength = 0;
                }
            } else {
                // Bytes before a packet that starts in the data go through; exactly one
                // (a doubled flag, a stray byte) is dropped.
                if (!wasCached && start != PACKET_NONE && start > position + 1)
                    writePacket(buffer + position, static_cast<int>(start - position));
                if (end != PACKET_NONE) {
                    if (cache != nullptr && m_nCacheLength > 0) {
                        writePacket(cache + start, static_cast<int>(end - start));
                        m_nCacheLength = 0;
                    } else {
                        writePacket(buffer + start, static_cast<int>(end - start));
                    }
                }
            }
            // When the finder took nothing but completed a packet from the cache, the loop repeats
            // at the same position with remaining unchanged.
            if (consumed <= 0) {
                if (end != PACKET_NONE)
                    continue;  // the cache was delivered; the data is looked at again
                // Nothing taken and nothing to deliver: the rest goes through as it is.
                writePacket(buffer + position, remaining);
                break;
            }
            remaining -= consumed;
            position += static_cast<unsigned>(consumed);
        }
        // The full length is reported as written even when single bytes or a leftover cache were
        // dropped.
        return length;
    });
    // After a failed write the cache is cleared, so the next write does not complete a packet from
    // the stream that failed.
    if (result < 0)
        m_nCacheLength = 0;
    return result;
}

int UFramePacketizerChannel::setProperties(UPropertyList& properties)
{
    // A missing, zero or non-numeric value selects HDLC framing. The properties are then
    // forwarded, and the result is 0 when there is no transport.
    if (toInt(properties.getValue("FastPPPMode", ""), 0) != 0) {
        m_nFramingMode = kTrelkFramePackets;
        ULOG_DETAIL("UFramePacketizerChannel::setProperties()", "fast framing will be used");
    } else {
        m_nFramingMode = kHDLCPackets;
    }
    return m_iTransport != nullptr ? m_iTransport->setProperties(properties) : 0;
}

// A partial update changes the mode only when FastPPPMode parses as a number, and otherwise keeps
// the current mode. Without a transport it returns 1.
int UFramePacketizerChannel::setProperties(UPropertyList& properties, bool full)
{
    if (full)
        return setProperties(properties);
    bool isNumber = false;
    const int mode = toInt(properties.getValue("FastPPPMode", ""), 0, &isNumber);
    if (isNumber) {
        m_nFramingMode = mode != 0 ? kTrelkFramePackets : kHDLCPackets;
        ULOG_DETAIL("UFramePacketizerChannel::setProperties()",
                    mode != 0 ? "fast framing will be used" : "HDLC framing will be used");
    }
    return m_iTransport != nullptr ? m_iTransport->setProperties(properties, false) : 1;
}
