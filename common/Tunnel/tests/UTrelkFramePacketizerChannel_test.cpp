// The frame packetizer under the PPP layer: one Trelk frame per Read and per Write, in
// Trelk-frame and HDLC mode, over a scripted transport.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "HDLCCodec.h"
#include "UHashTable.h"
#include "UTrelkFramePacketizerChannel.h"
#include "support/CapturingErrorLog.h"
#include "support/HexBytes.h"
#include "support/PacketRecorder.h"
#include "support/ReferenceHDLC.h"

namespace {

struct FramePacketizerTest : ::testing::Test
{
    PacketRecorder transport;
    UTrelkFramePacketizerChannel channel{&transport};
    CapturingErrorLog log;

    void open(bool fast)
    {
        UPropertyList settings;
        if (fast)
            settings.setProperty("FastPPPMode", "2");
        channel.setProperties(settings);
        ASSERT_EQ(channel.Open(), CHANNEL_OK);
    }
    // One Read into a buffer of `size`: the frame, or "" with the result in `rc`.
    std::string read(int& rc, int size = 6000)
    {
        std::string buffer(static_cast<size_t>(size), '\0');
        rc = channel.Read(&buffer[0], size);
        return rc > 0 ? buffer.substr(0, static_cast<size_t>(rc)) : std::string();
    }
    std::string read()
    {
        int rc = 0;
        return toHex(read(rc));
    }
    // Every frame until the transport's script is used up; the Read's result then in `end`.
    std::vector<std::string> readToTheEnd(int* end = nullptr, int size = 6000)
    {
        std::vector<std::string> frames;
        for (;;) {
            int rc = 0;
            const std::string frame = read(rc, size);
            if (rc < 0) {
                if (end != nullptr)
                    *end = rc;
                return frames;
            }
            if (rc > 0)
                frames.push_back(frame);
        }
    }
    std::string skipped()
    {
        UPropertyList properties;
        channel.getProperties(properties);
        return std::string(properties.getValue("FRAMES_OVERSIZE_SKIPPED", ""));
    }
};

}  // namespace

TEST_F(FramePacketizerTest, TrelkFramesOnePerRead)
{
    open(true);
    transport.script({{hex("A7 00 00 02 AA BB A7 00 00 01")}, {hex("CC")}});
    EXPECT_EQ(read(), "A7 00 00 02 AA BB");
    int rc = 9;
    EXPECT_EQ(read(rc), "");  // the second frame lacks its last byte
    EXPECT_EQ(rc, CHANNEL_NOTHING_YET);
    EXPECT_EQ(read(), "A7 00 00 01 CC");
    EXPECT_EQ(read(rc), "");
    EXPECT_EQ(rc, CHANNEL_PEER_CLOSED);
}

TEST_F(FramePacketizerTest, TrelkModeResynchronisesAfterABadHeader)
{
    open(true);
    transport.script({{hex("01 02 A7 00 00 01 CC 00 A7 01 A7 00 00 01 DD")}});
    EXPECT_EQ(read(), "A7 00 00 01 CC");
    EXPECT_EQ(read(), "A7 00 00 01 DD");
    const std::string text = log.text();
    EXPECT_NE(text.find("1, /UTrelkFramePacketizerChannel, "), std::string::npos) << text;
    EXPECT_NE(text.find("Wrong header, -2"), std::string::npos) << text;
    EXPECT_NE(text.find("Wrong header, -3"), std::string::npos) << text;
}

