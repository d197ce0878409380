#include "UUDPSocketChannel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <atomic>
#include <chrono>
#include <thread>

#include "HDLCCodec.h"
#include "UHDLCToTrelkConvertorChannel.h"
#include "UHashTable.h"
#include "support/CapturingErrorLog.h"
#include "support/LoopbackUDP.h"
#include "support/RecordingEventHandler.h"
#include "support/ReferenceHDLC.h"

namespace {

// A client-mode channel whose remote host "peer.test" the host resolves to 127.0.0.1:port.
struct ClientFixture {
    RecordingEventHandler host;
    UUDPSocketChannel channel;

    explicit ClientFixture(unsigned short port)
    {
        host.addresses["peer.test"] = {"127.0.0.1"};
        channel.setEventHandler(&host);
        UPropertyList properties;
        properties.setProperty("TunnelHost", "peer.test");
        properties.setProperty("TunnelPort", std::to_string(port).c_str());
        EXPECT_EQ(0, channel.setProperties(properties));
    }
    // Sends `hello` so that the channel's socket exists; answers the port it sends from.
    unsigned short greet(LoopbackUDP& peer)
    {
        EXPECT_EQ(5, channel.Write("xxhello", 2, 5));
        unsigned short from = 0;
        EXPECT_EQ("hello", peer.receive(&from));
        return from;
    }
};

TEST(UDPSocketChannel, HandsOutADatagramOverSeveralReads)
{
    LoopbackUDP peer;
    ClientFixture f(peer.port());
    ASSERT_EQ(0, f.channel.Open());
    EXPECT_TRUE(f.channel.isOpened());
    bool preferred = false;
    for (const RecordedEvent& e : f.host.events())
        preferred = preferred || (e.event == EVENT_SET_PREFERRED_TUNNEL_IP_FOR_HOST_NAME && e.descr == "peer.test" &&
                                  e.text1 == "127.0.0.1");
    EXPECT_TRUE(preferred) << "the host is told which address the name now stands for";

    char buffer[100];
    EXPECT_EQ(0, f.channel.Read(buffer, sizeof buffer)) << "no socket yet: nothing to read";
    unsigned short port = f.greet(peer);
    int64_t received = 0, sent = 0;
    f.channel.getStatistics(received, sent);
    EXPECT_EQ(5, sent);

    std::string datagram;
    for (int i = 0; i < 300; ++i)
        datagram += static_cast<char>('a' + i % 26);
    peer.sendTo(port, datagram);
    ASSERT_EQ(300, f.channel.isAvailable(1000));
    std::string got;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(100, f.channel.Read(buffer, sizeof buffer));
        got.append(buffer, 100);
    }
    EXPECT_EQ(datagram, got);
    EXPECT_EQ(0, f.channel.Read(buffer, sizeof buffer));
    EXPECT_EQ(0, f.channel.shutdown(2));
    EXPECT_EQ(1, f.channel.isWritable());
}

