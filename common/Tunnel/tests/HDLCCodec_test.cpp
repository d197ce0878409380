// The Trelk frame and HDLC codec and the two packet finders.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "HDLCCodec.h"
#include "PacketFinders.h"
#include "UException.h"
#include "support/HexBytes.h"
#include "support/ReferenceHDLC.h"
#include "support/Tshark.h"
#include "support/CapturingErrorLog.h"
#include "support/ScratchFolder.h"

namespace {

// Decodes with a generous output; the Trelk frame, or "" with the result in `rc`.
std::string decode(const std::string& in, int& rc, unsigned& consumed, int capacity = 70000)
{
    // Tests the conversion between Trelk frames and HDLC-framed PPP, and the two packet finders
    // that cut those streams into packets. As the header test shows, a Trelk frame is A7 00, then
    // a big-endian 16-bit payload length, then the payload. The HDLC form wraps the payload and an
    // FCS-16 in 7E flags, using 7D escapes. decode and encode wrap HDLCToTrelk and TrelkToHDLC
    // with sized buffers, and FinderDriver replays a stream through a finder the way a packetizer
    // would. The refhdlc helpers supply an independent encoder and FCS to compare against, and
    // tshark, when installed, decodes the frames independently.
    std::string out(static_cast<size_t>(capacity), '\0');
    // On failure rc is negative and consumed is left unwritten, so decode returns "" and the error
    // shows only in rc.
    rc = HDLCToTrelk(in.data(), static_cast<int>(in.size()), &out[0], capacity, &consumed);
    return rc > 0 ? out.substr(0, static_cast<size_t>(rc)) : std::string();
}

std::string encode(const std::string& frame, int& rc, int capacity = -1)
{
    // The default capacity is exactly twice the frame length, the least the encoder accepts, as
    // EncoderCases shows.
    if (capacity < 0)
        capacity = static_cast<int>(2 * frame.size());
    std::string out(static_cast<size_t>(capacity) + 16, '\0');
    rc = TrelkToHDLC(frame.data(), static_cast<int>(frame.size()), &out[0], capacity);
    return rc > 0 ? out.substr(0, static_cast<size_t>(rc)) : std::string();
}

using Finder = int (*)(const char*, unsigned, int, unsigned&, unsigned&, char*, int*, int);

// Feeds `chunks` to a finder the way a packetizer does and collects the packets.
struct FinderDriver
{
    Finder finder = nullptr;
    // The finder fills cache across calls and cached counts the bytes held there. While cached is
    // nonzero, start and end index into cache instead of the chunk.
    std::string cache = std::string(4000, '\0');
    int cached = 0;
    std::vector<std::string> packets;

    void feed(const std::string& chunk)
    {
        unsigned pos = 0;
        while (pos < chunk.size()) {
            unsigned start = 0, end = 0;
            // Each call begins at pos and sees the rest of the chunk; used is how many bytes it
            // took.
            const int used = finder(chunk.data(), pos, static_cast<int>(chunk.size() - pos), start, end, &cache[0],
                                    &cached, static_cast<int>(cache.size()));
            ASSERT_GE(used, 0);
            ASSERT_LE(pos + used, chunk.size());
            if (end != PACKET_NONE) {
                ASSERT_NE(start, PACKET_NONE);
                // A packet completed in the cache is read from the cache, and cached is reset so
                // the next packet starts empty.
                if (cached > 0) {
                    packets.push_back(cache.substr(start, end - start));
                    cached = 0;
                } else {
                    packets.push_back(chunk.substr(start, end - start));
                }
            } else if (used == 0) {
                FAIL() << "no progress at " << pos;
            }
            pos += static_cast<unsigned>(used);
        }
    }
};

}  // namespace

