// The packetizer (whole packets, one per transport write) and the HDLC / Trelk-frame
// converter over a scripted transport.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "HDLCCodec.h"
#include "UHDLCToTrelkConvertorChannel.h"
#include "UHashTable.h"
#include "support/CapturingErrorLog.h"
#include "support/HexBytes.h"
#include "support/PacketRecorder.h"
#include "support/ReferenceHDLC.h"

namespace {

std::vector<std::string> hexAll(const std::vector<std::string>& packets)
{
    std::vector<std::string> out;
    for (const std::string& p : packets)
        out.push_back(toHex(p));
    return out;
}

int write(IUChannel& channel, const std::string& bytes)
{
    return channel.Write(bytes.data(), 0, static_cast<int>(bytes.size()));
}

struct PacketizerTest : ::testing::Test
{
    PacketRecorder transport;
    UFramePacketizerChannel packetizer{&transport};
    CapturingErrorLog log;

    void open(bool fast)
    {
        UPropertyList settings;
        settings.setProperty("FastPPPMode", fast ? "1" : "0");
        packetizer.setProperties(settings);
        ASSERT_EQ(packetizer.Open(), CHANNEL_OK);
    }
};

struct ConverterTest : ::testing::Test
{
    PacketRecorder transport;
    UHDLCToTrelkConvertorChannel converter{&transport};
    CapturingErrorLog log;

    void open(bool fast, bool dtls)
    {
        UPropertyList settings;
        if (fast)
            settings.setProperty("FastPPPMode", "1");
        settings.setProperty("tunnel_dtls", dtls ? "1" : "0");
        converter.setProperties(settings);
        ASSERT_EQ(converter.Open(), CHANNEL_OK);
    }
    std::string read(int size = 4000)
    {
        std::string buffer(static_cast<size_t>(size), '\0');
        const int rc = converter.Read(&buffer[0], size);
        return rc > 0 ? buffer.substr(0, static_cast<size_t>(rc)) : std::string();
    }
    // Everything the converter reads until the transport has nothing more; the Read's result
    // then in `end`.
    std::string readAll(int* end = nullptr)
    {
        std::string all;
        for (;;) {
            std::string buffer(1500, '\0');
            const int rc = converter.Read(&buffer[0], 1500);
            if (rc < 0) {
                if (end != nullptr)
                    *end = rc;
                return all;
            }
            all += buffer.substr(0, static_cast<size_t>(rc));
        }
    }
    // The gateway's frames the converter skipped as longer than it takes, since construction
    // (none when it does not say).
    unsigned long long skipped()
    {
        UPropertyList properties;
        converter.getProperties(properties);
        return std::strtoull(properties.getValue("FRAMES_OVERSIZE_SKIPPED", "0"), nullptr, 10);
    }
};

}  // namespace

TEST_F(PacketizerTest, WholePacketsOnePerTransportWrite)
{
    const struct {
        bool fast;
        std::vector<const char*> writes;
        std::vector<int> results;
        std::vector<const char*> packets;
    } cases[] = {
        {false, {"7E 01 02 7E 7E 03 04 7E"}, {8}, {"7E 01 02 7E", "7E 03 04 7E"}},
        {false, {"7E 01 02", "03 7E"}, {3, 2}, {"7E 01 02 03 7E"}},
        // A doubled flag: the first one is dropped.
        {false, {"7E 7E 01 02 7E"}, {5}, {"7E 01 02 7E"}},
        {true, {"A7 00 00 06 FF 03 00 21 45 01 A7 00 00"}, {13}, {"A7 00 00 06 FF 03 00 21 45 01"}},
        {true, {"A7 00 00 06 FF 03 00 21 45 01 A7 00 00", "01 EE"}, {13, 2},
         {"A7 00 00 06 FF 03 00 21 45 01", "A7 00 00 01 EE"}},
        // Stray bytes before a frame go through; one alone is dropped.
        {true, {"00 11 A7 00 00 01 FF"}, {7}, {"00 11", "A7 00 00 01 FF"}},
        {true, {"00 A7 00 00 01 FF"}, {6}, {"A7 00 00 01 FF"}},
    };
    for (const auto& c : cases) {
        transport.packets.clear();
        packetizer.Close();
        open(c.fast);
        for (size_t i = 0; i < c.writes.size(); ++i)
            EXPECT_EQ(write(packetizer, hex(c.writes[i])), c.results[i]) << c.writes[0];
        EXPECT_EQ(hexAll(transport.packets), std::vector<std::string>(c.packets.begin(), c.packets.end()))
            << c.writes[0];
    }
}

