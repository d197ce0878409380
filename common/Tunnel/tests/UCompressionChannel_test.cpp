/*
 * Tests a layer that opens through its transport, passes bytes through unchanged while counting
 * them, and on close hands back the transport it was built with. A scripted transport supplies the
 * reads and checks the writes. A subclass adds a counted property query, since a successful
 * transport open is followed by one getProperties call whose answer becomes Open's result.
 */
#include "UCompressionChannel.h"

#include <gtest/gtest.h>

#include <string>

#include "UHashTable.h"
#include "support/ScriptedChannel.h"

namespace {

// A scripted transport whose property query answers a set result and counts the calls.
class PropertyTransport : public ScriptedChannel
{
public:
    // The value getProperties returns; the layer's Open passes it on.
    int propertiesResult = 0;
    // How many times the layer asked for properties.
    int propertyQueries = 0;
    int getProperties(UPropertyList&) override
    {
        ++propertyQueries;
        return propertiesResult;
    }
};

TEST(CompressionChannel, OpensThroughTheTransport)
{
    const struct {
        int openResult;
        int propertiesResult;
        int expected;
        bool opened;
        int queries;
    } cases[] = {
        {0, 0, 0, true, 1},
        {5, 0, 5, false, 0},  // the transport's failure, unchanged, no property query
        {0, 2, 2, true, 1},   // open, but the query's answer is the result
    };
    for (const auto& c : cases) {
        PropertyTransport transport;
        transport.openResult = c.openResult;
        transport.propertiesResult = c.propertiesResult;
        UCompressionChannel channel(&transport);
        EXPECT_EQ(CHANNEL_TYPE_COMPRESSION, channel.getType());
        EXPECT_EQ(c.expected, channel.Open());
        EXPECT_EQ(c.opened, channel.isOpened());
        EXPECT_EQ(c.queries, transport.propertyQueries);
        // The later checks only make sense for a channel that opened.
        if (!c.opened)
            continue;
        // A second Open answers 0 and leaves the transport's open count at 1.
        EXPECT_EQ(0, channel.Open()) << "already open: the transport is not asked again";
        EXPECT_EQ(1, transport.opens);
    }
    // With no transport, Open answers -1.
    UCompressionChannel orphan(nullptr);
    EXPECT_EQ(-1, orphan.Open());
}

TEST(CompressionChannel, PassesBytesUnchangedAndCountsThem)
{
    ScriptedChannel transport;
    transport.expectWrites({{std::string("\x00\x01hello", 7)}, {" world\xff"}});
    transport.script({{std::string("\x00\xfe" "answer", 8)}, {"!"}});
    UCompressionChannel channel(&transport);
    ASSERT_EQ(0, channel.Open());
    // Offset 2 skips "xx", so the seven bytes written, NUL included, are the expected first step.
    EXPECT_EQ(7, channel.Write(std::string("xx\x00\x01hello", 9).c_str(), 2, 7));
    EXPECT_EQ(7, channel.Write(" world\xff", 0, 7));
    char buffer[16];
    ASSERT_EQ(8, channel.Read(buffer, sizeof buffer));
    EXPECT_EQ(std::string("\x00\xfe" "answer", 8), std::string(buffer, 8));
    ASSERT_EQ(1, channel.Read(buffer, sizeof buffer));
    // Counts are of bytes passed through: received 8 + 1 = 9, sent 7 + 7 = 14.
    int64_t received = 0, sent = 0;
    channel.getStatistics(received, sent);
    EXPECT_EQ(9, received);
    EXPECT_EQ(14, sent);
    transport.verifyDone();
}

// Close closes the current transport, not the one the layer was built with, then hands back the
// initial one and marks the layer closed.
TEST(CompressionChannel, CloseRestoresTheInitialTransport)
{
    ScriptedChannel initial, other;
    UCompressionChannel channel(&initial);
    ASSERT_EQ(0, channel.Open());
    channel.setTransport(&other);
    EXPECT_EQ(&other, channel.getTransport());
    EXPECT_EQ(0, channel.Close());
    EXPECT_EQ(1, other.closes);
    EXPECT_EQ(0, initial.closes);
    EXPECT_EQ(&initial, channel.getTransport());
    EXPECT_FALSE(channel.isOpened());
}

}  // namespace