// What `channel` reads until `enough` says so of it, or 5 s pass: a dropped datagram answers
// nothing, and the one behind it comes with a later look.
template <class Enough>
std::string readFor(IUChannel& channel, Enough enough)
{
    std::string got;
    char buffer[8192];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!enough(got) && std::chrono::steady_clock::now() < deadline) {
        channel.isAvailable(100);
        const int n = channel.Read(buffer, sizeof buffer);
        EXPECT_GE(n, 0);
        if (n < 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// The channel's count of the peer's datagrams dropped as longer than it takes.
std::string oversizeDropped(UUDPSocketChannel& channel)
{
    UPropertyList properties;
    channel.getProperties(properties);
    return std::string(properties.getValue("DATAGRAMS_OVERSIZE_DROPPED", "?"));
}

// An open client-mode channel that has greeted its peer, which sends to `port`.
struct GreetedUDPSocketChannel : ::testing::Test
{
    CapturingErrorLog log;
    LoopbackUDP peer;
    ClientFixture f{peer.port()};
    unsigned short port = 0;

    void SetUp() override
    {
        ASSERT_EQ(0, f.channel.Open());
        port = f.greet(peer);
    }
};

// A datagram longer than the channel takes is dropped whole and counted: handed out cut, its
// first bytes would be followed by the next datagram's as if they were its rest.
TEST_F(GreetedUDPSocketChannel, DropsADatagramLongerThanItTakesWholeAndCountsIt)
{
    const size_t capacity = UUDPSocketChannel::kReceiveCapacity;
    for (const size_t size : {capacity + 1, size_t{60000}, capacity}) {
        SCOPED_TRACE(size);
        peer.sendTo(port, std::string(size, 'l'));
        peer.sendTo(port, "next");
        const std::string expected = (size == capacity ? std::string(capacity, 'l') : std::string()) + "next";
        EXPECT_EQ(readFor(f.channel, [&](const std::string& got) { return got.size() >= expected.size(); }),
                  expected);
    }
    EXPECT_EQ(oversizeDropped(f.channel), "2");
    EXPECT_TRUE(log.contains("datagram longer than the channel takes dropped (bytes taken), 10000")) << log.text();
}

// Stack 0x151 reads the datagrams as one stream of Trelk frames. A frame longer than the UDP
// channel takes, cut to its first 10,000 bytes, would leave the converter skipping its announced
// length into the next datagram, and that datagram's bytes from there on (another packet's
// data) would be read as frames. Dropped whole, it leaves the next datagram read from its
// first header.
TEST_F(GreetedUDPSocketChannel, UnderTheConverterTheDatagramAfterAnOverLongOneIsReadFromItsHeader)
{
    UHDLCToTrelkConvertorChannel converter(&f.channel);
    UPropertyList settings;
    settings.setProperty("FastPPPMode", "1");
    converter.setProperties(settings);
    ASSERT_EQ(CHANNEL_OK, converter.Open());

    // 12,000 bytes: cut at 10,000, the 2,000 left to skip would end inside the next datagram,
    // at the start of a frame that a packet's data holds.
    const std::string overLong = refhdlc::trelk(std::string(12000 - trelkframe::kHeaderSize, 'o'));
    const std::string inner = refhdlc::trelk(std::string("\xff\x03\x00\x21", 4) + "made of a packet's data");
    const std::string first = std::string("\xff\x03\x00\x21", 4) + std::string(1500 - 8, 'a');
    const size_t innerAt = 2000 - 1500 - trelkframe::kHeaderSize;  // into the second frame's payload
    std::string second = std::string("\xff\x03\x00\x21", 4) + std::string(1000 - 8, 'b');
    second.replace(innerAt, inner.size(), inner);
    peer.sendTo(port, overLong);
    peer.sendTo(port, refhdlc::trelk(first) + refhdlc::trelk(second));

    const std::string hdlc =
        readFor(converter, [](const std::string& got) { return refhdlc::decodeStream(got).size() >= 2; });
    EXPECT_EQ(refhdlc::decodeStream(hdlc), (std::vector<std::string>{first, second}));
    EXPECT_EQ(oversizeDropped(f.channel), "1");
}

TEST(UDPSocketChannel, DropsDatagramsFromAnyoneButThePeer)
{
    CapturingErrorLog log;
    LoopbackUDP peer;
    LoopbackUDP otherPort;
    LoopbackUDP otherHost("127.0.0.2", peer.port());
    ClientFixture f(peer.port());
    ASSERT_EQ(0, f.channel.Open());
    unsigned short port = f.greet(peer);

    char buffer[64];
    otherPort.sendTo(port, "intruder");
    ASSERT_EQ(0, f.channel.isAvailable(1000));
    if (otherHost.ok()) {
        otherHost.sendTo(port, "intruder");
        ASSERT_EQ(0, f.channel.isAvailable(1000));
    }
    EXPECT_TRUE(log.contains("datagram from another sender dropped, 127.0.0."));
    peer.sendTo(port, "welcome");
    ASSERT_EQ(7, f.channel.isAvailable(1000));
    EXPECT_EQ(7, f.channel.Read(buffer, sizeof buffer));
    EXPECT_EQ("welcome", std::string(buffer, 7));
}

TEST(UDPSocketChannel, OpenFailuresAndRepeats)
{
    CapturingErrorLog log;
    for (int answer : {EVENT_RESULT_NOT_HANDLED, EVENT_RESULT_FAILED}) {
        RecordingEventHandler host;
        host.unlistedAnswer = answer;
        UUDPSocketChannel channel;
        channel.setEventHandler(&host);
        UPropertyList properties;
        properties.setProperty("TunnelHost", "unknown.test");
        properties.setProperty("TunnelPort", "5000");
        channel.setProperties(properties);
        log.clear();
        EXPECT_EQ(-1, channel.Open()) << answer;
        EXPECT_FALSE(channel.isOpened());
        EXPECT_TRUE(log.contains("UUDPSocketChannel::Open(), error\n")) << log.text();
        EXPECT_TRUE(log.contains("name resolution failed!!"));
    }

    LoopbackUDP peer;
    ClientFixture f(peer.port());
    ASSERT_EQ(0, f.channel.Open());
    log.clear();
    EXPECT_EQ(0, f.channel.Open()) << "a second Open leaves the connection alone";
    EXPECT_TRUE(log.contains("UUDPSocketChannel::Open() - already opened!!"));
    EXPECT_TRUE(f.channel.isOpened());
    EXPECT_EQ(-1, f.channel.Close());
    EXPECT_FALSE(f.channel.isOpened());
    EXPECT_EQ(0, f.channel.Open());
    f.greet(peer);
}

TEST(UDPSocketChannel, Properties)
{
    const struct {
        const char* proxyHost;
        const char* proxyPort;
        const char* tunnelPort;
        const char* localPort;
        int result;
        const char* host;
        const char* port;
    } cases[] = {
        {"proxy.test", "3128", "50000", "", 0, "proxy.test", "3128"},
        {"proxy.test", "0", "50000", "", 0, "tunnel.test", "50000"},
        {"", "3128", "50000", "", 0, "tunnel.test", "50000"},
        {"", "", "70000", "", -1, "", "0"},   // never cut to 4464
        {"", "", "-1", "", -1, "", "0"},
        {"", "", "50000", "65536", -1, "", "0"},
        {"", "", "", "", 0, "tunnel.test", "0"},
    };
    for (const auto& c : cases) {
        UUDPSocketChannel channel;
        UPropertyList in;
        in.setProperty("ProxyHost", c.proxyHost);
        in.setProperty("ProxyPort", c.proxyPort);
        in.setProperty("TunnelHost", "tunnel.test");
        in.setProperty("TunnelPort", c.tunnelPort);
        in.setProperty("LocalHost", "127.0.0.1");
        in.setProperty("LocalPort", c.localPort);
        EXPECT_EQ(c.result, channel.setProperties(in)) << c.tunnelPort;
        UPropertyList out;
        out.setProperty("TunnelTransportProto", "TCP");
        EXPECT_EQ(0, channel.getProperties(out));
        EXPECT_STREQ("UDP", out.getValue("TunnelTransportProto", "?"));
        EXPECT_STREQ(c.host, out.getValue("TunnelHost", "?"));
        EXPECT_STREQ(c.port, out.getValue("TunnelPort", "?"));
    }
}

TEST(UDPSocketChannel, ServerModeServesTheFirstSender)
{
    CapturingErrorLog log;
    unsigned short port = 0;
    {
        LoopbackUDP probe;  // a free port, given back at once
        port = probe.port();
    }
    UUDPSocketChannel channel;
    channel.setServerMode(true);
    UPropertyList properties;
    properties.setProperty("LocalHost", "127.0.0.1");
    properties.setProperty("LocalPort", std::to_string(port).c_str());
    ASSERT_EQ(0, channel.setProperties(properties));

    LoopbackUDP client;
    LoopbackUDP stranger;
    // Open binds and then waits: the client keeps knocking until it is let in.
    std::atomic<bool> opened{false};
    std::thread sender([&] {
        for (int i = 0; i < 200 && !opened; ++i) {
            client.sendTo(port, "first");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const int result = channel.Open();
    opened = true;
    sender.join();
    ASSERT_EQ(0, result);
    EXPECT_TRUE(log.contains("UDP connection established"));

    char buffer[32];
    ASSERT_EQ(5, channel.Read(buffer, sizeof buffer));
    EXPECT_EQ("first", std::string(buffer, 5));
    while (channel.isAvailable(50) > 0)
        channel.Read(buffer, sizeof buffer);  // the knocks that came after the first
    EXPECT_EQ(5, channel.Write("reply", 0, 5));
    std::string answer;
    do
        answer = client.receive();
    while (answer == "first");
    EXPECT_EQ("reply", answer);

    stranger.sendTo(port, "intruder");
    EXPECT_EQ(0, channel.isAvailable(1000));
    client.sendTo(port, "again");
    EXPECT_EQ(5, channel.isAvailable(1000));

    UUDPSocketChannel lonely;
    lonely.setServerMode(true);
    EXPECT_EQ(-1, lonely.Write("x", 0, 1)) << "no client yet: nobody to write to";
}

}  // namespace