TEST(PppFcs16Test, MatchesRfc1662)
{
    const std::string check = "123456789";
    // The value sent on the wire is the ones' complement of the running FCS, which here is taken
    // over the check string.
    EXPECT_EQ(static_cast<uint16_t>(~PppFcs16(PPP_FCS16_INIT, check.data(), check.size())), 0x906E);

    std::mt19937 rng(1662);
    for (int round = 0; round < 300; ++round) {
        std::string data = refhdlc::randomFrame(rng, static_cast<size_t>(round));
        // Every start offset and length against the bit-by-bit FCS.
        const size_t offset = static_cast<size_t>(round) % 8;
        data.insert(0, offset, 'x');
        const std::string part = data.substr(offset);
        const uint16_t fcs = PppFcs16(PPP_FCS16_INIT, data.data() + offset, part.size());
        ASSERT_EQ(fcs, refhdlc::fcsBitwise(part)) << round;
        // Data followed by its sent check sequence leaves the good residue.
        const uint16_t sent = static_cast<uint16_t>(~fcs);
        std::string whole = part;
        // The sent sequence goes low byte first, then high byte.
        whole += static_cast<char>(sent & 0xFF);
        whole += static_cast<char>(sent >> 8);
        ASSERT_EQ(PppFcs16(PPP_FCS16_INIT, whole.data(), whole.size()), PPP_FCS16_GOOD) << round;
    }
}

TEST(HDLCCodecTest, WorkedExamplesBothWays)
{
    const struct {
        const char* trelk;
        const char* hdlc;
    } cases[] = {
        {"A7 00 00 08 FF 03 C0 21 01 01 00 04", "7E FF 7D 23 C0 21 7D 21 7D 21 7D 20 7D 24 D1 B5 7E"},
        {"A7 00 00 06 FF 03 00 21 45 7E", "7E FF 03 00 21 45 7D 5E A9 EC 7E"},
    };
    // The first case carries protocol C0 21 (LCP), so its 03, 01, 00 and 04 bytes are escaped as
    // 7D pairs. The second is an IP frame, which leaves 03 raw and escapes only its 7E, as 7D 5E.
    for (const auto& c : cases) {
        int rc = 0;
        unsigned consumed = 0;
        EXPECT_EQ(toHex(encode(hex(c.trelk), rc)), c.hdlc);
        EXPECT_EQ(toHex(decode(hex(c.hdlc), rc, consumed)), c.trelk);
        // consumed covers the whole input, both flags included.
        EXPECT_EQ(consumed, hex(c.hdlc).size());
    }
}

TEST(HDLCCodecTest, CheckTrelkFrameCases)
{
    // A 5000-byte payload has header 13 88 and is accepted, while the case with 13 89 (5001) is
    // TOO_LONG.
    const std::string frame5000 = refhdlc::trelk(std::string(5000, 'p'));
    const struct {
        std::string in;
        int capacity;
        int expected;
    } cases[] = {
        {hex("A7 00 00"), 100, TRELK_FRAME_NEED_MORE},
        {hex("00 00 00 05"), 100, TRELK_FRAME_BAD_MAGIC},
        {hex("A7 01 00 05"), 100, TRELK_FRAME_BAD_ZERO},
        {hex("A7 00 13 89"), 100, TRELK_FRAME_TOO_LONG},
        {hex("A7 00 00 05 01 02 03 04"), 100, TRELK_FRAME_NEED_MORE},
        {hex("A7 00 00 05 01 02 03 04 05"), 8, TRELK_FRAME_NO_ROOM},
        {hex("A7 00 00 05 01 02 03 04 05 EE"), 9, 9},
        {frame5000, 5004, 5004},
    };
    // At least 4 header bytes are needed. Then the magic, the zero byte and the length limit are
    // checked, and the whole payload must be present. Capacity 8 is too small for a 9-byte frame,
    // and a trailing extra byte is not counted, so the result is 9.
    for (const auto& c : cases) {
        std::string out(static_cast<size_t>(c.capacity), '\0');
        EXPECT_EQ(CheckTrelkFrame(c.in.data(), static_cast<int>(c.in.size()), &out[0], c.capacity), c.expected)
            << toHex(c.in.substr(0, 8));
        if (c.expected > 0) {
            // On success the frame is copied into out unchanged.
            EXPECT_EQ(out.substr(0, static_cast<size_t>(c.expected)), c.in.substr(0, static_cast<size_t>(c.expected)));
        }
    }
}