// A frame whose length is over the reader's limit is the gateway's packet, whose bytes anyone
// who can send the user a packet chooses: it goes whole by its announced length, however the
// reads cut it, and a frame inside it never comes out.
TEST_F(FramePacketizerTest, AFrameOverTheLimitIsSkippedWholeByItsLengthCutAnywhere)
{
    const std::string inner = refhdlc::trelk(hex("FF 03 00 21") + std::string(60, 'i'));
    const auto holding = [&](size_t payload) {
        std::string body = std::string(100, 'o') + inner;
        body += std::string(payload - body.size(), static_cast<char>(trelkframe::kMagic));
        return refhdlc::trelk(body);
    };
    const std::string first = refhdlc::trelk(hex("FF 03 00 21 45 01")), last = refhdlc::trelk(hex("FF 03 00 21 45 02"));
    const std::string atTheLimit = refhdlc::trelk(std::string(trelkframe::kCheckMaxPayload, 'x'));

    // Over the limit by one byte, between two frames: every cut in two.
    const std::string stream = first + holding(trelkframe::kCheckMaxPayload + 1) + last;
    const std::vector<std::string> expected{first, last};
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        channel.Close();
        open(true);
        transport.script({{stream.substr(0, cut)}, {stream.substr(cut)}});
        ASSERT_EQ(readToTheEnd(), expected) << "cut at " << cut;
    }
    EXPECT_EQ(skipped(), std::to_string(stream.size() - 1));
    EXPECT_TRUE(log.contains("Frame longer than the reader takes - skipped, 5001")) << log.text();

    // The longest a header announces spans several reads of the whole buffer; one at the limit
    // still comes.
    const std::string longest = first + holding(0xFFFF) + atTheLimit + holding(7000) + last;
    for (size_t piece : {size_t{1}, size_t{3}, size_t{4099}, size_t{20480}, size_t{0}}) {
        channel.Close();
        open(true);
        transport.script(ScriptedChannel::cut(longest, piece));
        const std::string before = skipped();
        EXPECT_EQ(readToTheEnd(), (std::vector<std::string>{first, atTheLimit, last})) << "pieces of " << piece;
        EXPECT_EQ(std::stoull(skipped()) - std::stoull(before), 2u) << "pieces of " << piece;
    }
}

// The gateway's orderly end inside a frame is no end of a whole stream: the frame never comes
// out, and the Read that meets the end fails with the reader's own error instead of passing
// the end on, however the reads cut the stream. Bytes at the end that begin no frame are none.
TEST_F(FramePacketizerTest, AnOrderlyEndInsideAFrameFailsTheRead)
{
    const std::string payload = hex("FF 03 00 21 45 01");
    const std::string over = refhdlc::trelk(std::string(trelkframe::kCheckMaxPayload + 1, 'o'));
    const std::string tooLarge = refhdlc::encode(std::string(3000, 'y'));
    const struct {
        const char* name;
        bool fast;
        std::string last;  // after one whole frame
        bool insideAFrame;
        int readSize;
    } rows[] = {
        {"nothing more", true, "", false, 6000},
        {"a magic byte", true, hex("A7"), true, 6000},
        {"three bytes of a header", true, hex("A7 00 00"), true, 6000},
        {"10 of the 100 bytes a header announces", true, hex("A7 00 00 64") + std::string(10, 'x'), true, 6000},
        {"part of a frame over the limit", true, over.substr(0, 3000), true, 6000},
        {"a header begun behind one that is none", true, hex("A7 05 A7"), true, 6000},
        {"a byte that begins no header", true, hex("01"), false, 6000},
        {"a magic byte and a wrong zero byte", true, hex("A7 01"), false, 6000},
        {"HDLC: flags", false, hex("7E 7E"), false, 6000},
        {"HDLC: a frame without its closing flag", false, hex("7E FF 03 00 21 45"), true, 6000},
        {"HDLC: part of a frame too large for the reader", false, tooLarge.substr(0, 2500), true, 2000},
    };
    for (const auto& row : rows) {
        const std::string stream = (row.fast ? refhdlc::trelk(payload) : refhdlc::encode(payload)) + row.last;
        for (size_t piece : {size_t{1}, size_t{0}}) {
            SCOPED_TRACE(std::string(row.name) + (piece == 1 ? ", a byte a read" : ", one read"));
            channel.Close();
            open(row.fast);
            transport.script(ScriptedChannel::cut(stream, piece));
            int end = 0;
            EXPECT_EQ(readToTheEnd(&end, row.readSize), std::vector<std::string>{refhdlc::trelk(payload)});
            EXPECT_EQ(end, row.insideAFrame ? CHANNEL_FAILED : CHANNEL_PEER_CLOSED);
            EXPECT_EQ(channel.getLastErrorCode(), row.insideAFrame ? EPROTO : 0);
        }
    }
    EXPECT_TRUE(log.contains("the gateway's stream ended in order inside a frame")) << log.text();
}

TEST_F(FramePacketizerTest, TrelkFrameWaitsForALargeEnoughBuffer)
{
    open(true);
    const std::string frame = refhdlc::trelk(std::string(100, 'x'));
    transport.script({{frame}});
    int rc = 0;
    read(rc, 50);
    EXPECT_EQ(rc, CHANNEL_FAILED);
    EXPECT_TRUE(log.contains("Not enought space in buffer. Reading buffer should be greater than single trelk frame"));
    EXPECT_EQ(read(rc, 104), frame);
}

