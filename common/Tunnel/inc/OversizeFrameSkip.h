// What every reader of the gateway's Trelk frames does with a frame whose header is whole (the
// magic and zero bytes right) but announces more than the reader takes: it drops the frame
// whole by its announced length, however many reads it spans, and counts it. The length is the
// gateway's, and the bytes behind the header are a packet's, which anyone who can send the
// user a packet chooses: searched for the next magic byte, they would come out as frames of
// that sender's making. Only a header that is none resynchronises on the next magic byte.
//
// The reader finds the header and logs it; this keeps the frame's bytes still to drop and the
// count. One thread at a time, like the channel that owns it.
#pragma once

class UPropertyList;

class OversizeFrameSkip
{
public:
    /// Counts a frame over the reader's limit whose header the reader has passed, and starts
    /// dropping the `payload` bytes that follow it.
    void begin(unsigned payload);
    /// Whether bytes of the frame begun last are still to come.
    bool inFrame() const { return m_nLeft != 0; }
    /// Of the `available` bytes next in the stream, the count of those that belong to the frame
    /// being dropped (the reader passes over them).
    unsigned drop(unsigned available);
    /// Counts a frame the reader dropped another way (too large for the caller's buffer).
    void countDropped() { ++m_nCount; }
    /// A new stream: nothing more of a frame being dropped comes. The count stays.
    void reset() { m_nLeft = 0; }
    /// Sets "FRAMES_OVERSIZE_SKIPPED" to the frames counted since construction.
    void report(UPropertyList& properties) const;

private:
    unsigned m_nLeft = 0;
    unsigned long long m_nCount = 0;
};
