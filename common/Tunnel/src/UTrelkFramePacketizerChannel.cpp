/*
 * Channel over a transport that hands out one whole frame per Read, in one of two modes chosen by
 * the "FastPPPMode" property. In trelk frame mode, CheckTrelkFrame cuts frames from the incoming
 * bytes and writes pass straight through. In HDLC mode, reads decode HDLC into trelk frames and
 * writes encode the other way, with a character map updated from every frame in both directions.
 * Unread bytes sit in m_pIncoming between m_nReadPos and m_nDataLength, and m_bNeedRead says the
 * next Read must pull from the transport first. Frames too large to return are dropped, and the
 * drop counts are reported through getProperties.
 */
#include "UTrelkFramePacketizerChannel.h"

#include <algorithm>
#include <cstring>

#include "FrameCutByEnd.h"
#include "HDLCCodec.h"
#include "IUErrorLog.h"
#include "UCatch.h"
#include "UFormatter.h"
#include "UHashTable.h"
#include "m_strings.h"

// Both buffers hold kBufferSize bytes, and the channel starts in HDLC mode.
UTrelkFramePacketizerChannel::UTrelkFramePacketizerChannel(IUChannel* transport)
    : IUChannelImpl(transport),
      m_nFramingMode(kHDLCMode),
      m_bNeedRead(true),
      m_nReadPos(0),
      m_nDataLength(0),
      m_bSkipToFlag(false),
      m_pIncoming(new char[kBufferSize]),
      m_pConversion(new char[kBufferSize])
{
}

UTrelkFramePacketizerChannel::~UTrelkFramePacketizerChannel() = default;

// Forgets all held bytes and any frame being dropped.
void UTrelkFramePacketizerChannel::resetIncoming()
{
    m_bNeedRead = true;
    m_nReadPos = 0;
    m_nDataLength = 0;
    m_bSkipToFlag = false;
    m_oversize.reset();
}

// An already open channel returns OK without touching its state. Otherwise the buffer, the
// character map and the last error are cleared before the transport opens, and a failed open
// throws into the guard.
int UTrelkFramePacketizerChannel::Open()
{
    return UGuard(UCATCH_SITE("UTrelkFramePacketizerChannel::Open() - EXCEPTION", "Open"), nullptr, [&] {
        if (m_iTransport == nullptr)
            UTHROW("UTrelkFramePacketizerChannel::Open()", "%s", "m_iTransport is NULL\n");
        if (m_bOpened)
            return CHANNEL_OK;
        resetIncoming();
        m_characterMap.reset();
        clearLastError();
        const int rc = m_iTransport->Open();
        m_bOpened = rc == 0;
        if (rc != 0)
            UTHROW("UTrelkFramePacketizerChannel::Open()", "%s, %d", "m_iTransport->Open() failed", rc);
        return CHANNEL_OK;
    });
}

// The channel is marked closed even if the transport's Close fails; held bytes stay until the next
// Open.
int UTrelkFramePacketizerChannel::Close()
{
    return UGuard(UCATCH_SITE("UTrelkFramePacketizerChannel::Close() - EXCEPTION", "Close"), nullptr, [&] {
        m_bOpened = false;
        if (m_iTransport != nullptr)
            m_iTransport->Close();
        return CHANNEL_OK;
    });
}

// Moves the unread bytes to the buffer's start. Example: read position 10 and data length 25 move
// 15 bytes, leaving data length 15 and position 0.
void UTrelkFramePacketizerChannel::compact()
{
    if (m_nReadPos != 0) {
        std::memmove(m_pIncoming.get(), m_pIncoming.get() + m_nReadPos, m_nDataLength - m_nReadPos);
        m_nDataLength -= m_nReadPos;
        m_nReadPos = 0;
    }
}