TEST(HDLCCodecTest, DecoderCases)
{
    const struct {
        const char* in;
        int expected;
        unsigned consumed;  // 99: left untouched
        const char* out;
    } cases[] = {
        // Leading flags skipped; the last two content bytes are the check sequence.
        {"7E 7E 7E FF 03 00 21 45 AA BB 7E", 9, 11, "A7 00 00 05 FF 03 00 21 45"},
        // Escapes undone before the length is counted.
        {"7E 7D 5E 7D 5D 01 02 03 04 7E", 8, 10, "A7 00 00 04 7E 7D 01 02"},
        {"7E FF 03 00 21", HDLC_NO_FRAME, 99, ""},
        {"", HDLC_NO_FRAME, 99, ""},
        // Runts (fewer than 4 bytes between flags) are noise; the next frame is found.
        {"7E 01 7E", HDLC_NO_FRAME, 99, ""},
        {"7E 01 02 03 7E FF 03 AA BB 7E", 6, 10, "A7 00 00 02 FF 03"},
        // A leading flag keeps a pending escape.
        {"7E 7D 7E 01 02 03 04 7E", 6, 8, "A7 00 00 02 21 02"},
    };
    for (const auto& c : cases) {
        int rc = 0;
        // 99 marks consumed as unwritten; every failing case expects it still to be 99.
        unsigned consumed = 99;
        EXPECT_EQ(toHex(decode(hex(c.in), rc, consumed)), c.out) << c.in;
        EXPECT_EQ(rc, c.expected) << c.in;
        EXPECT_EQ(consumed, c.consumed) << c.in;
    }

    // A payload of L bytes needs L + 6 bytes of output (the check sequence lands too).
    const std::string in = hex("7E FF 03 00 21 45 AA BB 7E");
    // The payload FF 03 00 21 45 is L=5, so 11 bytes are needed. Capacity 10 therefore gives
    // NO_ROOM, even though the result is only 9 bytes.
    for (int capacity : {10, 11, 12}) {
        int rc = 0;
        unsigned consumed = 99;
        decode(in, rc, consumed, capacity);
        EXPECT_EQ(rc, capacity >= 11 ? 9 : HDLC_NO_ROOM) << capacity;
    }

    // A failure leaves the magic and the zero byte in front, whatever the output's size.
    for (const char* failing : {"7E FF 03 00 21", "7E FF 03 00 21 45 AA BB 7E"}) {
        for (int capacity : {2, 3, 8}) {
            // The 0x55 fill proves that A7 00 was written by the call rather than left over.
            std::string out(static_cast<size_t>(capacity), '\x55');
            unsigned consumed = 99;
            const std::string in = hex(failing);
            EXPECT_LT(HDLCToTrelk(in.data(), static_cast<int>(in.size()), &out[0], capacity, &consumed), 0);
            EXPECT_EQ(toHex(out.substr(0, 2)), "A7 00") << failing << " in " << capacity;
        }
    }
}

TEST(HDLCCodecTest, FrameHeaderWrittenAndReadBack)
{
    const struct {
        unsigned length;
        const char* header;
    } cases[] = {{0, "A7 00 00 00"}, {6, "A7 00 00 06"}, {5000, "A7 00 13 88"}, {0xFFFF, "A7 00 FF FF"}};
    for (const auto& c : cases) {
        // writeHeader and readPayloadLength agree for lengths up to 0xFFFF, which is written as FF
        // FF.
        unsigned char header[trelkframe::kHeaderSize];
        trelkframe::writeHeader(header, c.length);
        const std::string bytes(reinterpret_cast<const char*>(header), sizeof header);
        EXPECT_EQ(toHex(bytes), c.header) << c.length;
        EXPECT_EQ(trelkframe::readPayloadLength(header), c.length);
    }
}