TEST_F(PacketizerTest, SuspendedPassesThroughAndFailuresEmptyTheCache)
{
    open(false);
    packetizer.setPacketizing(false);
    EXPECT_EQ(write(packetizer, hex("7E 01 7E 7E 02")), 5);
    EXPECT_EQ(hexAll(transport.packets), std::vector<std::string>{"7E 01 7E 7E 02"});

    packetizer.setPacketizing(true);
    transport.packets.clear();
    EXPECT_EQ(write(packetizer, hex("7E 01 02")), 3);  // cached
    transport.writeResult = CHANNEL_FAILED;
    EXPECT_EQ(write(packetizer, hex("03 7E")), CHANNEL_FAILED);
    EXPECT_TRUE(log.contains("m_iTranspot->Write() failed, -1")) << log.text();
    transport.writeResult = 0;
    EXPECT_EQ(write(packetizer, hex("7E 05 06 7E")), 4);
    EXPECT_EQ(toHex(transport.packets.back()), "7E 05 06 7E");  // nothing of the failed packet

    packetizer.Close();
    EXPECT_EQ(write(packetizer, hex("7E 01 7E")), CHANNEL_FAILED);
}

TEST_F(PacketizerTest, UpdateFormChangesFramingOnlyForANumber)
{
    UPropertyList fast, none, text;
    fast.setProperty("FastPPPMode", "1");
    text.setProperty("FastPPPMode", "yes");
    EXPECT_EQ(packetizer.setProperties(fast, false), CHANNEL_OK);  // the transport's answer
    EXPECT_EQ(packetizer.framingMode(), UFramePacketizerChannel::kTrelkFramePackets);
    packetizer.setProperties(none, false);
    packetizer.setProperties(text, false);
    EXPECT_EQ(packetizer.framingMode(), UFramePacketizerChannel::kTrelkFramePackets);
    packetizer.setProperties(none, true);
    EXPECT_EQ(packetizer.framingMode(), UFramePacketizerChannel::kHDLCPackets);
}

TEST_F(ConverterTest, ReadsTrelkFramesAsHDLC)
{
    open(true, true);
    transport.script({{hex("A7 00 00 06 FF 03 00 21 45 7E 12 34 A7 00 00 08 FF 03 C0 21 01 01 00 04")}});
    // The first four payload bytes escape control characters even for IPv4.
    EXPECT_EQ(toHex(read()), "7E FF 7D 23 7D 20 21 45 7D 5E A9 EC 7E 7E FF 7D 23 C0 21 7D 21 7D 21 7D 20 7D 24 D1 B5 7E");
    const std::string text = log.text();
    const std::string warning = "Unknown traffic (data without trelk frame head)- skip it";
    EXPECT_NE(text.find(warning, text.find(warning) + 1), std::string::npos) << text;
}

