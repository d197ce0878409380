// The packetizer: whatever chunks its user writes, the transport gets whole packets, one
// packet per transport write, so that a datagram transport never carries a broken frame.
// Packets are HDLC frames (flag to flag, framing mode 1) or Trelk frames (mode 2,
// "FastPPPMode"). Reads pass through unchanged. A suspended packetizer passes writes
// through as they come.
//
// A packet that spans writes waits in a 4000-byte cache, allocated by Open and emptied by
// Close. One thread at a time (see interfaces.h).
#pragma once

#include "AutoMemory.h"
#include "interfaces.h"

class UFramePacketizerChannel : public IUChannelImpl
{
public:
    static constexpr int kCacheCapacity = 4000;
    static constexpr int kHDLCPackets = 1;
    static constexpr int kTrelkFramePackets = 2;

    /// Ends with setPacketizing(true).
    explicit UFramePacketizerChannel(IUChannel* transport);
    /// Releases the cache; neither closes nor deletes the transport.
    ~UFramePacketizerChannel() override;

    int getType() override { return CHANNEL_TYPE_FRAME_PACKETIZER; }
    /// Allocates a fresh cache and opens the transport (even when it is open): 0, or -1
    /// without a transport or when the transport's Open fails.
    int Open() override;
    /// Closes the transport and empties the cache; always 0.
    int Close() override;
    /// Answers `length` once every byte is written, cached or dropped (one byte before a
    /// packet: a doubled flag or a stray byte); -1 when not open or a transport write fails
    /// (the cache is emptied).
    int Write(const char* buffer, int offset, int length) override;
    /// "FastPPPMode": non-zero selects Trelk frames, anything else HDLC frames; then the
    /// transport's answer (0 without one).
    int setProperties(UPropertyList& properties) override;
    /// Update form: "FastPPPMode" changes the framing only when it is a number; then the
    /// transport's answer (1 without one). `full` calls the one-argument form.
    int setProperties(UPropertyList& properties, bool full) override;

    /// A suspended packetizer passes writes through; either way the cache is emptied.
    void setPacketizing(bool on);
    int framingMode() const { return m_nFramingMode; }

protected:
    /// Open without the cache (the converter's packetizer part).
    int openTransport(const char* label, bool packetizing, bool allocateCache);
    /// The packetizing loop over `finder` of `framing`, with or without the cache.
    int packetize(const char* buffer, int offset, int length, int framing, bool useCache);

    AutoMemory m_cache;
    int m_nCacheLength;
    int m_nFramingMode;

private:
    int writePacket(const char* bytes, int length);
};
