// The forwarding base of the channels, over a scripted transport.
#include <gtest/gtest.h>

#include <string>

#include "EventHandlerImplBase.h"
#include "UHashTable.h"
#include "USocket.h"
#include "interfaces.h"
#include "support/CapturingErrorLog.h"
#include "support/ScriptedChannel.h"

namespace {

// A layer that changes nothing: every operation is the base's.
class PlainLayer : public IUChannelImpl
{
public:
    using IUChannelImpl::IUChannelImpl;
    int getType() override { return 99; }
    // Exposes the protected setLastError so tests can give the layer an error of its own.
    void setOwnError(int code, const char* text) { setLastError(code, text); }
};

// Turns a CString into std::string so EXPECT_EQ compares text, not pointers.
std::string str(const CString& text)
{
    return std::string(static_cast<const char*>(text));
}

TEST(ChannelBase, StartsWithTheProcessHandlerAndNoState)
{
    PlainLayer layer;
    EXPECT_EQ(g_pEventHandler, layer.getEventHandler());
    EXPECT_EQ(static_cast<IUEventHandler*>(&g_defaultEventHandler), g_pEventHandler);
    EXPECT_FALSE(layer.isOpened());
    EXPECT_EQ(nullptr, layer.getTransport());
    EXPECT_EQ(nullptr, layer.getOwner());
    EXPECT_EQ(0, layer.getLastErrorCode());
}

// Open clears the layer's own error first, even when it then fails, opens the transport only if
// closed (a second layer on the open transport leaves `opens` at 1), passes a transport's failure
// code through, and answers CHANNEL_FAILED without a transport.
TEST(ChannelBase, OpenOpensTheTransportOnlyWhenItIsClosed)
{
    ScriptedChannel transport;
    PlainLayer layer(&transport);
    layer.setOwnError(104, "reset");
    EXPECT_EQ(CHANNEL_OK, layer.Open());
    EXPECT_EQ(1, transport.opens);
    EXPECT_TRUE(layer.isOpened());
    EXPECT_EQ(0, layer.getLastErrorCode());

    PlainLayer second(&transport);  // transport already open: not opened twice
    EXPECT_EQ(CHANNEL_OK, second.Open());
    EXPECT_EQ(1, transport.opens);
    EXPECT_TRUE(second.isOpened());

    transport.Close();
    transport.openResult = -3;
    PlainLayer failing(&transport);
    EXPECT_EQ(-3, failing.Open());
    EXPECT_FALSE(failing.isOpened());

    PlainLayer alone;
    alone.setOwnError(5, "x");
    EXPECT_EQ(CHANNEL_FAILED, alone.Open());
    EXPECT_FALSE(alone.isOpened());
    EXPECT_EQ(0, alone.getLastErrorCode());  // cleared even though Open failed
}

// While suspended, Close still closes the transport yet the layer stays opened, and Open keeps the
// own error 104 instead of clearing it; only unsuspended does Close mark the layer closed.
TEST(ChannelBase, SuspendedLayerKeepsItsStateButStillReachesTheTransport)
{
    ScriptedChannel transport;
    PlainLayer layer(&transport);
    EXPECT_EQ(CHANNEL_OK, layer.Open());
    layer.setSuspended(true);
    layer.setOwnError(104, "reset");
    EXPECT_EQ(CHANNEL_OK, layer.Close());
    EXPECT_EQ(1, transport.closes);
    EXPECT_TRUE(layer.isOpened());
    EXPECT_EQ(CHANNEL_OK, layer.Open());
    EXPECT_EQ(104, layer.getLastErrorCode());
    layer.setSuspended(false);
    EXPECT_EQ(CHANNEL_OK, layer.Close());
    EXPECT_FALSE(layer.isOpened());
    EXPECT_EQ(CHANNEL_FAILED, PlainLayer().Close());
}

// Write takes buffer, offset and count: offset 2, count 3 sends 3 bytes; a transport failure is
// returned and closes the layer even when suspended, logs the line, and is not counted, so `sent`
// stays 3.
TEST(ChannelBase, FailedWritesCloseTheLayerEvenWhenSuspended)
{
    CapturingErrorLog log(63);
    ScriptedChannel transport;
    PlainLayer layer(&transport);
    layer.Open();
    EXPECT_EQ(3, layer.Write("abcdef", 2, 3));
    transport.writeResult = -5;
    layer.setSuspended(true);
    EXPECT_EQ(-5, layer.Write("abcdef", 0, 3));
    EXPECT_FALSE(layer.isOpened());
    EXPECT_TRUE(log.contains("2, /interfaces, "));
    EXPECT_TRUE(log.contains(", IUChannelImpl::Write(), write to transport failed, mark the channel as closed\n"));

    PlainLayer alone;
    EXPECT_EQ(CHANNEL_FAILED, alone.Write("a", 0, 1));
    int64_t received = -1, sent = -1;
    layer.getStatistics(received, sent);
    EXPECT_EQ(3, sent);
}

// Read works on a layer never opened as long as it has a transport; bytes read into a null buffer
// are returned but not counted, so `received` is 6, not 12.
TEST(ChannelBase, ReadCountsOnlyBytesThatReachedABuffer)
{
    ScriptedChannel transport;
    PlainLayer layer(&transport);
    char buffer[8];
    transport.script({{"abcdef"}, {"ghijkl"}});
    EXPECT_EQ(6, layer.Read(buffer, sizeof buffer));
    EXPECT_EQ(6, layer.Read(nullptr, 8));
    EXPECT_EQ(CHANNEL_PEER_CLOSED, layer.Read(buffer, sizeof buffer));  // past the script: the peer closed
    int64_t received = 0, sent = 0;
    layer.getStatistics(received, sent);
    EXPECT_EQ(6, received);
    layer.resetStatistics();
    layer.getStatistics(received, sent);
    EXPECT_EQ(0, received);
    EXPECT_EQ(CHANNEL_FAILED, PlainLayer().Read(buffer, 1));
}

// Unlike Read, the waits fail until Open even though the transport would answer 7; after Open the
// transport's answer passes through.
TEST(ChannelBase, WaitsNeedAnOpenLayer)
{
    CapturingErrorLog log(63);
    ScriptedChannel transport;
    transport.availableResult = 7;
    PlainLayer layer(&transport);
    EXPECT_EQ(CHANNEL_FAILED, layer.isAvailable(10));
    EXPECT_EQ(CHANNEL_FAILED, layer.isWritable());
    EXPECT_TRUE(log.contains(", IUChannelImpl::isAvailable(), is not open\n"));
    layer.Open();
    EXPECT_EQ(7, layer.isAvailable(10));
}

// The error reported is the layer's own unless its code is -1, then the transport's; an own code
// with empty text reports the system text for that code, and a bottom layer with code -1 reports 0
// and empty text.
TEST(ChannelBase, TheHighestOwnErrorSurfaces)
{
    ScriptedChannel transport;
    PlainLayer layer(&transport);
    transport.setOwnError(111, "refused below");
    EXPECT_EQ(111, layer.getLastErrorCode());
    EXPECT_EQ("refused below", str(layer.getLastErrorText()));

    layer.setOwnError(-1, "not an error of its own");
    EXPECT_EQ(111, layer.getLastErrorCode());

    layer.setOwnError(110, "");  // no text kept: the system's text for the code
    EXPECT_EQ(110, layer.getLastErrorCode());
    EXPECT_EQ(str(SGetErrorText(110)), str(layer.getLastErrorText()));

    PlainLayer bottom;
    bottom.setOwnError(-1, "x");
    EXPECT_EQ(0, bottom.getLastErrorCode());
    EXPECT_TRUE(bottom.getLastErrorText().IsEmpty());
}

// setOwner and setEventHandler given to the top layer reach every layer below it.
TEST(ChannelBase, OwnerAndHandlerReachEveryLayer)
{
    ScriptedChannel bottom;
    PlainLayer middle(&bottom);
    PlainLayer top(&middle);
    PlainLayer owner;
    top.setOwner(&owner);
    EXPECT_EQ(&owner, top.getOwner());
    EXPECT_EQ(&owner, middle.getOwner());
    EXPECT_EQ(&owner, bottom.getOwner());
    EXPECT_EQ(&owner, bottom.setOwner(nullptr));  // a bottom layer answers the previous owner

    UEventHandlerImplBase handler;
    EXPECT_EQ(0, top.setEventHandler(&handler));
    EXPECT_EQ(&handler, bottom.getEventHandler());
}

// Without a transport, every query answers its default (0, -1 for the handles and Disconnect, not
// handled for IOControl) instead of failing, and setTransport can attach one afterwards.
TEST(ChannelBase, DefaultsWithoutATransport)
{
    PlainLayer layer;
    UPropertyList properties;
    EXPECT_EQ(EVENT_RESULT_NOT_HANDLED, layer.IOControl(5, 0, 0));
    EXPECT_EQ(0, layer.shutdown(1));
    EXPECT_EQ(0, layer.setProperties(properties));
    EXPECT_EQ(0, layer.setProperties(properties, false));
    EXPECT_EQ(0, layer.getProperties(properties));
    EXPECT_EQ(0, layer.getBufferedBytes());
    EXPECT_EQ(-1, layer.getReadHandle());
    EXPECT_EQ(-1, layer.getWriteHandle());
    EXPECT_EQ(0, layer.getOverlappedIO());
    EXPECT_EQ(0, layer.reservedQuery());
    EXPECT_EQ(0, layer.OnPushEvent());
    EXPECT_EQ(-1, layer.Disconnect());
    layer.attachIOContext(&layer);

    ScriptedChannel transport;
    layer.setTransport(&transport);
    EXPECT_EQ(&transport, layer.getTransport());
}

}  // namespace