TEST_F(ConverterTest, ReadHonoursTheLocalPeersCharacterMap)
{
    // The local peer asks for asyncmap a0000 and the gateway acknowledges it: from then on a
    // data frame escapes 0x11 and 0x13 only. Before the acknowledgement, every control byte.
    open(true, true);
    const std::string request = hex("FF 03 C0 21 01 01 00 0A 02 06 00 0A 00 00");
    const std::string ack = hex("FF 03 C0 21 02 01 00 0A 02 06 00 0A 00 00");
    const std::string data = hex("FF 03 00 21 11 10 13 01 1E") + std::string(40, '\x13');
    EXPECT_GT(write(converter, refhdlc::encode(request)), 0);
    transport.script({{refhdlc::trelk(data) + refhdlc::trelk(ack) + refhdlc::trelk(data)}});
    // (The converter escapes the control bytes of the address, control and protocol fields
    // whatever the map: 0x00 and 0x03 here.)
    EXPECT_EQ(toHex(readAll()),
              toHex(refhdlc::encode(data, HDLC_ACCM_ALL) + refhdlc::encode(ack) + refhdlc::encode(data, 0x000A0009)));
}

TEST_F(ConverterTest, ReadSkipsBadHeadersAndWaitsForRoom)
{
    open(true, true);
    transport.script({{hex("A7 01 FF A7 A7 00 00 01 AA")}});
    EXPECT_EQ(read(7), "");  // too small: nothing converted
    const std::string out = toHex(read());
    // Each header that is none leaves only its opening flag; the good frame follows.
    EXPECT_EQ(out, "7E 7E " + toHex(refhdlc::encode(hex("AA"))));
    EXPECT_TRUE(log.contains("Invalid packet. Incorrect padding"));
    EXPECT_EQ(skipped(), 0u);
}

// A frame whose length is over what the converter takes is the gateway's packet, whose bytes
// anyone who can send the user a packet chooses: it goes whole by its announced length, however
// the reads cut it, and a frame inside it never reaches the local PPP speaker.
TEST_F(ConverterTest, AFrameOverTheLimitIsSkippedWholeByItsLengthCutAnywhere)
{
    const std::string inner = hex("FF 03 00 21") + std::string(60, 'i');
    const auto holding = [&](size_t payload) {
        std::string body = std::string(1500 - 4, 'o') + refhdlc::trelk(inner);
        body += std::string(payload - body.size(), static_cast<char>(trelkframe::kMagic));
        return refhdlc::trelk(body);
    };
    const std::string first = hex("FF 03 00 21 45 01"), last = hex("FF 03 00 21 45 02");
    const std::string atTheLimit(UHDLCToTrelkConvertorChannel::kMaxIncomingFrame - trelkframe::kHeaderSize, 'x');

    // A frame of 3000 bytes between two frames: every cut in two.
    const std::string stream = refhdlc::trelk(first) + holding(3000 - trelkframe::kHeaderSize) + refhdlc::trelk(last);
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        converter.Close();
        open(true, true);
        transport.script({{stream.substr(0, cut)}, {stream.substr(cut)}});
        const unsigned long long before = skipped();
        ASSERT_EQ(refhdlc::decodeStream(readAll()), (std::vector<std::string>{first, last})) << "cut at " << cut;
        ASSERT_EQ(skipped() - before, 1u) << "cut at " << cut;
    }
    EXPECT_TRUE(log.contains("Invalid packet length, 3000")) << log.text();

    // The longest a header announces spans several reads of the whole buffer; one over the
    // limit by a byte goes too, and one at the limit still comes.
    const std::string longest = refhdlc::trelk(first) + holding(0xFFFF) + refhdlc::trelk(atTheLimit) +
                                holding(atTheLimit.size() + 1) + refhdlc::trelk(last);
    for (size_t piece : {size_t{1}, size_t{3}, size_t{4099}, size_t{20480}, size_t{0}}) {
        converter.Close();
        open(true, true);
        transport.script(ScriptedChannel::cut(longest, piece));
        const unsigned long long before = skipped();
        EXPECT_EQ(refhdlc::decodeStream(readAll()), (std::vector<std::string>{first, atTheLimit, last}))
            << "pieces of " << piece;
        EXPECT_EQ(skipped() - before, 2u) << "pieces of " << piece;
    }
}