// Returns a frame's length, CHANNEL_NOTHING_YET, or the transport's own result. The transport is
// read only when m_bNeedRead is set, appending after the held bytes. In HDLC mode a full buffer is
// thinned first, so the read has room.
int UTrelkFramePacketizerChannel::Read(char* buffer, int size)
{
    if (m_bNeedRead) {
        if (m_nFramingMode != kTrelkFrameMode && m_nDataLength >= static_cast<unsigned>(kBufferSize))
            discardFlaglessBytes();
        if (m_iTransport == nullptr)
            return CHANNEL_FAILED;
        const int n = m_iTransport->Read(m_pIncoming.get() + m_nDataLength, kBufferSize - static_cast<int>(m_nDataLength));
        // A peer that closes while part of a frame is held yields the cut-frame error instead of a
        // plain close.
        if (n == CHANNEL_PEER_CLOSED && frameBegun()) {
            setLastError(kFrameCutByEndError, kFrameCutByEndText);
            ULOG_ERROR("UTrelkFramePacketizerChannel::Read()", kFrameCutByEndText);
            return CHANNEL_FAILED;
        }
        // Zero or a negative transport result is passed on unchanged.
        if (n <= 0)
            return n;
        if (m_bSkipToFlag) {
            // The rest of a dropped frame: keep from the next flag on.
            char* fresh = m_pIncoming.get() + m_nDataLength;
            const void* flag = std::memchr(fresh, trelkframe::kFlag, static_cast<size_t>(n));
            // No flag in this read: all of it is dropped, and both m_bSkipToFlag and m_bNeedRead
            // stay set for the next Read.
            if (flag == nullptr)
                return CHANNEL_NOTHING_YET;
            // Example: n 10 with a flag at offset 3 keeps 7 bytes, moved so the flag follows the
            // held data.
            const int kept = n - static_cast<int>(static_cast<const char*>(flag) - fresh);
            std::memmove(fresh, flag, static_cast<size_t>(kept));
            m_nDataLength += static_cast<unsigned>(kept);
            m_bSkipToFlag = false;
        } else {
            m_nDataLength += static_cast<unsigned>(n);
        }
        m_bNeedRead = false;
    }
    return m_nFramingMode == kTrelkFrameMode ? readTrelkFrame(buffer, size) : readHDLC(buffer, size);
}

// Loops until it has a frame, needs more bytes, or fails; a frame still being dropped is finished
// first.
int UTrelkFramePacketizerChannel::readTrelkFrame(char* buffer, int size)
{
    if (m_oversize.inFrame() && !skipOversizeFrame())
        return CHANNEL_NOTHING_YET;
    for (;;) {
        const int r = CheckTrelkFrame(m_pIncoming.get() + m_nReadPos, static_cast<int>(m_nDataLength - m_nReadPos),
                                      buffer, size);
        // A whole frame was copied into `buffer`; once every held byte is used, the buffer starts
        // over empty.
        if (r >= 0) {
            m_nReadPos += static_cast<unsigned>(r);
            if (m_nReadPos == m_nDataLength) {
                m_nReadPos = 0;
                m_nDataLength = 0;
                m_bNeedRead = true;
            }
            return r;
        }
        if (r == TRELK_FRAME_NEED_MORE) {
            // Compacting lets the next transport read append after the partial frame.
            compact();
            m_bNeedRead = true;
            return CHANNEL_NOTHING_YET;
        }
        // The caller's buffer is smaller than the frame; the frame stays held, so repeated Reads
        // with the same size fail again.
        if (r == TRELK_FRAME_NO_ROOM) {
            ULOG_ERROR("UTrelkFramePacketizerChannel::Read()",
                       "Not enought space in buffer. Reading buffer should be greater than single trelk frame");
            return CHANNEL_FAILED;
        }
        if (r == TRELK_FRAME_TOO_LONG) {
            // A whole header: its frame goes by its length, never searched.
            const unsigned payload =
                trelkframe::readPayloadLength(reinterpret_cast<const unsigned char*>(m_pIncoming.get() + m_nReadPos));
            ULOG_ERROR("UTrelkFramePacketizerChannel::Read()",
                       formatMessage("%1, %2", "Frame longer than the reader takes - skipped", payload));
            m_oversize.begin(payload);
            m_nReadPos += trelkframe::kHeaderSize;
            if (!skipOversizeFrame())
                return CHANNEL_NOTHING_YET;
            continue;
        }
        // Any other result is a bad header: the search resumes at the next magic byte after the
        // current position, and with none, all held bytes are dropped.
        ULOG_ERROR("UTrelkFramePacketizerChannel::Read()", formatMessage("%1, %2", "Wrong header", r));
        const char* from = m_pIncoming.get() + m_nReadPos + 1;
        const char* end = m_pIncoming.get() + m_nDataLength;
        const void* magic = from < end ? std::memchr(from, trelkframe::kMagic, static_cast<size_t>(end - from)) : nullptr;
        if (magic == nullptr) {
            m_nReadPos = 0;
            m_nDataLength = 0;
            m_bNeedRead = true;
            return CHANNEL_NOTHING_YET;
        }
        m_nReadPos = static_cast<unsigned>(static_cast<const char*>(magic) - m_pIncoming.get());
        compact();
    }
}

