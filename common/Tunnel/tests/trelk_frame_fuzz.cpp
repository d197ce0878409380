// The Trelk frame readers on arbitrary bytes: CheckTrelkFrame frame after frame with a
// fuzz-chosen output capacity, and findFastTrelkPacket over fuzz-chosen chunks, with and
// without a cache. Input: capacity byte, cache byte, chunk byte, then the stream.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "HDLCCodec.h"
#include "IUErrorLog.h"
#include "PacketFinders.h"
#include "UException.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void checkFrames(const std::string& stream, int capacity)
{
    std::vector<char> out(static_cast<size_t>(capacity));
    size_t pos = 0;
    while (pos < stream.size()) {
        const int rc = CheckTrelkFrame(stream.data() + pos, static_cast<int>(stream.size() - pos), out.data(),
                                       capacity);
        if (rc < 0) {
            check(rc >= TRELK_FRAME_NO_ROOM);
            return;
        }
        check(rc >= 4 && rc <= capacity && static_cast<size_t>(rc) <= stream.size() - pos);
        check(std::string(out.data(), static_cast<size_t>(rc)) == stream.substr(pos, static_cast<size_t>(rc)));
        pos += static_cast<size_t>(rc);
    }
}

void find(const std::string& stream, int cacheCapacity, size_t chunk)
{
    std::vector<char> cache(static_cast<size_t>(cacheCapacity));
    char* cachePtr = cacheCapacity > 0 ? cache.data() : nullptr;
    int cached = 0;
    std::string kept;  // without a cache, the unconsumed rest goes in front of the next chunk
    for (size_t from = 0; from < stream.size(); from += chunk) {
        const std::string piece = kept + stream.substr(from, chunk);
        kept.clear();
        unsigned pos = 0;
        while (pos < piece.size()) {
            unsigned start = 0, end = 0;
            int used = 0;
            try {
                used = findFastTrelkPacket(piece.data(), pos, static_cast<int>(piece.size() - pos), start, end,
                                           cachePtr, cachePtr ? &cached : nullptr, cacheCapacity);
            } catch (const UException&) {
                check(cachePtr != nullptr);
                cached = 0;
                break;  // the caller's write fails; the rest of the piece is dropped
            }
            check(used >= 0 && pos + used <= piece.size());
            check(cached >= 0 && cached <= cacheCapacity);
            if (end != PACKET_NONE) {
                check(start != PACKET_NONE && start < end);
                const char* base = cached > 0 ? cache.data() : piece.data();
                check(end <= (cached > 0 ? static_cast<unsigned>(cached) : pos + used));
                check(static_cast<uint8_t>(base[start]) == 0xA7 || cached > 0);
                cached = 0;
            } else if (used == 0) {
                check(cachePtr == nullptr);  // an incomplete frame kept for later
                kept = piece.substr(pos);
                break;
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
    const int capacity = 1 + data[0] * 24;
    const int cacheCapacity = data[1] * 16;
    const size_t chunk = 1 + data[2];
    const std::string stream(reinterpret_cast<const char*>(data) + 3, size - 3);
    checkFrames(stream, capacity);
    find(stream, cacheCapacity, chunk);
    find(stream, 0, chunk);
    return 0;
}