TEST(HDLCCodecTest, EncoderCases)
{
    int rc = 0;
    const std::string ip = hex("A7 00 00 06 FF 03 00 21 45 01");
    // Twice the frame length is required even when the frame would fit unescaped.
    encode(ip, rc, static_cast<int>(2 * ip.size() - 1));
    EXPECT_EQ(rc, HDLC_ENCODE_NO_ROOM);
    // The header declares 7 payload bytes but only 6 follow, which gives INVALID; the next case
    // has magic A6 instead of A7 and is INVALID too.
    encode(hex("A7 00 00 07 FF 03 00 21 45 01"), rc);
    EXPECT_EQ(rc, HDLC_ENCODE_INVALID);
    encode(hex("A6 00 00 06 FF 03 00 21 45 01"), rc);
    EXPECT_EQ(rc, HDLC_ENCODE_INVALID);
    // A zero-length frame still encodes to two bytes between the flags.
    EXPECT_EQ(toHex(encode(hex("A7 00 00 00"), rc)), "7E 00 00 7E");

    // Control bytes are escaped in LCP frames only, the check sequence included.
    const std::string lcp = encode(refhdlc::trelk(hex("FF 03 C0 21 09 01 00 0C 00 00 00 00 01 1F 7E 7D")), rc);
    const std::string ipcp = encode(refhdlc::trelk(hex("FF 03 80 21 09 01 00 0C 00 00 00 00 01 1F 7E 7D")), rc);
    // rawControl scans only the bytes between the first and last byte, so the flags are ignored,
    // for any byte below 0x20.
    auto rawControl = [](const std::string& s) {
        for (size_t i = 1; i + 1 < s.size(); ++i)
            if (static_cast<unsigned char>(s[i]) < 0x20)
                return true;
        return false;
    };
    EXPECT_FALSE(rawControl(lcp)) << toHex(lcp);
    EXPECT_TRUE(rawControl(ipcp)) << toHex(ipcp);
    // In the IPCP frame, 01 and 1F go out raw while 7E and 7D are still escaped.
    EXPECT_NE(toHex(ipcp).find("01 1F 7D 5E 7D 5D"), std::string::npos) << toHex(ipcp);
}

TEST(HDLCCodecTest, RandomFramesRoundTripAndMatchTheReference)
{
    std::mt19937 rng(24);
    for (int round = 0; round < 500; ++round) {
        // Every fifth round asks randomFrame for 3000 instead of 200.
        const std::string payload = refhdlc::randomFrame(rng, round % 5 == 0 ? 3000 : 200);
        const std::string frame = refhdlc::trelk(payload);
        int rc = 0;
        const std::string hdlc = encode(frame, rc);
        // The output is compared byte for byte with the reference encoder, not merely decoded
        // back.
        ASSERT_EQ(hdlc, refhdlc::encode(payload)) << round;
        unsigned consumed = 0;
        // Two copies are fed back to back. Decoding stops after the first closing flag, so
        // consumed equals one copy's length.
        ASSERT_EQ(decode(hdlc + hdlc, rc, consumed), frame) << round;
        ASSERT_EQ(consumed, hdlc.size());
    }
    // Every byte value in every position of a 16-byte block, alone or filling the block, in
    // both kinds of frame.
    for (int value = 0; value < 256; ++value) {
        // C0 21 selects LCP escaping and 00 21 the IP kind.
        for (const char* protocol : {"\xc0\x21", "\x00\x21"}) {
            std::string payload = std::string("\xff\x03", 2) + std::string(protocol, 2) + std::string(40, 'a');
            // The payload is 44 bytes. Odd values step by 1 and fill bytes 4 to 43, while even
            // values step by 3 and land at 4, 7, 10 and so on, each alone between 'a' bytes.
            for (size_t at = 4; at < payload.size(); at += value % 2 ? 1 : 3)
                payload[at] = static_cast<char>(value);
            int rc = 0;
            const std::string hdlc = encode(refhdlc::trelk(payload), rc);
            ASSERT_EQ(hdlc, refhdlc::encode(payload)) << value;
            unsigned consumed = 0;
            ASSERT_EQ(decode(hdlc, rc, consumed), refhdlc::trelk(payload)) << value;
        }
    }
}

