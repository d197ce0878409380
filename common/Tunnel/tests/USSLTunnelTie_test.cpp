// The tunnel tie: its settings, its calling order and a run between a local socket and a
// loopback gateway stand-in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "ChannelTypes.h"
#include "HDLCCodec.h"
#include "UException.h"
#include "UHashTable.h"
#include "USSLTunnelTie.h"

namespace {

using namespace std::chrono_literals;

// A loopback TCP server that echoes everything on its one connection.
class EchoServer
{
public:
    // Binds to port 0 on the loopback address so the kernel picks a free port, which getsockname
    // then reads back into m_port. The listen call comes before the thread starts, so a client
    // that connects as soon as the constructor returns is queued rather than refused.
    EchoServer()
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        listen(m_listen, 1);
        m_thread = std::thread([this] {
            // The thread serves one connection only. accept blocks until a client arrives or the
            // destructor shuts the listening socket down; when that shutdown ends the wait, fd is
            // negative and the echo loop is skipped.
            const int fd = accept(m_listen, nullptr, nullptr);
            char buffer[4096];
            ssize_t count;
            // Echoes each chunk as it arrives until the peer closes (recv returns 0) or an error
            // occurs. MSG_NOSIGNAL keeps a send to a peer that has gone away from raising SIGPIPE
            // in the test process.
            while (fd >= 0 && (count = recv(fd, buffer, sizeof buffer, 0)) > 0)
                send(fd, buffer, static_cast<size_t>(count), MSG_NOSIGNAL);
            if (fd >= 0)
                close(fd);
        });
    }
    // Shuts down before joining because the accept thread may still be blocked with no client, and
    // join would otherwise wait on it. The listening descriptor is closed only after the thread no
    // longer uses it.
    ~EchoServer()
    {
        shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        close(m_listen);
    }
    unsigned short port() const { return m_port; }

private:
    int m_listen;
    unsigned short m_port = 0;
    std::thread m_thread;
};

// Sets each pair on the given list in order and returns that same list, so a call can be passed
// straight to configure.
UPropertyList& settingsOf(UPropertyList& list, std::initializer_list<std::pair<const char*, const char*>> items)
{
    for (const auto& item : items)
        list.setProperty(item.first, item.second);
    return list;
}

// Waits until the tie's run has ended (the tunnel parks its worker again).
bool waitRunEnded(USSLTunnelTie& tie)
{
    // Polls every 10 ms for at most 500 rounds, about five seconds in all, and returns whether
    // isOpen turned false within that time.
    for (int i = 0; i < 500 && tie.isOpen(); ++i)
        std::this_thread::sleep_for(10ms);
    return !tie.isOpen();
}

// Reads until at least want bytes have arrived, the peer closes, or recv fails. The result can be
// longer than want when a chunk overshoots, or shorter on an early end; the callers' EXPECT_EQ
// then shows the difference.
std::string receiveSome(int fd, size_t want)
{
    std::string got;
    char buffer[4096];
    while (got.size() < want) {
        const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0)
            break;
        got.append(buffer, static_cast<size_t>(count));
    }
    return got;
}

TEST(TunnelTie, ConfigureReadsItsKeysWithTheirDefaults)
{
    // Each row gives the settings and the reconnection flag, time limit, delay and top channel
    // type that configure must derive from them. In every row the bottom channel is a socket.
    const struct
    {
        std::initializer_list<std::pair<const char*, const char*>> items;
        int reconnect;
        unsigned timeout;
        int delay;
        int topType;
    } cases[] = {
        // No keys: reconnection off, limit and delay 0 ms, flags 15 (socket, TLS, tunnel opening).
        {{{"TunnelHost", "gw.example"}}, 0, 0, 0, CHANNEL_TYPE_HTTP},
        {{{"ChannelConnectionFlags", "none"}}, 0, 0, 0, CHANNEL_TYPE_HTTP},
        {{{"ReconnectTimeout", "-1"}, {"ReconnectDelay", "-5"}, {"EnableReconnect", "yes"},
          {"ChannelConnectionFlags", "1"}},
         0, 900000, 500, CHANNEL_TYPE_SOCKET},
        {{{"enablereconnect", " 1"}, {"RECONNECTTIMEOUT", "2500ms"}, {"ReconnectDelay", "40"},
          {"ChannelConnectionFlags", "5"}},
         1, 2500, 40, CHANNEL_TYPE_SSL},
    };
    // Row three: a negative limit and delay come out as 900000 and 500, and the word yes leaves
    // reconnection off. Row four: key names match whatever their case, a space before 1 still
    // enables reconnection, and 2500ms is read as 2500.
    for (const auto& c : cases) {
        UPropertyList list;
        USSLTunnelTie tie;
        EXPECT_EQ(0, tie.configure(settingsOf(list, c.items)));
        EXPECT_EQ(c.reconnect, tie.tunnel().m_bTryToReconnect.load());
        EXPECT_EQ(c.timeout, tie.tunnel().m_reconnectTimeout.load());
        EXPECT_EQ(c.delay, tie.tunnel().m_reconnectDelay.load());
        // getChannel(true) is the top of the stack and getChannel(false) its bottom. The ASSERT
        // ends the row before a null top is dereferenced.
        ASSERT_NE(nullptr, tie.getChannel(true));
        EXPECT_EQ(c.topType, tie.getChannel(true)->getType());
        EXPECT_EQ(CHANNEL_TYPE_SOCKET, tie.getChannel(false)->getType());
    }
}