// Whether held bytes belong to an incomplete frame, which decides if a peer close counts as a cut
// frame. In HDLC mode that is any non-flag byte or a pending skip. In trelk mode it is a frame
// being dropped, or a magic byte that is last or followed by zero; for example, a lone magic byte
// counts.
bool UTrelkFramePacketizerChannel::frameBegun() const
{
    const auto* held = reinterpret_cast<const unsigned char*>(m_pIncoming.get()) + m_nReadPos;
    const unsigned count = m_nDataLength - m_nReadPos;
    if (m_nFramingMode != kTrelkFrameMode)
        return m_bSkipToFlag || std::any_of(held, held + count, [](unsigned char b) { return b != trelkframe::kFlag; });
    if (m_oversize.inFrame())
        return true;
    // Fewer bytes than a header (or a whole header that announces more): a header that is
    // none would resynchronise on each later magic byte in turn.
    for (unsigned at = 0; at < count; ++at) {
        if (held[at] == trelkframe::kMagic && (at + 1 == count || held[at + 1] == 0))
            return true;
    }
    return false;
}

// Drops as much of the oversize frame as is held and returns true once it is over. Otherwise every
// held byte belonged to it, so the buffer is emptied and more reading is asked for.
bool UTrelkFramePacketizerChannel::skipOversizeFrame()
{
    m_nReadPos += m_oversize.drop(m_nDataLength - m_nReadPos);
    if (!m_oversize.inFrame())
        return true;
    m_nReadPos = 0;
    m_nDataLength = 0;
    m_bNeedRead = true;
    return false;
}

int UTrelkFramePacketizerChannel::readHDLC(char* buffer, int size)
{
    // Nothing is held: ask for a transport read.
    if (m_nReadPos == m_nDataLength) {
        m_nReadPos = 0;
        m_nDataLength = 0;
        m_bNeedRead = true;
        return CHANNEL_NOTHING_YET;
    }
    const char* const data = m_pIncoming.get() + m_nReadPos;
    const int count = static_cast<int>(m_nDataLength - m_nReadPos);
    unsigned consumed = 0;
    // `consumed` receives how many input bytes the decoded frame took.
    const int r = HDLCToTrelk(data, count, buffer, size, &consumed);
    if (r == HDLC_NO_FRAME) {
        // No complete frame yet: keep the partial bytes at the front and read more.
        compact();
        m_bNeedRead = true;
        return CHANNEL_NOTHING_YET;
    }
    if (r == HDLC_NO_ROOM) {
        // Kept, such a frame would fail every later Read: drop it up to its closing flag
        // (which stays, as the next frame's opening flag).
        m_oversize.countDropped();
        ULOG_WARNING("UTrelkFramePacketizerChannel::Read()",
                     formatMessage("%1, %2", "frame is larger than the reading buffer - dropped", size));
        const char* end = data + count;
        const char* p = data;
        // Leading flags are skipped so that the search finds the oversize frame's closing flag,
        // not its opening one.
        while (p < end && static_cast<unsigned char>(*p) == trelkframe::kFlag)
            ++p;
        const void* flag = p < end ? std::memchr(p, trelkframe::kFlag, static_cast<size_t>(end - p)) : nullptr;
        // With no closing flag held, every byte is dropped and later reads skip up to the next
        // flag.
        if (flag == nullptr) {
            m_nReadPos = 0;
            m_nDataLength = 0;
            m_bSkipToFlag = true;
            m_bNeedRead = true;
        } else {
            m_nReadPos = static_cast<unsigned>(static_cast<const char*>(flag) - m_pIncoming.get());
        }
        return CHANNEL_NOTHING_YET;
    }
    // Other negative results from the decoder are returned as they are.
    if (r < 0)
        return r;
    // The map learns from the decoded frame's payload, the part after the header.
    m_characterMap.frameFromPeer(reinterpret_cast<const unsigned char*>(buffer) + trelkframe::kHeaderSize,
                                 static_cast<size_t>(r - trelkframe::kHeaderSize));
    m_nReadPos += consumed;
    if (m_nReadPos == m_nDataLength) {
        // Keep the closing flag alone, so that the buffer starts over.
        m_pIncoming[0] = static_cast<char>(trelkframe::kFlag);
        m_nDataLength = 1;
        m_nReadPos = 0;
    }
    return r;
}

