// The HDLC deframer on arbitrary bytes: HDLCToTrelk frame after frame with a fuzz-chosen
// output capacity, and findHDLCPacket over fuzz-chosen chunks with a fuzz-chosen cache.
// Input: capacity byte, cache byte, chunk byte, then the stream. Also encodes the stream as
// one frame and decodes it back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "HDLCCodec.h"
#include "IUErrorLog.h"
#include "PacketFinders.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Decodes frames back to back from the stream's start, each call getting every byte still left and
// a fresh output of `capacity` bytes, and stops at the first failure; since `consumed` is at least
// 1 on success, the loop ends within stream.size() rounds.
void deframe(const std::string& stream, int capacity)
{
    std::vector<char> out(static_cast<size_t>(capacity));
    size_t pos = 0;
    while (pos < stream.size()) {
        // Seeded with a mark so that a failing call that writes `consumed` anyway is caught below.
        unsigned consumed = 0xDEAD;
        const int rc = HDLCToTrelk(stream.data() + pos, static_cast<int>(stream.size() - pos), out.data(), capacity,
                                   &consumed);
        if (rc < 0) {
            check(rc == HDLC_NO_FRAME || rc == HDLC_NO_ROOM);
            check(consumed == 0xDEAD);
            return;
        }
        check(consumed >= 1 && consumed <= stream.size() - pos);
        // The output holds at least the header and two more bytes and never more than the room
        // given, so a capacity of 1 (data[0] == 0) can only fail.
        check(rc >= trelkframe::kHeaderSize + 2 && rc <= capacity);
        const auto* b = reinterpret_cast<const uint8_t*>(out.data());
        // The 4-byte header: magic A7, a zero byte, then the payload length big-endian, e.g. rc 10
        // gives b[2] 0 and b[3] 6.
        check(b[0] == 0xA7 && b[1] == 0 && ((b[2] << 8) | b[3]) == rc - 4);
        pos += consumed;
    }
}

// Feeds the stream in chunks of `chunk` bytes; the cache and `cached` outlive each chunk, so a
// packet may start in one chunk and end in a later one.
void find(const std::string& stream, int cacheCapacity, size_t chunk)
{
    std::vector<char> cache(static_cast<size_t>(cacheCapacity));
    int cached = 0;
    for (size_t from = 0; from < stream.size(); from += chunk) {
        const std::string piece = stream.substr(from, chunk);
        unsigned pos = 0;
        while (pos < piece.size()) {
            unsigned start = 0, end = 0;
            const int used = findHDLCPacket(piece.data(), pos, static_cast<int>(piece.size() - pos), start, end,
                                            cacheCapacity > 0 ? cache.data() : nullptr, &cached, cacheCapacity);
            check(used >= 0 && pos + used <= piece.size());
            check(cached >= 0 && cached <= cacheCapacity);
            if (end != PACKET_NONE) {
                check(start != PACKET_NONE && start < end);
                // A found packet ends inside the cached bytes when any are cached, else inside the
                // bytes this call used; the cache is then emptied as taken.
                check(end <= (cached > 0 ? static_cast<unsigned>(cached) : pos + used));
                cached = 0;
            } else if (used == 0) {
                // Without this, a call that finds nothing and uses nothing would loop forever on
                // the same `pos`.
                std::abort();  // no packet and no progress
            }
            pos += static_cast<unsigned>(used);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > 1 << 16)
        return 0;
    g_pErrorLog = nullptr;
    // Capacity ranges 1 to 2041, cache 0 to 1020 bytes (0 passes a null cache), chunk 1 to 256.
    const int capacity = 1 + data[0] * 8;
    const int cacheCapacity = data[1] * 4;
    const size_t chunk = 1 + data[2];
    const std::string stream(reinterpret_cast<const char*>(data) + 3, size - 3);
    deframe(stream, capacity);
    find(stream, cacheCapacity, chunk);

    // The stream as one PPP frame: encoded and decoded back unchanged.
    if (stream.size() >= 2 && stream.size() <= 0xFFFF) {
        std::string frame("\xa7\x00", 2);
        frame += static_cast<char>(stream.size() >> 8);
        frame += static_cast<char>(stream.size() & 0xFF);
        frame += stream;
        // The decoded frame must come back whole: its exact size returned, every encoded byte
        // consumed, and the bytes equal.
        std::vector<char> hdlc(2 * frame.size());
        const int n = TrelkToHDLC(frame.data(), static_cast<int>(frame.size()), hdlc.data(),
                                  static_cast<int>(hdlc.size()));
        check(n > 0);
        std::vector<char> back(frame.size() + 2);
        unsigned consumed = 0;
        check(HDLCToTrelk(hdlc.data(), n, back.data(), static_cast<int>(back.size()), &consumed) ==
              static_cast<int>(frame.size()));
        check(consumed == static_cast<unsigned>(n) && std::string(back.data(), frame.size()) == frame);
    }
    return 0;
}