TEST(TunnelTie, CallingOrderIsEnforced)
{
    USSLTunnelTie tie;
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    // setSocket before any configure throws instead of returning an error code; the message check
    // pins down which precondition failed.
    try {
        tie.setSocket(pair[0]);
        ADD_FAILURE() << "setSocket before configure";
    } catch (const UException& e) {
        EXPECT_NE(nullptr, strstr(e.getMessage(), "m_sk is NULL")) << e.getMessage();
    }
    EXPECT_EQ(-1, tie.getLastErrorCode(true));  // no tunnel side yet
    EXPECT_EQ(0, tie.restart());                // before open: starts nothing
    EXPECT_FALSE(tie.isRunning());

    UPropertyList list;
    // Flags 1 gives a stack whose top is the socket channel itself, as row three of the table
    // above shows, so the calls below involve no TLS and no tunnel opening.
    EXPECT_EQ(0, tie.configure(settingsOf(list, {{"ChannelConnectionFlags", "1"}})));
    EXPECT_EQ(0, tie.setSocket(pair[0]));
    EXPECT_EQ(0, tie.setSocket(pair[0]));  // again: the old socket object is replaced
    EXPECT_EQ(-1, tie.setSocket(-1));      // nothing to take over
    EXPECT_EQ(0, tie.configure(list));     // after setSocket: the socket object is dropped first
    EXPECT_EQ(0, tie.setSocket(pair[0]));
    close(pair[0]);
    close(pair[1]);
}

