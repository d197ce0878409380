// Cutting a byte stream into whole packets: HDLC frames (flag to flag) or Trelk frames.
//
// Both finders look at `count` bytes of `data` from `position` and answer how many of them
// they consumed. They report a packet through `start` and `end`: into the data while the
// cache is empty, into the cache when the cache holds the packet. `start` is inclusive, `end`
// exclusive; PACKET_NONE in `start` means no packet begins in the consumed bytes, in `end`
// that the packet is not complete yet. With count 0 both answer 0 and leave start and end
// alone.
//
// The cache is the caller's buffer for a packet that spans calls (it may be null): the
// finder appends to it and updates `cacheLength`; the caller empties it (sets the length to
// 0) after delivering a packet from it. No state of their own; safe from any thread.
#pragma once

/// "No position" in start and end.
constexpr unsigned PACKET_NONE = 0xFFFFFFFFu;

namespace trelkframe {
constexpr int kFindMaxPayload = 2000;  ///< longest payload findFastTrelkPacket accepts
}

/// A packet runs from a flag up to and including the next flag; a doubled flag opens the
/// packet at its second byte. The first byte at `position` is taken as the opening flag.
/// When the cache cannot take more, the cached bytes are delivered as they are (warning
/// "cache buffer is full", result 0).
int findHDLCPacket(const char* data, unsigned position, int count, unsigned& start, unsigned& end, char* cache,
                   int* cacheLength, int cacheCapacity);

/// A packet is one Trelk frame found by its 0xA7 byte; a header with a payload length above
/// 2000 is skipped with the warning "Invalid packet length, <L>". An incomplete frame is
/// cached; without a cache it stays unconsumed (the result stops at its first byte, so 0
/// with bytes left means "keep the rest"). Throws UException (code -1) when the frame does
/// not fit in the cache.
int findFastTrelkPacket(const char* data, unsigned position, int count, unsigned& start, unsigned& end,
                        char* cache, int* cacheLength, int cacheCapacity);
