// Between a local PPP peer speaking HDLC framing and the gateway connection.
//
// HDLC mode (default): the gateway speaks HDLC too; Read passes through, Write goes through
// the packetizer part (HDLC packets, no cache: whole frames one per transport write, an
// unfinished tail as it is).
// Trelk-frame mode ("FastPPPMode" non-zero): HDLC from above becomes Trelk frames below and
// Trelk frames from below become HDLC above, converted on the fly, with the control bytes the
// local peer's acknowledged character map names escaped (HDLCCharacterMap). Frames go to the
// transport one write each ("tunnel_dtls" non-zero) or gathered, one write per call. A frame
// from below longer than kMaxIncomingFrame is skipped whole by its announced length and counted
// (OversizeFrameSkip); only a header that is none resynchronises on the next 0xA7. A transport
// whose orderly end comes inside a frame fails the Read (FrameCutByEnd.h): the local peer has
// only the frame's start, without its closing flag.
//
// Reading and writing keep separate state and buffers; Open starts both afresh. One thread
// at a time (see interfaces.h).
#pragma once

#include <memory>

#include "HDLCCharacterMap.h"
#include "OversizeFrameSkip.h"
#include "UFramePacketizerChannel.h"

class UHDLCToTrelkConvertorChannel : public UFramePacketizerChannel
{
public:
    static constexpr int kBufferSize = 20480;     ///< each of the three buffers
    static constexpr int kMaxIncomingFrame = 2000; ///< longest Trelk frame read, header included
    static constexpr int kHDLCConversion = 1;
    static constexpr int kTrelkFrameConversion = 2;

    explicit UHDLCToTrelkConvertorChannel(IUChannel* transport);
    ~UHDLCToTrelkConvertorChannel() override;

    /// Opens the transport (even when it is open) and resets the conversion state: 0, or -1.
    int Open() override;
    /// Closes the transport; always 0.
    int Close() override;
    /// HDLC mode: the transport's Read. Trelk-frame mode: HDLC bytes converted from the
    /// buffered Trelk frames (0 when only skipped bytes were seen or `size` is 7 or less),
    /// or the transport's result when that is 0 or negative, but -1 (kFrameCutByEndError) for
    /// its orderly end inside a frame.
    int Read(char* buffer, int size) override;
    /// HDLC mode: the packetizer's Write. Trelk-frame mode: the sum of the WriteFrame results
    /// of the frames completed by the call (0 when none), or the first negative one; input is
    /// lost only then.
    int Write(const char* buffer, int offset, int length) override;
    /// "FastPPPMode" non-zero selects Trelk-frame conversion (otherwise unchanged);
    /// "tunnel_dtls" non-zero sends each frame alone. Then the transport's answer.
    int setProperties(UPropertyList& properties) override;
    /// Update form: passes the list on (the packetizer part stays in HDLC framing).
    int setProperties(UPropertyList& properties, bool full) override;
    /// The transport's items, then in Trelk-frame mode "FRAMES_OVERSIZE_SKIPPED": the frames
    /// from below skipped as longer than Read takes, since construction.
    int getProperties(UPropertyList& properties) override;
    /// The transport's counters.
    int getStatistics(int64_t& bytesReceived, int64_t& bytesSent) override;

    /// One Trelk frame to the transport, at once or gathered; a null frame flushes what was
    /// gathered. Its length, the transport's result, or a failed write's negative result.
    virtual int WriteFrame(const char* frame, int length);
    /// Only effect: Open warns when it is false.
    void setPacketizeFlag(bool on) { m_bPacketize = on; }

    bool tunnelDtls() const { return m_bTunnel_dtls; }
    int conversionMode() const { return m_nConversionMode; }

private:
    int readTrelkFrames(char* buffer, int size);
    /// Passes over the buffered bytes of a frame being skipped, as many as are buffered.
    void skipOversizeFrame();
    int writeHDLC(const char* buffer, int offset, int length);
    void resetConversion();
    int sendFrame();

    bool m_bPacketize;
    bool m_bTunnel_dtls;
    int m_nConversionMode;

    // Writing: the Trelk frame being assembled from HDLC input.
    std::unique_ptr<unsigned char[]> m_pOutgoing;
    int m_nFillPos;
    bool m_bEscape;
    bool m_bDropping;  ///< an oversized frame is dropped up to its closing flag
    std::unique_ptr<char[]> m_pPending;
    int m_nPendingLength;

    // Reading: Trelk-frame bytes from the transport, converted as the caller reads.
    std::unique_ptr<unsigned char[]> m_pIncoming;
    int m_nReadPos;
    int m_nByteCount;
    unsigned m_nFrameIndex;
    unsigned m_nFrameLength;
    bool m_bInFrame;
    int m_nLCP;
    uint16_t m_nFcs;
    unsigned char m_lcpFrame[256];  ///< the LCP frame being converted, from its address field
    unsigned m_nLCPLength;
    HDLCCharacterMap m_characterMap;
    OversizeFrameSkip m_oversize;
};
