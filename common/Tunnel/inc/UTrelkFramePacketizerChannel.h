// The layer under the PPP emulation channel: one whole Trelk frame per Read, one per Write.
//
// Trelk-frame mode ("FastPPPMode" non-zero): frames are cut from the transport's byte
// stream and validated; writes pass through. A frame whose length is over what the reader
// takes (trelkframe::kCheckMaxPayload) is skipped whole by its announced length and counted
// (OversizeFrameSkip); only a header that is not one at all (magic or zero byte wrong)
// resynchronises on the next 0xA7.
// HDLC mode (the default): the transport carries HDLC framing; Read converts each HDLC frame
// into a Trelk frame, Write converts the Trelk frame into HDLC, escaping the control bytes
// the peer's acknowledged character map asks for (HDLCCharacterMap).
//
// The transport is read only when the buffered bytes cannot yield a frame. Open starts the
// incoming stream afresh, so a reconnect never continues the old session's half frame. A
// transport whose orderly end comes with a frame begun and not whole fails the Read
// (FrameCutByEnd.h).
// One thread at a time (see interfaces.h).
#pragma once

#include <memory>

#include "HDLCCharacterMap.h"
#include "OversizeFrameSkip.h"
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
    /// again); the transport's result when that is 0 or negative, but -1 (kFrameCutByEndError)
    /// for its orderly end inside a frame; -1 while `size` is below the waiting Trelk frame
    /// (the frame stays). A frame over the reader's limit (Trelk-frame mode) or too large for
    /// `size` (HDLC mode) is dropped and counted in "FRAMES_OVERSIZE_SKIPPED" (result 0).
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
    /// The transport's items, then "FRAMES_OVERSIZE_SKIPPED": the frames of the transport
    /// dropped as larger than the reader takes, since construction.
    int getProperties(UPropertyList& properties) override;
    /// The transport's counters.
    int getStatistics(int64_t& bytesReceived, int64_t& bytesSent) override;

    int framingMode() const { return m_nFramingMode; }

private:
    int readTrelkFrame(char* buffer, int size);
    /// Passes over buffered bytes of a frame being skipped: true when the frame's end was
    /// buffered, false when its rest (or the next frame) is still to be read.
    bool skipOversizeFrame();
    /// Whether the bytes held, and a frame being skipped, make a frame begun and not whole:
    /// in Trelk-frame mode the rest of a frame over the limit, or a magic byte followed by
    /// nothing or by the zero byte (the resynchronisation lands on each magic byte in turn);
    /// in HDLC mode anything but flags, or the rest of a dropped frame up to its flag.
    bool frameBegun() const;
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
    /// Frames over the reader's limit (Trelk-frame mode) and too large for the caller (HDLC).
    OversizeFrameSkip m_oversize;
    std::unique_ptr<char[]> m_pIncoming;
    std::unique_ptr<char[]> m_pConversion;
    HDLCCharacterMap m_characterMap;
};
