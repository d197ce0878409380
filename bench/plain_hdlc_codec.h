// The yardstick of the codec benchmarks: RFC 1662 HDLC framing written the plain way, one
// byte at a time with the 256-entry FCS-16 table. Its decoder unescapes without checking the
// FCS, as our codec does. Benchmark code only; never built into the library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace plainhdlc {

inline const std::array<uint16_t, 256>& fcsTable()
{
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned v = i;
            for (int bit = 0; bit < 8; ++bit)
                v = (v & 1) ? (v >> 1) ^ 0x8408 : v >> 1;
            t[i] = static_cast<uint16_t>(v);
        }
        return t;
    }();
    return table;
}

/// Encodes PPP frame bytes (address and control included) between two flags with the check
/// sequence; control bytes are escaped when `lcp`. The output holds 2n + 6 bytes.
inline size_t encode(const uint8_t* in, size_t n, bool lcp, uint8_t* out)
{
    const auto& tab = fcsTable();
    uint16_t fcs = 0xFFFF;
    size_t w = 0;
    out[w++] = 0x7E;
    auto put = [&](uint8_t b) {
        if (b == 0x7E || b == 0x7D || (lcp && b < 0x20)) {
            out[w++] = 0x7D;
            out[w++] = b ^ 0x20;
        } else {
            out[w++] = b;
        }
    };
    for (size_t i = 0; i < n; ++i) {
        fcs = static_cast<uint16_t>((fcs >> 8) ^ tab[(fcs ^ in[i]) & 0xFF]);
        put(in[i]);
    }
    fcs = static_cast<uint16_t>(~fcs);
    put(static_cast<uint8_t>(fcs & 0xFF));
    put(static_cast<uint8_t>(fcs >> 8));
    out[w++] = 0x7E;
    return w;
}

/// Decodes the first frame of `in` into `out` (without its check sequence, which is not
/// checked). Answers the frame length, or -1 without a complete frame, -2 on a runt, -3 when
/// `out` is too small.
inline long decode(const uint8_t* in, size_t n, uint8_t* out, size_t capacity, size_t* consumed)
{
    size_t w = 0;
    bool escaped = false;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = in[i];
        if (b == 0x7E) {
            if (w == 0)
                continue;
            *consumed = i + 1;
            if (w < 4)
                return -2;
            return static_cast<long>(w - 2);
        }
        if (b == 0x7D) {
            escaped = true;
            continue;
        }
        if (escaped) {
            b ^= 0x20;
            escaped = false;
        }
        if (w >= capacity)
            return -3;
        out[w++] = b;
    }
    return -1;
}

}  // namespace plainhdlc
