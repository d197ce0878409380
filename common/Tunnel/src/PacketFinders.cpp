/*
 * Finds one frame's bounds in the window data[position, position + count), sets start and end, and
 * answers the bytes consumed. A frame cut off at the window's end is copied into the caller's
 * cache. Later calls append to that cache, and start and end then index the cache instead of data.
 * HDLC frames run from flag to flag, and Trelk frames run from a magic byte for the header's
 * payload length.
 */
#include "PacketFinders.h"

#include <algorithm>
#include <cstring>

#include "HDLCCodec.h"
#include "IUErrorLog.h"
#include "UException.h"
#include "UFormatter.h"

namespace {

// The finders serve the frame packetizer and log under its name.
constexpr const char* kLogSource = "/UFramePacketizerChannel";

const char* findByte(const char* from, const char* to, unsigned char byte)
{
    return from < to ? static_cast<const char*>(std::memchr(from, byte, static_cast<size_t>(to - from))) : nullptr;
}

unsigned payloadLength(const char* header)
{
    return trelkframe::readPayloadLength(reinterpret_cast<const unsigned char*>(header));
}

void warnLength(unsigned length)
{
    ULOG_AT(ulog::kWarning, kLogSource, "UFramePacketizerChannel::findFastTrelkPacket()",
            formatMessage("%1, %2", "Invalid packet length", length));
}

[[noreturn]] void throwCacheFull(int capacity)
{
    throw UException(-1, kLogSource, "UFramePacketizerChannel::findFastTrelkPacket()", __LINE__, "%s, %d",
                     "insufficient space in internal buffer", capacity);
}

}  // namespace

int findHDLCPacket(const char* data, unsigned position, int count, unsigned& start, unsigned& end, char* cache,
                   int* cacheLength, int cacheCapacity)
{
    if (count <= 0)
        return 0;
    // PACKET_NONE left in start or end means no complete packet was found by this call.
    start = PACKET_NONE;
    end = PACKET_NONE;
    const char* const last = data + position + count;
    // Without both the cache and its length, every call behaves as if the cache were empty.
    const int cached = cache != nullptr && cacheLength != nullptr ? *cacheLength : 0;

    if (cached <= 0) {
        start = position;
        // data[position] is taken as the opening flag, so the search for the closing one starts
        // after it.
        const char* p = data + position + 1;
        while (const char* flag = findByte(p, last, trelkframe::kFlag)) {
            const unsigned e = static_cast<unsigned>(flag - data);
            p = flag + 1;
            // A flag right after start makes a doubled flag. For example, start 10 with a flag at
            // 11 gives 11 + 1 - 10 = 2, so start moves to 11.
            if (e + 1 - start == 2) {
                ++start;  // doubled flag: the second one opens the packet
                continue;
            }
            // end is one past the closing flag, so that flag is consumed with this packet.
            end = e + 1;
            return static_cast<int>(end - position);
        }
        // The open tail is cached if it fits. Otherwise start is cleared, and returning count
        // drops the whole window.
        const int open = static_cast<int>(position + count - start);
        if (cache != nullptr && cacheLength != nullptr && open <= cacheCapacity) {
            std::memcpy(cache, data + start, static_cast<size_t>(open));
            *cacheLength = open;
        } else {
            start = PACKET_NONE;
        }
        return count;
    }

    start = 0;
    const char* flag = findByte(data + position, last, trelkframe::kFlag);
    const int n = flag != nullptr ? static_cast<int>(flag - (data + position)) + 1 : count;
    // On overflow nothing is copied, 0 is consumed, and end is set to the cache's length.
    if (cached + n > cacheCapacity) {
        ULOG_AT(ulog::kWarning, kLogSource, "UFramePacketizerChannel::findHDLCPacket()", "cache buffer is full");
        end = static_cast<unsigned>(cached);
        return 0;
    }
    std::memcpy(cache + cached, data + position, static_cast<size_t>(n));
    *cacheLength = cached + n;
    if (flag != nullptr) {
        // A cache longer than two bytes that ends in a flag is a complete packet. Exactly two
        // bytes are two flags, so no packet ends yet.
        if (*cacheLength > 2)
            end = static_cast<unsigned>(*cacheLength);
        else if (*cacheLength == 2)
            start = 1;  // two flags: the packet opens at the second
    }
    return n;
}

int findFastTrelkPacket(const char* data, unsigned position, int count, unsigned& start, unsigned& end,
                        char* cache, int* cacheLength, int cacheCapacity)
{
    using namespace trelkframe;
    if (count <= 0)
        return 0;
    start = PACKET_NONE;
    end = PACKET_NONE;
    const char* const last = data + position + count;
    int cached = cache != nullptr && cacheLength != nullptr ? *cacheLength : 0;

    if (cached <= 0) {
        const char* p = data + position;
        // Bytes before the magic byte count as consumed, either through end - position or through
        // count.
        while (const char* magic = findByte(p, last, kMagic)) {
            start = static_cast<unsigned>(magic - data);
            const long available = last - magic;
            if (available >= kHeaderSize) {
                const unsigned length = payloadLength(magic);
                // A length over the limit is logged, and the search resumes one byte past this
                // magic byte.
                if (length > static_cast<unsigned>(kFindMaxPayload)) {
                    warnLength(length);
                    start = PACKET_NONE;
                    p = magic + 1;
                    continue;
                }
                if (static_cast<long>(length) + kHeaderSize <= available) {
                    end = start + length + kHeaderSize;
                    return static_cast<int>(end - position);
                }
            }
            // An incomplete frame: cached, or left unconsumed without a cache.
            if (cache == nullptr || cacheLength == nullptr)
                return static_cast<int>(start - position);
            // The tail must be strictly shorter than the cache, or this throws.
            if (available >= cacheCapacity)
                throwCacheFull(cacheCapacity);
            std::memcpy(cache, magic, static_cast<size_t>(available));
            *cacheLength = static_cast<int>(available);
            return count;
        }
        return count;
    }

    start = 0;
    int used = 0;
    // The header is filled first so that its length can be read; a still-short header returns what
    // it took.
    if (cached < kHeaderSize) {
        const int take = std::min(kHeaderSize - cached, count);
        if (cached + take > cacheCapacity)
            throwCacheFull(cacheCapacity);
        std::memcpy(cache + cached, data + position, static_cast<size_t>(take));
        cached += take;
        used = take;
        *cacheLength = cached;
        if (cached < kHeaderSize)
            return used;
    }
    const unsigned length = payloadLength(cache);
    // A bad length in the cached header sets end to the cache's length and takes no more input.
    if (length > static_cast<unsigned>(kFindMaxPayload)) {
        warnLength(length);
        end = static_cast<unsigned>(cached);
        return used;
    }
    const int whole = static_cast<int>(length) + kHeaderSize;
    if (whole > cacheCapacity)
        throwCacheFull(cacheCapacity);
    // Only the bytes missing up to the whole frame are taken; the rest waits for the next call.
    // For example, with cached 10, whole 30 and 50 left, 20 are taken.
    const int take = std::min(whole - cached, count - used);
    if (take > 0) {
        std::memcpy(cache + cached, data + position + used, static_cast<size_t>(take));
        cached += take;
        used += take;
        *cacheLength = cached;
    }
    if (cached == whole)
        end = static_cast<unsigned>(cached);
    return used;
}