// The gateway's orderly end inside a frame: the local speaker has only the frame's start,
// without its closing flag, and the Read that meets the end fails with the converter's own
// error, so that the local side is reset instead of given the end of a whole stream.
TEST_F(ConverterTest, AnOrderlyEndInsideAFrameFailsTheRead)
{
    const std::string payload = hex("FF 03 00 21 45 01");
    const struct {
        const char* name;
        std::string last;  // after one whole frame
        bool insideAFrame;
    } rows[] = {
        {"nothing more", "", false},
        {"a magic byte", hex("A7"), true},
        {"10 of the 100 bytes a header announces", hex("A7 00 00 64") + std::string(10, 'x'), true},
        {"part of a frame over the limit", refhdlc::trelk(std::string(3000, 'o')).substr(0, 2500), true},
        {"a magic byte and a wrong zero byte", hex("A7 01"), false},
    };
    for (const auto& row : rows) {
        for (size_t piece : {size_t{1}, size_t{0}}) {
            SCOPED_TRACE(std::string(row.name) + (piece == 1 ? ", a byte a read" : ", one read"));
            converter.Close();
            open(true, true);
            transport.script(ScriptedChannel::cut(refhdlc::trelk(payload) + row.last, piece));
            int end = 0;
            EXPECT_EQ(refhdlc::decodeStream(readAll(&end)), std::vector<std::string>{payload});
            EXPECT_EQ(end, row.insideAFrame ? CHANNEL_FAILED : CHANNEL_PEER_CLOSED);
            EXPECT_EQ(converter.getLastErrorCode(), row.insideAFrame ? EPROTO : 0);
        }
    }
}

TEST_F(ConverterTest, WritesHDLCAsTrelkFramesGatheredOrOneByOne)
{
    const std::string lcp = hex("7E FF 7D 23 C0 21 7D 21 7D 21 7D 20 7D 24 D1 B5 7E");
    const std::string frame = "A7 00 00 08 FF 03 C0 21 01 01 00 04";
    for (bool dtls : {false, true}) {
        transport.packets.clear();
        converter.Close();
        open(true, dtls);
        EXPECT_EQ(write(converter, lcp), 12);
        EXPECT_EQ(write(converter, lcp + lcp), 24);
        // Split over two writes, cut inside an escape: one frame during the second write.
        EXPECT_EQ(write(converter, lcp.substr(0, 3)), 0);
        EXPECT_EQ(write(converter, lcp.substr(3)), 12);
        std::vector<std::string> expected = {frame, frame + " " + frame, frame};
        if (dtls)
            expected = {frame, frame, frame, frame};
        EXPECT_EQ(hexAll(transport.packets), expected) << dtls;
    }
    EXPECT_TRUE(converter.tunnelDtls());
}

TEST_F(ConverterTest, WriteDropsRuntsAndOversizeFrames)
{
    open(true, true);
    const std::string good = refhdlc::encode(hex("FF 03 00 21 45"));
    // A runt never joins the next frame.
    EXPECT_EQ(write(converter, hex("7E 01 02 7E") + good), 9);
    // A frame reaching the buffer size is dropped up to its closing flag.
    EXPECT_EQ(write(converter, "\x7e" + std::string(25000, 'x') + "\x7e" + good), 9);
    EXPECT_TRUE(log.contains("PPP frame is bigger than internal buffer"));
    EXPECT_EQ(hexAll(transport.packets), std::vector<std::string>(2, "A7 00 00 05 FF 03 00 21 45"));
}

TEST_F(ConverterTest, FailedFrameWriteIsReturned)
{
    open(true, false);
    transport.writeResult = -7;
    EXPECT_EQ(write(converter, refhdlc::encode(hex("FF 03 00 21 45"))), -7);
}