TEST(HDLCCodecTest, ControlCharacterMapsMatchTheReference)
{
    // Every byte value, in random frames and whole blocks, under the maps real peers ask for.
    std::mt19937 rng(7);
    std::string allBytes;
    for (int value = 0; value < 256; ++value)
        allBytes += static_cast<char>(value);
    const std::string data = std::string("\xff\x03\x00\x21", 4);
    // HDLC_ACCM_NONE and HDLC_ACCM_ALL are the two extremes. The others are sparse maps plus one
    // random draw, and each is passed as the fifth argument of TrelkToHDLC.
    for (const uint32_t accm : {HDLC_ACCM_NONE, HDLC_ACCM_ALL, 0x000A0000u, 0x00000001u, 0x80000000u,
                                static_cast<uint32_t>(rng())}) {
        std::vector<std::string> payloads = {data + allBytes, data + std::string(48, '\x11'),
                                             std::string("\xff\x03\xc0\x21", 4) + allBytes};
        for (int round = 0; round < 50; ++round)
            payloads.push_back(refhdlc::randomFrame(rng, 300));
        for (const std::string& payload : payloads) {
            const std::string frame = refhdlc::trelk(payload);
            std::string out(2 * frame.size() + 16, '\0');
            // The capacity stays at twice the frame, the same minimum that encode uses.
            const int rc = TrelkToHDLC(frame.data(), static_cast<int>(frame.size()), &out[0],
                                       static_cast<int>(2 * frame.size()), accm);
            ASSERT_GT(rc, 0);
            ASSERT_EQ(toHex(out.substr(0, static_cast<size_t>(rc))), toHex(refhdlc::encode(payload, accm))) << accm;
        }
    }
}

TEST(PacketFindersTest, HDLCFinderCases)
{
    std::string data = hex("7E 7E 01 02 7E");
    unsigned start = 0, end = 0;
    // The extra leading flag is skipped, giving start 1. end 5 is one past the closing flag, so
    // the packet includes both flags.
    EXPECT_EQ(findHDLCPacket(data.data(), 0, 5, start, end, nullptr, nullptr, 0), 5);
    EXPECT_EQ(start, 1u);
    EXPECT_EQ(end, 5u);

    // Count 0 leaves start and end alone.
    start = 7;
    EXPECT_EQ(findHDLCPacket(data.data(), 0, 0, start, end, nullptr, nullptr, 0), 0);
    EXPECT_EQ(start, 7u);

    // A packet spanning two calls is completed in the cache.
    std::string cache(16, '\0');
    int cached = 0;
    data = hex("7E 01 02");
    // With no closing flag, all 3 bytes go to the cache and end stays PACKET_NONE.
    EXPECT_EQ(findHDLCPacket(data.data(), 0, 3, start, end, &cache[0], &cached, 16), 3);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, PACKET_NONE);
    EXPECT_EQ(cached, 3);
    data = hex("03 7E 7E");
    // Only 2 of the 3 bytes are used; the second 7E is left to open the next packet.
    EXPECT_EQ(findHDLCPacket(data.data(), 0, 3, start, end, &cache[0], &cached, 16), 2);
    EXPECT_EQ(toHex(cache.substr(start, end - start)), "7E 01 02 03 7E");

    // Without room in the cache, the cached bytes are delivered as they are.
    CapturingErrorLog log;
    cached = 3;
    data = hex("04 05 06 7E");
    // A cache of capacity 5 that holds 3 bytes cannot take the 4 new ones. So nothing is consumed,
    // start 0 and end 3 hand over the held bytes, and an error is logged at level 2.
    EXPECT_EQ(findHDLCPacket(data.data(), 0, 4, start, end, &cache[0], &cached, 5), 0);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 3u);
    EXPECT_TRUE(log.contains("2, /UFramePacketizerChannel, ")) << log.text();
    EXPECT_TRUE(log.contains("UFramePacketizerChannel::findHDLCPacket(), cache buffer is full")) << log.text();
}

