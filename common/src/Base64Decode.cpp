/*
 * Decodes base64 text and appends the bytes to a CArray, answering how many bytes it appended, or
 * 0. A reverse table built at compile time maps each of the 64 digits to its value and every other
 * byte to kNoDigit, so "=", spaces and line breaks are skipped rather than rejected. A NUL or any
 * byte from 0x80 up ends the text. A first pass counts the digits so the array grows once; a
 * second pass packs them six bits at a time.
 */
#include "Base64Decode.h"

#include <climits>
#include <cstddef>

#include "Array.h"

namespace
{

// Reverse table entry of a byte that is no base64 digit.
constexpr unsigned char kNoDigit = 127;

// Bytes from 0x80 up end the text.
constexpr unsigned char kFirstNonAscii = 0x80;

struct ReverseTable
{
    unsigned char value[256];

    constexpr ReverseTable() : value()
    {
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 256; ++i)
            value[i] = kNoDigit;
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    }
};

// Built by the compiler: nothing to initialise at run time, so no first-use race.
constexpr ReverseTable kReverse;

inline bool endsText(unsigned char c)
{
    return c == 0 || c >= kFirstNonAscii;
}

} // namespace

int Base64Decode(const char* a_text, CArray<unsigned char, unsigned char>& a_bytes)
{
    if (a_text == nullptr)
        return 0;
    const unsigned char* text = reinterpret_cast<const unsigned char*>(a_text);

    // Count the digits first, so that the array grows once.
    size_t digits = 0;
    for (const unsigned char* p = text; !endsText(*p); ++p)
        if (kReverse.value[*p] != kNoDigit)
            ++digits;
    const size_t rest = digits % 4;
    // Each full group of 4 digits gives 3 bytes, and a leftover of 2 or 3 digits gives 1 or 2
    // bytes; one lone leftover digit gives none. Example: 10 digits give 2*3 + (2-1) = 7 bytes.
    const size_t decoded = digits / 4 * 3 + (rest == 0 ? 0 : rest - 1);
    const size_t oldSize = size_t(a_bytes.GetSize());
    // When there is nothing to decode, or the new size would pass INT_MAX, the array is left as it
    // was.
    if (decoded == 0 || decoded > size_t(INT_MAX) - oldSize)
        return 0;

    a_bytes.SetSize(int(oldSize + decoded));
    unsigned char* out = a_bytes.GetData() + oldSize;

    unsigned long accumulator = 0;
    int count = 0;
    for (const unsigned char* p = text; !endsText(*p); ++p)
    {
        const unsigned char v = kReverse.value[*p];
        if (v == kNoDigit)
            continue;
        accumulator = (accumulator << 6) | v;
        if (++count == 4)
        {
            *out++ = static_cast<unsigned char>(accumulator >> 16);
            *out++ = static_cast<unsigned char>(accumulator >> 8);
            *out++ = static_cast<unsigned char>(accumulator);
            accumulator = 0;
            count = 0;
        }
    }
    // Bits below the last whole byte are dropped. Two digits hold 12 bits, so a shift of 4 leaves
    // one byte. Three digits hold 18 bits, so shifts of 10 and 2 give the high and low byte.
    if (count == 2)
    {
        *out++ = static_cast<unsigned char>(accumulator >> 4);
    }
    else if (count == 3)
    {
        *out++ = static_cast<unsigned char>(accumulator >> 10);
        *out++ = static_cast<unsigned char>(accumulator >> 2);
    }
    return int(decoded);
}
