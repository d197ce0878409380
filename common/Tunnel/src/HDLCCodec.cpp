#include "HDLCCodec.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "PPPHeader.h"

using namespace trelkframe;

namespace {

// ---------------------------------------------------------------------------------------
// FCS-16 (RFC 1662, reflected polynomial 0x8408), sliced sixteen bytes at a time: table k
// holds the FCS of a byte followed by k zero bytes, so sixteen independent lookups replace
// a chain of sixteen dependent ones. The tables take 8 KiB.
// ---------------------------------------------------------------------------------------

constexpr int kSlices = 16;
using FcsTables = std::array<std::array<uint16_t, 256>, kSlices>;

constexpr FcsTables makeFcsTables()
{
    FcsTables t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned v = i;
        for (int bit = 0; bit < 8; ++bit)
            v = (v & 1) ? (v >> 1) ^ 0x8408 : v >> 1;
        t[0][i] = static_cast<uint16_t>(v);
    }
    for (unsigned k = 1; k < kSlices; ++k)
        for (unsigned i = 0; i < 256; ++i)
            t[k][i] = static_cast<uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    return t;
}

constexpr FcsTables kFcs = makeFcsTables();

inline uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;  // little-endian machine: byte 0 in the low bits
}

// Byte classes the encoder escapes and the decoder stops at.
constexpr bool isFrameByte(uint8_t b)
{
    return b == kFlag || b == kEscape;
}

constexpr uint32_t kAllControl = HDLC_ACCM_ALL;

// 0x7D, 0x7E, and a control byte whose bit the map sets (RFC 1662 7.1).
inline bool needsEscape(uint8_t b, uint32_t accm)
{
    return isFrameByte(b) || (b < 0x20 && ((accm >> b) & 1u) != 0);
}

// Of the control bytes flagged in `control`, those the map asks to escape.
inline unsigned mapControlBytes(const uint8_t* p, unsigned control, uint32_t accm)
{
    unsigned kept = 0;
    for (unsigned rest = control; rest != 0; rest &= rest - 1) {
        const unsigned k = static_cast<unsigned>(__builtin_ctz(rest));
        kept |= ((accm >> p[k]) & 1u) << k;
    }
    return kept;
}

#if defined(__SSE2__)
constexpr int kBlock = 16;

// Bit i set when byte i of the block is 0x7D or 0x7E, or a control byte (below 0x20) whose
// bit is set in `accm`. Maps of none or all control bytes stay vector-only; another map tests
// the control bytes found, one 32-bit shift each.
inline unsigned specialMask(const uint8_t* p, uint32_t accm)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i frame = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kFlag))),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kEscape))));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(frame));
    if (accm != 0) {
        unsigned control =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v)));
        if (accm != kAllControl)
            control = mapControlBytes(p, control, accm);
        mask |= control;
    }
    return mask;
}

inline void copyBlock(uint8_t* out, const uint8_t* in)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
}

// A block in which every byte is escaped becomes 7D, b ^ 0x20 pairs: 32 bytes out.
inline void escapeBlock(uint8_t* out, const uint8_t* in)
{
    const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), _mm_set1_epi8(kEscapeXor));
    const __m128i esc = _mm_set1_epi8(static_cast<char>(kEscape));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(esc, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(esc, v));
}

// Escapes at every even position of the block and no flag: eight escaped bytes, unescaped
// into `out`. False (nothing written) for any other block.
inline bool unescapePairs(uint8_t* out, const uint8_t* in)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const unsigned escapes = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kEscape)))));
    const unsigned flags =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kFlag)))));
    if (escapes != 0x5555 || flags != 0)
        return false;
    const __m128i odd = _mm_srli_epi16(v, 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                     _mm_xor_si128(_mm_packus_epi16(odd, odd), _mm_set1_epi8(kEscapeXor)));
    return true;
}
#else
constexpr int kBlock = 8;

inline unsigned specialMask(const uint8_t* p, uint32_t accm)
{
    unsigned mask = 0;
    for (int i = 0; i < kBlock; ++i)
        if (needsEscape(p[i], accm))
            mask |= 1u << i;
    return mask;
}

inline void copyBlock(uint8_t* out, const uint8_t* in)
{
    std::memcpy(out, in, kBlock);
}

inline void escapeBlock(uint8_t* out, const uint8_t* in)
{
    for (int k = 0; k < kBlock; ++k) {
        out[2 * k] = kEscape;
        out[2 * k + 1] = static_cast<uint8_t>(in[k] ^ kEscapeXor);
    }
}

inline bool unescapePairs(uint8_t*, const uint8_t*)
{
    return false;
}
#endif

constexpr unsigned kWholeBlock = (1u << kBlock) - 1;

}  // namespace