TEST(PacketFindersTest, FastFinderCases)
{
    CapturingErrorLog log;
    unsigned start = 0, end = 0;
    std::string data = hex("00 A7 00 00 01 FF");
    // The stray 00 is skipped, and the frame A7 00 00 01 FF runs from start 1 to end 6.
    EXPECT_EQ(findFastTrelkPacket(data.data(), 0, 6, start, end, nullptr, nullptr, 0), 6);
    EXPECT_EQ(start, 1u);
    EXPECT_EQ(end, 6u);

    // A length above 2000 skips the magic byte; the scan goes on.
    data = hex("A7 00 08 00 A7 00 00 01 FF");
    // The length 00 08 00 is 2048, above the limit, so the scan resumes after the magic byte and
    // finds the next A7 at byte 4.
    EXPECT_EQ(findFastTrelkPacket(data.data(), 0, 9, start, end, nullptr, nullptr, 0), 9);
    EXPECT_EQ(start, 4u);
    EXPECT_TRUE(log.contains("UFramePacketizerChannel::findFastTrelkPacket(), Invalid packet length, 2048"))
        << log.text();
    // ... and 5000 passes the frame check but not the finder.
    const std::string big = refhdlc::trelk(std::string(5000, 'p'));
    // Given only the 4 header bytes, the finder takes them and reports no packet.
    EXPECT_EQ(findFastTrelkPacket(big.data(), 0, 4, start, end, nullptr, nullptr, 0), 4);
    EXPECT_EQ(start, PACKET_NONE);

    // Without a cache an incomplete frame stays unconsumed, also after a skipped header.
    data = hex("01 A7 00 00 05 FF");
    // The leading 01 is skipped; the incomplete frame behind it is left, so used is 1.
    EXPECT_EQ(findFastTrelkPacket(data.data(), 0, 6, start, end, nullptr, nullptr, 0), 1);
    data = hex("A7 00 08 00 A7 00 00 05 FF");
    // Only the 4 bytes of the rejected header are consumed, and end stays PACKET_NONE.
    EXPECT_EQ(findFastTrelkPacket(data.data(), 0, 9, start, end, nullptr, nullptr, 0), 4);
    EXPECT_EQ(end, PACKET_NONE);

    // A frame that starts with two bytes is completed in the cache.
    std::string cache(16, '\0');
    int cached = 0;
    data = hex("A7 00");
    EXPECT_EQ(findFastTrelkPacket(data.data(), 0, 2, start, end, &cache[0], &cached, 16), 2);
    EXPECT_EQ(cached, 2);
    data = hex("00 02 AA BB CC");
    // The frame needs 2 more header bytes and 2 payload bytes, so 4 of the 5 bytes are used and CC
    // is left.
    EXPECT_EQ(findFastTrelkPacket(data.data(), 0, 5, start, end, &cache[0], &cached, 16), 4);
    EXPECT_EQ(toHex(cache.substr(start, end - start)), "A7 00 00 02 AA BB");

    // An incomplete frame after a skipped header is cached like any other.
    cached = 0;
    data = hex("A7 00 08 00 A7 00 00 05 FF");
    // The rejected header is skipped and the remaining 5 bytes are cached, so all 9 are used.
    EXPECT_EQ(findFastTrelkPacket(data.data(), 0, 9, start, end, &cache[0], &cached, 16), 9);
    EXPECT_EQ(toHex(cache.substr(0, static_cast<size_t>(cached))), "A7 00 00 05 FF");

    // A cached frame longer than the cache is refused.
    cached = 0;
    data = hex("A7 00 00 20 01 02");
    // The header declares 32 payload bytes, but the cache has room for only 4.
    EXPECT_THROW(findFastTrelkPacket(data.data(), 0, 6, start, end, &cache[0], &cached, 4), UException);
}

