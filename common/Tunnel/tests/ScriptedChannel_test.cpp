// The scripted peer every layer test stands on: its reads, its checked writes and its order.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/ScriptedChannel.h"

namespace {

// Each Read's bytes in brackets, up to the first answer without bytes, in parentheses.
std::string readAll(ScriptedChannel& peer, int size)
{
    std::string got;
    char buffer[64];
    int n;
    while ((n = peer.Read(buffer, size)) > 0)
        got += "[" + std::string(buffer, static_cast<size_t>(n)) + "]";
    switch (n) {
    case CHANNEL_NOTHING_YET:
        return got + "(nothing yet)";
    case CHANNEL_FAILED:
        return got + "(failed)";
    case CHANNEL_PEER_CLOSED:
        return got + "(closed)";
    default:
        return got + "(" + std::to_string(n) + ")";
    }
}

TEST(ScriptedChannel, ReadsComeInTheScriptedCutsThenTheEnd)
{
    ScriptedChannel peer;
    peer.script({{"abc"}, {"de"}, ScriptedChannel::readResult(CHANNEL_NOTHING_YET), {"f"},
                  ScriptedChannel::readResult(CHANNEL_FAILED)});
    EXPECT_EQ("[ab][c][de](nothing yet)", readAll(peer, 2));  // a Read never joins two steps
    EXPECT_EQ("[f](failed)", readAll(peer, 8));
    EXPECT_TRUE(peer.readsDone());
    EXPECT_EQ("(closed)", readAll(peer, 8));  // past the script

    ScriptedChannel cut;
    cut.script(ScriptedChannel::cut("abcdefg", 3));
    EXPECT_EQ("[abc][def][g](closed)", readAll(cut, 64));
}

TEST(ScriptedChannel, AReadWaitsForItsDelayAndForTheWritesBeforeIt)
{
    ScriptedChannel peer;
    peer.expectWrites({{"hello"}, {"again"}});
    peer.script({{"one", 0, 1}, {"two", 30, 2}});
    char buffer[8];
    EXPECT_EQ(CHANNEL_NOTHING_YET, peer.Read(buffer, sizeof buffer));
    EXPECT_EQ(CHANNEL_NOTHING_YET, peer.isAvailable(20));
    EXPECT_EQ(3, peer.Write("hel", 0, 3));
    EXPECT_EQ(CHANNEL_NOTHING_YET, peer.Read(buffer, sizeof buffer));  // the step waits on the whole write
    EXPECT_EQ(2, peer.Write("xxlo", 2, 2));
    EXPECT_EQ(3, peer.Read(buffer, sizeof buffer));

    std::thread writer([&peer] { peer.Write("again", 0, 5); });
    EXPECT_EQ(1, peer.isAvailable(2000));  // sees the other thread's write, then the delay
    writer.join();
    EXPECT_EQ(3, peer.Read(buffer, sizeof buffer));
    EXPECT_EQ("twohelloagain", std::string(buffer, 3) + peer.written());
    peer.verifyDone();
}

TEST(ScriptedChannel, TheFirstDifferingByteFailsTheTest)
{
    ScriptedChannel peer;
    peer.expectWrites({{"GET /a"}, {" HTTP/1.0\r\n"}});
    EXPECT_NONFATAL_FAILURE(
        EXPECT_EQ(CHANNEL_FAILED, peer.Write("GET /a HTTP/1.1\r\n", 0, 17)),
        "written byte differs in expected write step 1 at offset 8: expected '0' (0x30), written '1' (0x31)");
    EXPECT_EQ("GET /a HTTP/1.", peer.written());

    ScriptedChannel longer;
    longer.expectWrites({{"ab"}});
    EXPECT_NONFATAL_FAILURE(longer.Write("abc", 0, 3), "write past the expected bytes: 1 more byte(s), starting with 'c'");

    ScriptedChannel unread;
    unread.script({{"x"}});
    EXPECT_NONFATAL_FAILURE(unread.verifyDone(), "1 scripted read step(s) never read");
    ScriptedChannel unwritten;
    unwritten.expectWrites({{"abc"}});
    unwritten.Write("ab", 0, 2);
    EXPECT_NONFATAL_FAILURE(unwritten.verifyDone(), "expected write step 0 never written whole (2 of its 3 bytes");
}

TEST(ScriptedChannel, ShortAndFailingWrites)
{
    ScriptedChannel peer;
    peer.expectWrites({ScriptedChannel::shortWrite("abc"), {"def"}, ScriptedChannel::failWrite(CHANNEL_FAILED), {"g"},
                       ScriptedChannel::failWrite(-5)});
    EXPECT_EQ(3, peer.Write("abcdef", 0, 6));  // the layer must send the rest again
    EXPECT_EQ(3, peer.Write("abcdef", 3, 3));
    EXPECT_EQ(CHANNEL_FAILED, peer.Write("g", 0, 1));
    EXPECT_EQ(1, peer.Write("gh", 0, 2));  // a failure after some bytes: those count
    EXPECT_EQ(-5, peer.Write("h", 0, 1));
    EXPECT_EQ("abcdefg", peer.written());
    EXPECT_TRUE(peer.writesDone());

    ScriptedChannel free;  // without expectations: accepted whole, or the set answer
    EXPECT_EQ(3, free.Write("xabc", 1, 3));
    free.writeResult = CHANNEL_FAILED;
    EXPECT_EQ(CHANNEL_FAILED, free.Write("d", 0, 1));
    EXPECT_EQ("abc", free.written());
}

}  // namespace