uint16_t PppFcs16(uint16_t fcs, const void* data, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t crc = fcs;
    for (; length >= 16; length -= 16, p += 16) {
        const uint64_t a = load64(p) ^ crc;
        const uint64_t b = load64(p + 8);
        crc = kFcs[15][a & 0xFF] ^ kFcs[14][(a >> 8) & 0xFF] ^ kFcs[13][(a >> 16) & 0xFF] ^
              kFcs[12][(a >> 24) & 0xFF] ^ kFcs[11][(a >> 32) & 0xFF] ^ kFcs[10][(a >> 40) & 0xFF] ^
              kFcs[9][(a >> 48) & 0xFF] ^ kFcs[8][a >> 56] ^ kFcs[7][b & 0xFF] ^ kFcs[6][(b >> 8) & 0xFF] ^
              kFcs[5][(b >> 16) & 0xFF] ^ kFcs[4][(b >> 24) & 0xFF] ^ kFcs[3][(b >> 32) & 0xFF] ^
              kFcs[2][(b >> 40) & 0xFF] ^ kFcs[1][(b >> 48) & 0xFF] ^ kFcs[0][b >> 56];
    }
    for (; length > 0; --length, ++p)
        crc = (crc >> 8) ^ kFcs[0][(crc ^ *p) & 0xFF];
    return static_cast<uint16_t>(crc);
}

int CheckTrelkFrame(const char* input, int inputLength, char* output, int outputCapacity)
{
    const uint8_t* in = reinterpret_cast<const uint8_t*>(input);
    if (inputLength < kHeaderSize)
        return TRELK_FRAME_NEED_MORE;
    if (in[0] != kMagic)
        return TRELK_FRAME_BAD_MAGIC;
    if (in[1] != 0)
        return TRELK_FRAME_BAD_ZERO;
    const int length = static_cast<int>(readPayloadLength(in));
    if (length > kCheckMaxPayload)
        return TRELK_FRAME_TOO_LONG;
    if (inputLength < length + kHeaderSize)
        return TRELK_FRAME_NEED_MORE;
    if (length + kHeaderSize > outputCapacity)
        return TRELK_FRAME_NO_ROOM;
    std::memcpy(output, input, static_cast<size_t>(length + kHeaderSize));
    return length + kHeaderSize;
}

namespace {

enum RunEnd { kRunInputEnd, kRunAtFlag, kRunNoRoom };

// Unescapes from in[i] into out[w] until a flag is next (not consumed), the input ends, or a
// data byte finds no room (not consumed). Loop state lives in the caller's locals, passed by
// reference into this inlined loop, so it stays in registers.
inline RunEnd unescapeRun(const uint8_t* in, size_t count, uint8_t* out, size_t capacity, size_t& i, size_t& w,
                          bool& escaped)
{
    while (i < count) {
        // Plain runs move a block at a time, and so do blocks of escape pairs. A block with a
        // flag or an escape in it lands whole too (bytes past the first special one are
        // overwritten or left as scratch) and its rest is taken byte by byte.
        const size_t stop = std::min(count, i + kBlock);
        if (!escaped && w + kBlock <= capacity && i + kBlock <= count) {
            if (unescapePairs(out + w, in + i)) {
                i += kBlock;
                w += kBlock / 2;
                continue;
            }
            copyBlock(out + w, in + i);
            const unsigned mask = specialMask(in + i, 0);
            if (mask == 0) {
                i += kBlock;
                w += kBlock;
                continue;
            }
            const unsigned plain = static_cast<unsigned>(__builtin_ctz(mask));
            i += plain;
            w += plain;
        }
        // An escape at the end of the run takes its byte along, so the next run starts on a
        // fresh pair.
        while (i < stop || (escaped && i < count)) {
            const uint8_t b = in[i];
            if (b == kFlag)
                return kRunAtFlag;
            if (b == kEscape) {
                escaped = true;
                ++i;
                continue;
            }
            if (w >= capacity)
                return kRunNoRoom;
            ++i;
            out[w++] = escaped ? static_cast<uint8_t>(b ^ kEscapeXor) : b;
            escaped = false;
        }
    }
    return kRunInputEnd;
}

// Escapes n bytes into out (room for 2n) and answers the bytes written. Every store stays
// below 2n: a block is stored at w <= 2i with i + kBlock <= n, and reaches at most w + 2 *
// kBlock.
inline size_t escapeRun(const uint8_t* in, size_t n, uint8_t* out, uint32_t accm)
{
    size_t w = 0;
    size_t i = 0;
    while (i < n) {
        if (i + kBlock <= n) {
            const unsigned mask = specialMask(in + i, accm);
            copyBlock(out + w, in + i);
            if (mask == 0) {
                i += kBlock;
                w += kBlock;
                continue;
            }
            if (mask == kWholeBlock) {
                escapeBlock(out + w, in + i);
                i += kBlock;
                w += 2 * kBlock;
                continue;
            }
            // Branch-free per byte: always store the escape pair, keep one or both.
            for (int k = 0; k < kBlock; ++k) {
                const uint8_t b = in[i + k];
                const unsigned escape = (mask >> k) & 1u;
                out[w] = escape ? kEscape : b;
                out[w + 1] = static_cast<uint8_t>(b ^ kEscapeXor);
                w += 1 + escape;
            }
            i += kBlock;
            continue;
        }
        const uint8_t b = in[i++];
        if (needsEscape(b, accm)) {
            out[w++] = kEscape;
            out[w++] = static_cast<uint8_t>(b ^ kEscapeXor);
        } else {
            out[w++] = b;
        }
    }
    return w;
}

}  // namespace