TEST_F(ConverterTest, HDLCModePacketizesWithoutACache)
{
    open(false, true);
    EXPECT_EQ(write(converter, hex("7E 01 02 7E 7E 03")), 6);
    EXPECT_EQ(write(converter, hex("04 7E")), 2);
    EXPECT_EQ(hexAll(transport.packets), (std::vector<std::string>{"7E 01 02 7E", "7E 03", "04 7E"}));
    transport.script({{hex("7E 01 02")}});
    EXPECT_EQ(toHex(read()), "7E 01 02");

    // The update form leaves the packetizer part in HDLC framing.
    UPropertyList fast;
    fast.setProperty("FastPPPMode", "1");
    converter.setProperties(fast, false);
    transport.packets.clear();
    EXPECT_EQ(write(converter, hex("7E 01 02 7E")), 4);
    EXPECT_EQ(hexAll(transport.packets), std::vector<std::string>{"7E 01 02 7E"});
}

TEST_F(ConverterTest, PropertiesAndReopen)
{
    UPropertyList fast, none;
    fast.setProperty("FastPPPMode", "1");
    fast.setProperty("tunnel_dtls", "1");
    converter.setProperties(fast);
    EXPECT_EQ(converter.conversionMode(), UHDLCToTrelkConvertorChannel::kTrelkFrameConversion);
    EXPECT_TRUE(converter.tunnelDtls());
    converter.setProperties(none);
    EXPECT_EQ(converter.conversionMode(), UHDLCToTrelkConvertorChannel::kTrelkFrameConversion);
    EXPECT_FALSE(converter.tunnelDtls());

    // Close and Open in the middle of a frame each way leave nothing of the old stream.
    ASSERT_EQ(converter.Open(), CHANNEL_OK);
    transport.script({{hex("A7 00 00 05 FF 03")}});
    EXPECT_EQ(toHex(read()), "7E FF 7D 23");
    EXPECT_EQ(write(converter, hex("7E FF 03 00 21")), 0);
    converter.Close();
    ASSERT_EQ(converter.Open(), CHANNEL_OK);
    transport.script({{hex("A7 00 00 08 FF 03 C0 21 01 01 00 04")}});
    EXPECT_EQ(toHex(read()), "7E FF 7D 23 C0 21 7D 21 7D 21 7D 20 7D 24 D1 B5 7E");
    EXPECT_EQ(write(converter, refhdlc::encode(hex("FF 03 00 21 45"))), 9);
    EXPECT_EQ(hexAll(transport.packets), std::vector<std::string>{"A7 00 00 05 FF 03 00 21 45"});
}

// Random frames, LCP among them, under random cuts, through the converter both ways.
TEST_F(ConverterTest, RandomFramesBothWays)
{
    log.setLevelQuietly(1);
    std::mt19937 rng(104);
    open(true, false);
    std::vector<std::string> payloads;
    std::string hdlc, trelk;
    for (int i = 0; i < 80; ++i) {
        payloads.push_back(refhdlc::randomFrame(rng, 400));
        hdlc += refhdlc::encode(payloads.back());
        trelk += refhdlc::trelk(payloads.back());
    }
    for (size_t at = 0; at < hdlc.size();) {
        const size_t piece = 1 + rng() % 900;
        ASSERT_GE(converter.Write(hdlc.data(), static_cast<int>(at), static_cast<int>(std::min(piece, hdlc.size() - at))), 0);
        at += piece;
    }
    std::string sent;
    for (const std::string& p : transport.packets)
        sent += p;
    EXPECT_EQ(sent, trelk);

    std::deque<ScriptedChannel::ReadStep> steps;
    for (size_t at = 0; at < trelk.size();) {
        const size_t piece = 1 + rng() % 900;
        steps.push_back({trelk.substr(at, piece)});
        at += piece;
    }
    transport.script(steps);
    EXPECT_EQ(refhdlc::decodeStream(readAll()), payloads);
}
