// An independent HDLC encoder for the tests (RFC 1662, bit-by-bit FCS-16), and random PPP
// frames to feed the codec, the packetizers and the PPP layer.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace refhdlc {

/// FCS-16 of RFC 1662 computed one bit at a time (not complemented).
inline uint16_t fcsBitwise(const std::string& bytes, uint16_t fcs = 0xFFFF)
{
    for (unsigned char b : bytes) {
        fcs ^= b;
        for (int bit = 0; bit < 8; ++bit)
            fcs = (fcs & 1) ? static_cast<uint16_t>((fcs >> 1) ^ 0x8408) : static_cast<uint16_t>(fcs >> 1);
    }
    return fcs;
}

inline bool isLCP(const std::string& payload)
{
    return payload.size() >= 4 && static_cast<unsigned char>(payload[2]) == 0xC0 &&
           static_cast<unsigned char>(payload[3]) == 0x21;
}

/// The PPP frame `payload` (address and control bytes included) between two flags, with its
/// check sequence; control bytes are escaped in LCP frames, and in others those `accm` names.
inline std::string encode(const std::string& payload, uint32_t accm = 0)
{
    const bool lcp = isLCP(payload);
    const uint16_t fcs = static_cast<uint16_t>(~fcsBitwise(payload));
    std::string body = payload;
    body += static_cast<char>(fcs & 0xFF);
    body += static_cast<char>(fcs >> 8);
    std::string out(1, '\x7e');
    for (unsigned char b : body) {
        if (b == 0x7E || b == 0x7D || (b < 0x20 && (lcp || ((accm >> b) & 1u) != 0))) {
            out += '\x7d';
            out += static_cast<char>(b ^ 0x20);
        } else {
            out += static_cast<char>(b);
        }
    }
    out += '\x7e';
    return out;
}

/// The frames of an HDLC byte stream, unescaped, each checked against its FCS and given
/// without it; a frame whose FCS is wrong comes out as "bad fcs". Runts are skipped.
inline std::vector<std::string> decodeStream(const std::string& stream)
{
    std::vector<std::string> frames;
    std::string body;
    bool escaped = false;
    for (unsigned char b : stream) {
        if (b == 0x7E) {
            if (body.size() >= 4)
                frames.push_back(fcsBitwise(body) == 0xF0B8 ? body.substr(0, body.size() - 2) : "bad fcs");
            body.clear();
            escaped = false;
        } else if (b == 0x7D) {
            escaped = true;
        } else {
            body += static_cast<char>(escaped ? b ^ 0x20 : b);
            escaped = false;
        }
    }
    return frames;
}

/// A7 00 <length> payload.
inline std::string trelk(const std::string& payload)
{
    std::string out("\xa7\x00", 2);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xFF);
    return out + payload;
}

/// A PPP frame FF 03 <protocol> <bytes>: LCP with many control bytes one time in four,
/// otherwise an IPv4 data frame of random bytes. `maxBody` bounds the bytes after the
/// protocol.
inline std::string randomFrame(std::mt19937& rng, size_t maxBody)
{
    std::uniform_int_distribution<size_t> length(0, maxBody);
    std::uniform_int_distribution<int> byte(0, 255), lowByte(0, 0x1F);
    const bool lcp = rng() % 4 == 0;
    std::string frame = lcp ? std::string("\xff\x03\xc0\x21", 4) : std::string("\xff\x03\x00\x21", 4);
    const size_t n = length(rng);
    for (size_t i = 0; i < n; ++i)
        frame += static_cast<char>(lcp && rng() % 2 ? lowByte(rng) : byte(rng));
    return frame;
}

}  // namespace refhdlc