TEST_F(FramePacketizerTest, HDLCReadConvertsOneFrameThenStartsOver)
{
    open(false);
    transport.script({{hex("7E FF 03 00 21 45 7D 5E A9 EC 7E")}});
    EXPECT_EQ(read(), "A7 00 00 06 FF 03 00 21 45 7E");
    int rc = 9;
    read(rc);
    EXPECT_EQ(rc, CHANNEL_NOTHING_YET);  // only the closing flag is left
    read(rc);
    EXPECT_EQ(rc, CHANNEL_PEER_CLOSED);  // now the transport is read
}

TEST_F(FramePacketizerTest, HDLCWriteConvertsOrRefuses)
{
    open(false);
    // No character map agreed yet: every control byte is escaped.
    EXPECT_EQ(channel.Write(hex("A7 00 00 06 FF 03 00 21 45 7E").data(), 0, 10), 13);
    ASSERT_EQ(transport.packets.size(), 1u);
    EXPECT_EQ(toHex(transport.packets[0]), "7E FF 7D 23 7D 20 21 45 7D 5E A9 EC 7E");
    transport.packets.clear();

    EXPECT_EQ(channel.Write(hex("A7 00 00 07 FF 03 00 21 45 7E").data(), 0, 10), HDLC_ENCODE_INVALID);
    EXPECT_TRUE(log.contains("TrelkToHDLC convertor failed"));
    const std::string big = refhdlc::trelk(std::string(10237, 'x'));
    EXPECT_EQ(channel.Write(big.data(), 0, static_cast<int>(big.size())), HDLC_ENCODE_NO_ROOM);
    EXPECT_TRUE(transport.packets.empty());
}

TEST_F(FramePacketizerTest, HDLCWriteHonoursThePeersCharacterMap)
{
    // The peer's Configure-Request (read), this side's Configure-Ack (written), the peer's
    // Configure-Reject of this side's map (read): the control bytes of a data frame sent after.
    const std::string request = "FF 03 C0 21 01 01 00 0A 02 06 00 0A 00 00";
    const std::string ackA0000 = "A7 00 00 0E FF 03 C0 21 02 01 00 0A 02 06 00 0A 00 00";
    const std::string ackMap0 = "A7 00 00 0E FF 03 C0 21 02 01 00 0A 02 06 00 00 00 00";
    const std::string ackNoMap = "A7 00 00 08 FF 03 C0 21 02 01 00 04";
    const std::string ackTwoMaps = "A7 00 00 14 FF 03 C0 21 02 01 00 10 02 06 00 0A 00 00 02 06 00 00 00 00";
    const std::string rejectOwn = "FF 03 C0 21 04 01 00 0A 02 06 00 00 00 00";
    const struct {
        const char* name;
        std::vector<std::string> peerFrames;
        std::string ack;
        uint32_t escaped;
    } cases[] = {
        {"asyncmap a0000", {request}, ackA0000, 0x000A0000},
        {"map 0", {request}, ackMap0, HDLC_ACCM_NONE},
        {"default-asyncmap", {request}, ackNoMap, HDLC_ACCM_ALL},
        {"own map rejected", {request, rejectOwn}, ackA0000, HDLC_ACCM_ALL},
        {"two maps acknowledged: neither is taken", {request}, ackTwoMaps, HDLC_ACCM_ALL},
    };
    const std::string data = hex("FF 03 00 21 11 10 13 01 1E");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        channel.Close();
        open(false);
        std::deque<ScriptedChannel::ReadStep> steps;
        for (const std::string& f : c.peerFrames)
            steps.push_back({refhdlc::encode(hex(f))});
        transport.script(steps);
        EXPECT_EQ(read(), "A7 00 00 0E " + c.peerFrames[0]);
        EXPECT_GT(channel.Write(hex(c.ack).data(), 0, static_cast<int>(hex(c.ack).size())), 0);
        while (!transport.readsDone())
            read();
        transport.packets.clear();
        const std::string frame = refhdlc::trelk(data);
        EXPECT_GT(channel.Write(frame.data(), 0, static_cast<int>(frame.size())), 0);
        ASSERT_EQ(transport.packets.size(), 1u);
        EXPECT_EQ(toHex(transport.packets[0]), toHex(refhdlc::encode(data, c.escaped)));
    }
}