size_t HDLCUnescapeRun(const char* input, size_t count, char* output, size_t room, size_t* written, bool* escaped)
{
    size_t i = 0, w = 0;
    bool pending = *escaped;
    unescapeRun(reinterpret_cast<const uint8_t*>(input), count, reinterpret_cast<uint8_t*>(output), room, i, w,
                pending);
    *escaped = pending;
    *written = w;
    return i;
}

size_t HDLCEscapeRun(const char* input, size_t count, char* output, uint32_t accm)
{
    return escapeRun(reinterpret_cast<const uint8_t*>(input), count, reinterpret_cast<uint8_t*>(output), accm);
}

int HDLCToTrelk(const char* input, int inputCount, char* output, int outputCapacity, unsigned* consumed)
{
    const uint8_t* in = reinterpret_cast<const uint8_t*>(input);
    uint8_t* out = reinterpret_cast<uint8_t*>(output);
    // A Trelk frame carries at most 0xFFFF payload bytes; the check sequence is written too.
    constexpr size_t kLargestOutput = kHeaderSize + 0xFFFF + 2;
    const size_t capacity =
        outputCapacity <= 0 ? 0 : std::min(static_cast<size_t>(outputCapacity), kLargestOutput);
    // The header goes in front before its length is known, so that a failure leaves A7 00
    // (as much of the header as fits) before the scratch.
    if (capacity >= 2) {
        unsigned char header[kHeaderSize];
        writeHeader(header, 0);
        std::memcpy(out, header, std::min(capacity, sizeof header));
    }
    const size_t count = inputCount > 0 ? static_cast<size_t>(inputCount) : 0;

    size_t i = 0;
    size_t w = kHeaderSize;
    bool escaped = false;
    for (;;) {
        const RunEnd end = unescapeRun(in, count, out, capacity, i, w, escaped);
        if (end == kRunInputEnd)
            return HDLC_NO_FRAME;
        if (end == kRunNoRoom)
            return HDLC_NO_ROOM;
        ++i;  // the flag
        const size_t content = w - kHeaderSize;
        if (content == 0)
            continue;  // leading or doubled flag
        if (content < static_cast<size_t>(kMinHDLCFrame)) {
            // A runt is noise: its closing flag opens the next frame.
            w = kHeaderSize;
            escaped = false;
            continue;
        }
        const size_t length = content - 2;
        writeHeader(out, static_cast<unsigned>(length));
        *consumed = static_cast<unsigned>(i);
        return static_cast<int>(length + kHeaderSize);
    }
}

int TrelkToHDLC(const char* frame, int frameLength, char* output, int outputCapacity, uint32_t accm)
{
    if (frameLength < 0 || 2LL * frameLength > outputCapacity)
        return HDLC_ENCODE_NO_ROOM;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(frame);
    if (frameLength < kHeaderSize || in[0] != kMagic ||
        static_cast<unsigned>(frameLength - kHeaderSize) != readPayloadLength(in))
        return HDLC_ENCODE_INVALID;

    const uint8_t* payload = in + kHeaderSize;
    const size_t n = static_cast<size_t>(frameLength - kHeaderSize);
    const bool lcp = n >= 4 && ((payload[2] << 8) | payload[3]) == PPP_PROTOCOL_LCP;
    const uint32_t map = lcp ? kAllControl : accm;
    const uint16_t fcs = static_cast<uint16_t>(~PppFcs16(PPP_FCS16_INIT, payload, n));

    // The capacity test above covers the worst case, 2n + 6 bytes.
    uint8_t* out = reinterpret_cast<uint8_t*>(output);
    size_t w = 0;
    out[w++] = kFlag;
    w += escapeRun(payload, n, out + w, map);
    for (const uint8_t b : {static_cast<uint8_t>(fcs & 0xFF), static_cast<uint8_t>(fcs >> 8)}) {
        if (needsEscape(b, map)) {
            out[w++] = kEscape;
            out[w++] = static_cast<uint8_t>(b ^ kEscapeXor);
        } else {
            out[w++] = b;
        }
    }
    out[w++] = kFlag;
    return static_cast<int>(w);
}
