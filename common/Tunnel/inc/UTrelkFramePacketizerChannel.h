// The layer under the PPP emulation channel: one whole Trelk frame per Read, one per Write.
//
// Trelk-frame mode ("FastPPPMode" non-zero): frames are cut from the transport's byte
// stream and validated, resynchronising on 0xA7 after a bad header; writes pass through.
// HDLC mode (the default): the transport carries HDLC framing; Read converts each HDLC frame
// into a Trelk frame, Write converts the Trelk frame into HDLC, escaping the control bytes
// the peer's acknowledged character map asks for (HDLCCharacterMap).
//
// The transport is read only when the buffered bytes cannot yield a frame. Open starts the
// incoming stream afresh, so a reconnect never continues the old session's half frame.
// One thread at a time (see interfaces.h).
#pragma once

#include <memory>

#include "HDLCCharacterMap.h"
#include "interfaces.h"

class UTrelkFramePacketizerChannel : public IUChannelImpl
{
public:
    static constexpr int kBufferSize = 20480;  ///< incoming and conversion buffer
    static constexpr int kHDLCMode = 0;
    static constexpr int kTrelkFrameMode = 2;

    explicit UTrelkFramePacketizerChannel(IUChannel* transport);
    /// Neither closes nor deletes the transport.
    ~UTrelkFramePacketizerChannel() override;

    int getType() override { return CHANNEL_TYPE_TRELK_FRAME_PACKETIZER; }
    /// Opens the transport (0 when this layer is open already); -1 without a transport or
    /// when the transport's Open fails.
    int Open() override;
    /// Closes the transport; always 0.
    int Close() override;
    /// One Trelk frame into `buffer`: its size; 0 when no whole frame is ready yet (call
    /// again); the transport's result when that is 0 or negative; -1 while `size` is below
    /// the waiting Trelk frame (the frame stays). In HDLC mode a frame too large for `size`
    /// is dropped with a warning (result 0).
    int Read(char* buffer, int size) override;
    /// One Trelk frame: the transport's result. In HDLC mode HDLC_ENCODE_INVALID or
    /// HDLC_ENCODE_NO_ROOM when the frame cannot be converted (nothing written).
    int Write(const char* buffer, int offset, int length) override;
    /// 1 when buffered bytes wait and no transport read is due, else the transport's answer;
    /// -1 when not open.
    int isAvailable(int timeoutMs) override;
    /// Reads "FastPPPMode", then passes the list on.
    int setProperties(UPropertyList& properties) override;
    using IUChannelImpl::setProperties;
    /// The transport's counters.
    int getStatistics(int64_t& bytesReceived, int64_t& bytesSent) override;

    int framingMode() const { return m_nFramingMode; }

private:
    int readTrelkFrame(char* buffer, int size);
    int readHDLC(char* buffer, int size);
    /// Moves the unread bytes to the start of the incoming buffer.
    void compact();
    /// HDLC mode: frees room in a buffer full of bytes that hold no frame.
    void discardFlaglessBytes();
    void resetIncoming();

    int m_nFramingMode;
    bool m_bNeedRead;
    unsigned m_nReadPos;
    unsigned m_nDataLength;
    /// HDLC mode: bytes are dropped up to the next flag (the rest of a dropped frame).
    bool m_bSkipToFlag;
    std::unique_ptr<char[]> m_pIncoming;
    std::unique_ptr<char[]> m_pConversion;
    HDLCCharacterMap m_characterMap;
};