TEST_F(FramePacketizerTest, AvailableFromTheBufferWithoutAskingTheTransport)
{
    open(true);
    transport.script({{hex("A7 00 00 01 AA A7 00 00 01 BB")}});
    transport.availableResult = 0;
    EXPECT_EQ(read(), "A7 00 00 01 AA");
    EXPECT_EQ(channel.isAvailable(0), 1);
    EXPECT_EQ(read(), "A7 00 00 01 BB");
    EXPECT_EQ(channel.isAvailable(0), 0);  // now the transport answers
    channel.Close();
    EXPECT_EQ(channel.isAvailable(0), -1);
}

TEST_F(FramePacketizerTest, PropertiesSelectTheMode)
{
    UPropertyList settings;
    settings.setProperty("fastpppmode", "1");
    channel.setProperties(settings);
    EXPECT_EQ(channel.framingMode(), UTrelkFramePacketizerChannel::kTrelkFrameMode);
    UPropertyList none;
    channel.setProperties(none);
    EXPECT_EQ(channel.framingMode(), UTrelkFramePacketizerChannel::kHDLCMode);
    EXPECT_TRUE(log.contains("hdlc convertor will be used"));
}

TEST_F(FramePacketizerTest, ReopenForgetsTheHalfFrame)
{
    for (bool fast : {false, true}) {
        channel.Close();
        open(fast);
        transport.script({{fast ? hex("A7 00 00 04 FF 03") : hex("7E FF 03 00")}});
        int rc = 9;
        read(rc);
        EXPECT_EQ(rc, CHANNEL_NOTHING_YET);
        channel.Close();
        ASSERT_EQ(channel.Open(), CHANNEL_OK);
        transport.script({{fast ? hex("A7 00 00 01 AA") : hex("7E FF 03 00 21 45 7D 5E A9 EC 7E")}});
        EXPECT_EQ(read(), fast ? "A7 00 00 01 AA" : "A7 00 00 06 FF 03 00 21 45 7E") << fast;
    }
}

TEST_F(FramePacketizerTest, HDLCSurvivesFlaglessStreamsAndOversizeFrames)
{
    open(false);
    const std::string good = refhdlc::encode(hex("FF 03 00 21 45 01 02"));
    // 20480 bytes without a flag, then the frame they belong to ends and a good one follows.
    std::deque<ScriptedChannel::ReadStep> steps = ScriptedChannel::cut(std::string(20480, 'z'), 4096);
    steps.push_back({"zz" + good});
    // A frame larger than the reader's buffer, then a good one.
    steps.push_back({refhdlc::encode(std::string(3000, 'y')) + good});
    transport.script(steps);
    std::vector<std::string> frames;
    for (int i = 0; i < 40; ++i) {
        int rc = 0;
        // A large buffer first, so the flagless bytes fill the channel's buffer.
        const std::string frame = read(rc, frames.empty() ? 30000 : 2000);
        if (rc < 0)
            break;
        if (rc > 0)
            frames.push_back(toHex(frame));
    }
    EXPECT_EQ(frames, std::vector<std::string>(2, "A7 00 00 07 FF 03 00 21 45 01 02"));
    EXPECT_TRUE(log.contains("no HDLC frame in a full buffer - bytes dropped, 20480")) << log.text();
    EXPECT_TRUE(log.contains("frame is larger than the reading buffer - dropped, 2000")) << log.text();
    EXPECT_EQ(skipped(), "1");
}

// Random frames, LCP among them, cut at random: every frame comes out whole and in order.
TEST_F(FramePacketizerTest, RandomFramesUnderRandomCuts)
{
    log.setLevelQuietly(1);
    std::mt19937 rng(105);
    for (bool fast : {false, true}) {
        channel.Close();
        open(fast);
        std::string stream;
        std::vector<std::string> expected;
        for (int i = 0; i < 60; ++i) {
            const std::string payload = refhdlc::randomFrame(rng, 300);
            expected.push_back(refhdlc::trelk(payload));
            stream += fast ? expected.back() : refhdlc::encode(payload);
        }
        std::deque<ScriptedChannel::ReadStep> steps;
        for (size_t at = 0; at < stream.size();) {
            const size_t piece = 1 + rng() % 700;
            steps.push_back({stream.substr(at, piece)});
            at += piece;
        }
        transport.script(steps);
        std::vector<std::string> frames;
        for (;;) {
            int rc = 0;
            const std::string frame = read(rc);
            if (rc < 0)
                break;
            if (rc > 0)
                frames.push_back(frame);
        }
        EXPECT_EQ(frames, expected) << (fast ? "trelk frames" : "hdlc");
    }
}