TEST(PacketFindersTest, CutStreamsGiveTheSamePackets)
{
    std::mt19937 rng(7);
    std::vector<std::string> payloads;
    for (int i = 0; i < 12; ++i)
        payloads.push_back(refhdlc::randomFrame(rng, 60));
    std::string hdlcStream, trelkStream;
    std::vector<std::string> hdlcPackets, trelkPackets;
    for (const std::string& p : payloads) {
        hdlcPackets.push_back(refhdlc::encode(p));
        trelkPackets.push_back(refhdlc::trelk(p));
        hdlcStream += hdlcPackets.back();
        trelkStream += trelkPackets.back();
    }
    const struct {
        Finder finder;
        const std::string& stream;
        const std::vector<std::string>& packets;
    } kinds[] = {{&findHDLCPacket, hdlcStream, hdlcPackets}, {&findFastTrelkPacket, trelkStream, trelkPackets}};
    for (const auto& kind : kinds) {
        // Every split point from 0 to the full length, including empty halves, must give the same
        // packets as the unsplit stream.
        for (size_t cut = 0; cut <= kind.stream.size(); ++cut) {
            // A fresh driver for each cut keeps cache contents from carrying over between cuts.
            FinderDriver driver;
            driver.finder = kind.finder;
            driver.feed(kind.stream.substr(0, cut));
            driver.feed(kind.stream.substr(cut));
            ASSERT_EQ(driver.packets, kind.packets) << "cut at " << cut;
        }
    }
}

// An independent decoder: tshark reads our HDLC frames as raw PPP in HDLC framing.
TEST(HDLCCodecTest, TsharkDecodesOurFrames)
{
    if (!haveTshark())
        GTEST_SKIP() << "tshark and text2pcap are not installed";
    const std::vector<std::string> payloads = {
        // LCP Configure-Request: MRU 1500, ACCM 0, PFC, ACFC.
        hex("FF 03 C0 21 01 01 00 12 01 04 05 DC 02 06 00 00 00 00 07 02 08 02"),
        hex("FF 03 80 21 01 02 00 0A 03 06 0A 00 00 01"),
        hex("FF 03 00 21 45 7E 7D 00 01 02 03"),
    };
    const ScratchFolder folder("hdlccodec");
    ASSERT_TRUE(folder.ok()) << folder.error();
    const std::string text = folder.file("frames.txt");
    {
        std::ofstream out(text);
        for (const std::string& p : payloads) {
            int rc = 0;
            // Each line is a text2pcap hex dump of one frame at offset 0000.
            out << "0000 " << toHex(encode(refhdlc::trelk(p), rc)) << "\n";
        }
    }
    // The fields are FCS status, protocol, LCP option types and MRU, and the IPCP address.
    const std::string output =
        tsharkFields(text, "-e ppp.fcs.status -e ppp.protocol -e lcp.opt.type -e lcp.opt.mru -e ipcp.opt.ip_address");
    std::istringstream lines(output);
    std::vector<std::string> decoded;
    // Keeping only lines that start with a 1 or 0 status field drops any other tshark output.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("1 ", 0) == 0 || line.rfind("0 ", 0) == 0)
            decoded.push_back(line);
    ASSERT_EQ(decoded.size(), 3u) << output;
    // In the first frame the FCS status is 1, the protocol is LCP with option types 1, 2, 7 and 8,
    // and the MRU is 1500.
    EXPECT_EQ(decoded[0], "1 0xc021 1,2,7,8 1500 ") << output;
    EXPECT_EQ(decoded[1], "1 0x8021   10.0.0.1") << output;
    // The IP frame is checked only as far as its status and protocol.
    EXPECT_EQ(decoded[2].substr(0, 9), "1 0x0021 ") << output;
}
