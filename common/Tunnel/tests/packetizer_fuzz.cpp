// The packetizer channels on arbitrary bytes over a scripted transport with fuzz-chosen
// cuts: the converter's Read (gateway bytes) and Write (local HDLC) in both modes, and the
// frame packetizer's Read in both modes. Input: flags byte (bit 0 Trelk frames, bit 1 one
// write per frame), cut byte, reader size byte, then the stream. Checks bounded results,
// progress, that every Trelk frame handed to a transport is well formed, and that both readers
// of Trelk frames (the converter and the frame packetizer, each with its own limit) read them,
// and fail at an end inside a frame, as one pass over the whole stream does, whatever the cuts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "HDLCCodec.h"
#include "IUErrorLog.h"
#include "UHDLCToTrelkConvertorChannel.h"
#include "UHashTable.h"
#include "UTrelkFramePacketizerChannel.h"
#include "support/PacketRecorder.h"
#include "support/ReferenceHDLC.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// A7 00 <L> and L bytes, as many as the bytes hold, and nothing else.
void checkTrelkFrames(const std::string& bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        check(bytes.size() - at >= 4);
        const auto* b = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        check(b[0] == 0xA7 && b[1] == 0);
        const size_t length = (static_cast<size_t>(b[2]) << 8) | b[3];
        check(bytes.size() - at >= 4 + length);
        at += 4 + length;
    }
}

// The frames a reader taking payloads of at most `maxPayload` bytes must read from `stream`
// in Trelk-frame mode: a frame over that limit skipped whole by its length (counted in
// `skipped`), a header that is none skipped up to the next magic byte. `cut`: the stream ends
// inside a frame (one not whole, one being skipped, or fewer bytes than a header that hold a
// magic byte followed by nothing or the zero byte), which makes its end fail the reader's Read.
std::vector<std::string> referenceFrames(const std::string& stream, size_t maxPayload, size_t& skipped, bool& cut)
{
    std::vector<std::string> frames;
    cut = false;
    size_t at = 0;
    while (stream.size() - at >= 4) {
        const auto* b = reinterpret_cast<const uint8_t*>(stream.data() + at);
        if (b[0] != trelkframe::kMagic || b[1] != 0) {
            at = stream.find(static_cast<char>(trelkframe::kMagic), at + 1);
            if (at == std::string::npos)
                return frames;
            continue;
        }
        const size_t length = trelkframe::readPayloadLength(b);
        if (length > maxPayload) {
            ++skipped;
            cut = stream.size() - at < 4 + length;
            at = std::min(stream.size(), at + 4 + length);
            continue;
        }
        if (stream.size() - at < 4 + length) {
            cut = true;
            return frames;
        }
        frames.push_back(stream.substr(at, 4 + length));
        at += 4 + length;
    }
    for (size_t magic = at; magic < stream.size(); ++magic) {
        if (static_cast<uint8_t>(stream[magic]) == trelkframe::kMagic &&
            (magic + 1 == stream.size() || stream[magic + 1] == 0))
            cut = true;
    }
    return frames;
}

// The FRAMES_OVERSIZE_SKIPPED count of `channel`.
std::string skippedCount(IUChannel& channel)
{
    UPropertyList properties;
    channel.getProperties(properties);
    return std::string(properties.getValue("FRAMES_OVERSIZE_SKIPPED", ""));
}

// The converter's HDLC output from a whole stream holds the payloads of the reference frames
// (less those too short for an HDLC frame, which the decoding drops), each with its check
// sequence, and nothing else but empty frames.
void checkConvertedFrames(const std::string& stream, const std::string& hdlc, const std::string& skipped, int end)
{
    size_t expectedSkipped = 0;
    bool cut = false;
    std::vector<std::string> expected;
    for (const std::string& frame : referenceFrames(
             stream, UHDLCToTrelkConvertorChannel::kMaxIncomingFrame - trelkframe::kHeaderSize, expectedSkipped, cut)) {
        if (frame.size() >= trelkframe::kHeaderSize + 2)
            expected.push_back(frame.substr(trelkframe::kHeaderSize));
    }
    check(refhdlc::decodeStream(hdlc) == expected);
    check(skipped == std::to_string(expectedSkipped));
    check(end == (cut ? CHANNEL_FAILED : CHANNEL_PEER_CLOSED));
}

std::deque<ScriptedChannel::ReadStep> cuts(const std::string& stream, size_t piece)
{
    return ScriptedChannel::cut(stream, piece);
}

void configure(IUChannel& channel, bool fast, bool dtls)
{
    UPropertyList settings;
    settings.setProperty("FastPPPMode", fast ? "1" : "0");
    settings.setProperty("tunnel_dtls", dtls ? "1" : "0");
    channel.setProperties(settings);
    check(channel.Open() == 0);
}

// Reads until the transport is used up; every answer within the buffer, progress made. The
// last result: CHANNEL_PEER_CLOSED once every byte was read, -1 for an end inside a frame or
// at a frame larger than the reader (it waits for a larger buffer).
template <class Each>
int readAll(IUChannel& channel, int size, size_t streamSize, Each each)
{
    std::string buffer(static_cast<size_t>(size), '\0');
    for (size_t round = 0;; ++round) {
        check(round < 4 * streamSize + 16);
        const int rc = channel.Read(&buffer[0], size);
        check(rc <= size);
        if (rc < 0)
            return rc;
        if (rc > 0)
            each(buffer.substr(0, static_cast<size_t>(rc)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > 1 << 16)
        return 0;
    g_pErrorLog = nullptr;
    const bool fast = data[0] & 1, dtls = data[0] & 2;
    const size_t piece = 1 + data[1] * 4;
    const int readerSize = 8 + data[2] * 24;  // the converter reads nothing into 7 bytes or fewer
    const std::string stream(reinterpret_cast<const char*>(data) + 3, size - 3);

    {
        PacketRecorder transport;
        UHDLCToTrelkConvertorChannel converter(&transport);
        configure(converter, fast, dtls);
        for (size_t at = 0; at < stream.size(); at += piece) {
            const int n = static_cast<int>(std::min(piece, stream.size() - at));
            check(converter.Write(stream.data(), static_cast<int>(at), n) >= 0);
        }
        if (fast) {
            for (const std::string& packet : transport.packets)
                checkTrelkFrames(packet);
        }
        transport.script(cuts(stream, piece));
        std::string hdlc;
        const int end = readAll(converter, readerSize, stream.size(), [&](const std::string& bytes) { hdlc += bytes; });
        if (fast)
            checkConvertedFrames(stream, hdlc, skippedCount(converter), end);
    }
    {
        PacketRecorder transport;
        UTrelkFramePacketizerChannel packetizer(&transport);
        configure(packetizer, fast, dtls);
        transport.script(cuts(stream, piece));
        std::vector<std::string> frames;
        const int end = readAll(packetizer, readerSize, stream.size(), [&](const std::string& frame) {
            checkTrelkFrames(frame);
            frames.push_back(frame);
        });
        if (fast) {
            size_t skipped = 0;
            bool cut = false;
            const std::vector<std::string> expected =
                referenceFrames(stream, trelkframe::kCheckMaxPayload, skipped, cut);
            check(frames.size() <= expected.size() && std::equal(frames.begin(), frames.end(), expected.begin()));
            // Short of the frames only where one larger than the reader stopped it.
            if (frames.size() < expected.size()) {
                check(end == CHANNEL_FAILED);
            } else {
                check(end == (cut ? CHANNEL_FAILED : CHANNEL_PEER_CLOSED));
                check(skippedCount(packetizer) == std::to_string(skipped));
            }
        }
    }
    return 0;
}