TEST(TunnelTie, RunCarriesBytesAndLeavesTheHostsDescriptorOpen)
{
    EchoServer gateway;
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    // The inode of the host's end is recorded so that, once the tie is destroyed, the test can
    // check that pair[0] still names the same socket.
    struct stat before{};
    ASSERT_EQ(0, fstat(pair[0], &before));
    UPropertyList list;
    // The tie's upstream is the echo server, so whatever it forwards comes straight back toward
    // the host side.
    settingsOf(list, {{"ChannelConnectionFlags", "1"},
                      {"TunnelHost", "127.0.0.1"},
                      {"TunnelPort", std::to_string(gateway.port()).c_str()}});
    {
        USSLTunnelTie tie;
        ASSERT_EQ(0, tie.configure(list));
        ASSERT_EQ(0, tie.setSocket(pair[0]));
        // open starts the worker and restart begins a run. While that run lasts, a second restart,
        // configure and setSocket are each refused with -1.
        ASSERT_EQ(0, tie.open());
        EXPECT_TRUE(tie.isRunning());
        EXPECT_EQ(0, tie.open());  // the worker exists already
        ASSERT_EQ(0, tie.restart());
        EXPECT_EQ(-1, tie.restart());  // a run is in progress
        // Settings and socket cannot change under a running tie.
        EXPECT_EQ(-1, tie.configure(list));
        EXPECT_EQ(-1, tie.setSocket(pair[0]));

        const std::string payload = "through the tunnel and back";
        // The payload goes out the host's end, through the tie to the echo server and back, so the
        // same bytes must arrive on pair[1].
        ASSERT_EQ(static_cast<ssize_t>(payload.size()), send(pair[1], payload.data(), payload.size(), 0));
        EXPECT_EQ(payload, receiveSome(pair[1], payload.size()));
        shutdown(pair[1], SHUT_WR);  // the local side ends: the run ends with it
        ASSERT_TRUE(waitRunEnded(tie));

        // The bytes crossed once in each direction, so both top counters must equal the payload
        // length.
        int64_t receivedTop = 0, sentTop = 0, receivedBottom = 0, sentBottom = 0;
        EXPECT_EQ(0, tie.getStatistics(receivedTop, sentTop, receivedBottom, sentBottom));
        EXPECT_EQ(static_cast<int64_t>(payload.size()), sentTop);
        EXPECT_EQ(static_cast<int64_t>(payload.size()), receivedTop);
        // resetStatistics must clear all four counters; the sum check covers them in one
        // expectation.
        tie.resetStatistics();
        EXPECT_EQ(0, tie.getStatistics(receivedTop, sentTop, receivedBottom, sentBottom));
        EXPECT_EQ(0, receivedTop + sentTop + receivedBottom + sentBottom);
        EXPECT_EQ(0, tie.close());
        EXPECT_FALSE(tie.isRunning());
    }
    // The tie worked on a duplicate: the host's descriptor still names the same socket (the
    // run only half-closed the connection, as the gateway ended it).
    struct stat after{};
    ASSERT_EQ(0, fstat(pair[0], &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    // A zero-length non-blocking recv that returns 0 rather than -1 shows the descriptor still
    // refers to an open socket.
    EXPECT_EQ(0, recv(pair[0], nullptr, 0, MSG_DONTWAIT));
    // A successful close here shows the tie did not close the host's descriptor itself.
    EXPECT_EQ(0, close(pair[0]));
    close(pair[1]);
}

TEST(TunnelTie, StatisticsTakeTheTopAndTheBottomOfTheStack)
{
    // Socket, compression and the frame converter: HDLC above, Trelk frames below.
    EchoServer gateway;
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    UPropertyList list;
    settingsOf(list, {{"ChannelConnectionFlags", "273"},
                      {"FastPPPMode", "1"},
                      {"TunnelHost", "127.0.0.1"},
                      {"TunnelPort", std::to_string(gateway.port()).c_str()}});
    USSLTunnelTie tie;
    ASSERT_EQ(0, tie.configure(list));
    ASSERT_EQ(0, tie.setSocket(pair[0]));
    ASSERT_EQ(0, tie.open());
    ASSERT_EQ(0, tie.restart());

    // One PPP frame (an LCP Echo-Request), HDLC-framed as a local PPP peer writes it.
    const char frame[] = {'\xA7', 0, 0, 12, '\xFF', 0x03, '\xC0', 0x21, 0x09, 0x01, 0x00, 0x08, 1, 2, 3, 4};
    char hdlc[64];
    // TrelkToHDLC turns the 16-byte frame into the HDLC bytes a local PPP peer would write.
    // Because the gateway echoes, the host side must read exactly those HDLC bytes back.
    const int hdlcLength = TrelkToHDLC(frame, sizeof frame, hdlc, sizeof hdlc);
    ASSERT_GT(hdlcLength, 0);
    ASSERT_EQ(hdlcLength, send(pair[1], hdlc, static_cast<size_t>(hdlcLength), 0));
    EXPECT_EQ(std::string(hdlc, static_cast<size_t>(hdlcLength)), receiveSome(pair[1], static_cast<size_t>(hdlcLength)));
    shutdown(pair[1], SHUT_WR);
    ASSERT_TRUE(waitRunEnded(tie));

    // The top counters are checked against the top channel's own getStatistics. The bottom
    // counters are expected to equal the 16-byte frame in each direction, since below the
    // converter the frame travels in the form built above.
    int64_t receivedTop = 0, sentTop = 0, receivedBottom = 0, sentBottom = 0;
    tie.getStatistics(receivedTop, sentTop, receivedBottom, sentBottom);
    int64_t received = 0, sent = 0;
    tie.getChannel(true)->getStatistics(received, sent);
    EXPECT_EQ(received, receivedTop);
    EXPECT_EQ(sent, sentTop);
    EXPECT_EQ(static_cast<int64_t>(sizeof frame), sentBottom);
    EXPECT_EQ(static_cast<int64_t>(sizeof frame), receivedBottom);
    tie.close();
    close(pair[0]);
    close(pair[1]);
}

}  // namespace