void UTrelkFramePacketizerChannel::discardFlaglessBytes()
{
    // A full buffer without a frame: keep from the last flag on; when that is the first
    // byte (or there is none) the frame is longer than any buffer and goes whole.
    compact();
    const char* data = m_pIncoming.get();
    unsigned last = m_nDataLength;
    // Scans back to the last flag; `last` ends one past it, or at 0 when no byte is a flag.
    while (last > 0 && static_cast<unsigned char>(data[last - 1]) != trelkframe::kFlag)
        --last;
    unsigned dropped;
    // Example: a last flag at index 100 gives `last` 101, drops 100 bytes and moves the flag to
    // index 0. A flag at index 0 gives `last` 1, and the whole buffer goes.
    if (last > 1) {
        dropped = last - 1;
        std::memmove(m_pIncoming.get(), data + dropped, m_nDataLength - dropped);
        m_nDataLength -= dropped;
    } else {
        dropped = m_nDataLength;
        m_nDataLength = 0;
        m_bSkipToFlag = true;
    }
    ULOG_WARNING("UTrelkFramePacketizerChannel::Read()",
                 formatMessage("%1, %2", "no HDLC frame in a full buffer - bytes dropped", dropped));
}

// In trelk mode the bytes go straight to the transport. In HDLC mode they are encoded into
// m_pConversion with the current map, and the map is updated from the payload only after a
// successful encoding. The transport's result for the encoded bytes is returned.
int UTrelkFramePacketizerChannel::Write(const char* buffer, int offset, int length)
{
    if (m_iTransport == nullptr)
        return CHANNEL_FAILED;
    if (m_nFramingMode == kTrelkFrameMode)
        return m_iTransport->Write(buffer, offset, length);
    const int r = TrelkToHDLC(buffer + offset, length, m_pConversion.get(), kBufferSize, m_characterMap.map());
    if (r <= 0) {
        ULOG_ERROR("UTrelkFramePacketizerChannel::Write()", "TrelkToHDLC convertor failed");
        return r;
    }
    m_characterMap.frameToPeer(reinterpret_cast<const unsigned char*>(buffer + offset) + trelkframe::kHeaderSize,
                               static_cast<size_t>(length - trelkframe::kHeaderSize));
    return m_iTransport->Write(m_pConversion.get(), 0, r);
}

int UTrelkFramePacketizerChannel::isAvailable(int timeoutMs)
{
    if (!m_bOpened) {
        ULOG_DETAIL("UTrelkFramePacketizerChannel::isAvailable()", "is not open");
        return CHANNEL_FAILED;
    }
    // Held bytes that still await parsing make the channel readable without asking the transport.
    if (m_nDataLength != 0 && !m_bNeedRead)
        return 1;
    return m_iTransport != nullptr ? m_iTransport->isAvailable(timeoutMs) : 0;
}

// A non-zero "FastPPPMode" selects trelk frame mode, and an absent or zero one selects HDLC. Held
// bytes are not reset on a change. The properties are then passed on to the transport.
int UTrelkFramePacketizerChannel::setProperties(UPropertyList& properties)
{
    if (toInt(properties.getValue("FastPPPMode", ""), 0) != 0) {
        m_nFramingMode = kTrelkFrameMode;
        ULOG_DETAIL("UTrelkFramePacketizerChannel::setProperties()", "fast framing will be used");
    } else {
        m_nFramingMode = kHDLCMode;
        ULOG_DETAIL("UTrelkFramePacketizerChannel::setProperties()", "hdlc convertor will be used");
    }
    return m_iTransport != nullptr ? m_iTransport->setProperties(properties) : 0;
}

// The transport's properties come first, then the oversize drop counts are added.
int UTrelkFramePacketizerChannel::getProperties(UPropertyList& properties)
{
    const int result = m_iTransport != nullptr ? m_iTransport->getProperties(properties) : 0;
    m_oversize.report(properties);
    return result;
}

// Byte counts come from the transport, not from this channel.
int UTrelkFramePacketizerChannel::getStatistics(int64_t& bytesReceived, int64_t& bytesSent)
{
    return getTransportStatistics(bytesReceived, bytesSent);
}
