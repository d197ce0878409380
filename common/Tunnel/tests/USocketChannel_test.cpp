// The TCP socket channel against loopback listeners on 127.0.0.1, 127.0.0.2 and ::1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "EventHandlerImplBase.h"
#include "UHashTable.h"
#include "USocket.h"
#include "ChannelControl.h"
#include "USocketChannel.h"
#include "support/CapturingErrorLog.h"
#include "support/RecordingEventHandler.h"
#include "support/ScriptedResolver.h"
#include "support/ThreadAsleep.h"
#include "support/UnansweredPort.h"

namespace {

// Copies the text out through CString's const char* conversion, so gtest compares std::string
// values and prints them on failure.
std::string str(const CString& text)
{
    return std::string(static_cast<const char*>(text));
}

// A listening TCP socket on one loopback address.
class Listener
{
public:
    // A colon in the address selects IPv6, which is enough to tell ::1 from the dotted loopback
    // addresses used here. With port 0 the kernel picks the port, and getsockname afterwards reads
    // back the bound one.
    Listener(const char* address, unsigned short port, int backlog = 4)
    {
        const bool v6 = std::strchr(address, ':') != nullptr;
        m_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (v6) {
            auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
            sa->sin6_family = AF_INET6;
            sa->sin6_port = htons(port);
            inet_pton(AF_INET6, address, &sa->sin6_addr);
            length = sizeof *sa;
        } else {
            auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
            sa->sin_family = AF_INET;
            sa->sin_port = htons(port);
            inet_pton(AF_INET, address, &sa->sin_addr);
            length = sizeof *sa;
        }
        // SO_REUSEADDR lets a port whose earlier connections linger in TIME_WAIT be bound again by
        // a later listener.
        const int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // A failed bind is reported with the address and errno, and construction goes on, so
        // port() may then be 0.
        EXPECT_EQ(0, ::bind(m_fd, reinterpret_cast<sockaddr*>(&storage), length)) << address << " " << errno;
        EXPECT_EQ(0, ::listen(m_fd, backlog));
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&storage), &length);
        m_port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    }
    ~Listener() { close(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    unsigned short port() const { return m_port; }
    int fd() const { return m_fd; }
    // Idempotent: after the first call m_fd is -1, so the destructor's call after an explicit
    // close does nothing.
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // The next connection, or -1 when none arrives within five seconds. Reads on it give
    // up after five seconds too, so a fault cannot hang the test.
    int accept()
    {
        // poll with a 5000 ms limit bounds the wait; ::accept is called only once a connection is
        // pending, so it does not block.
        pollfd pfd{m_fd, POLLIN, 0};
        if (::poll(&pfd, 1, 5000) != 1)
            return -1;
        const int fd = ::accept(m_fd, nullptr, nullptr);
        limitReads(fd);
        return fd;
    }
    // A five-second SO_RCVTIMEO makes a blocking recv on fd fail when time runs out instead of
    // waiting forever.
    static void limitReads(int fd)
    {
        const timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

// Builds an IPv4 address in network byte order for a direct ::connect from the test side.
sockaddr_in ipv4(const char* address, unsigned short port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address, &sa.sin_addr);
    return sa;
}

// Points the channel at host:port through its properties.
void target(USocketChannel& channel, const char* host, unsigned short port)
{
    UPropertyList properties;
    properties.setProperty("TunnelHost", host);
    properties.setProperty("TunnelPort", std::to_string(port).c_str());
    // setProperties must accept the pair; the port goes in as decimal text, as the channel reads
    // it from properties.
    EXPECT_EQ(0, channel.setProperties(properties));
}

// A socket channel over its own socket, asking `handler`, aimed at host:port.
struct Client
{
    Client(IUEventHandler* handler, const char* host, unsigned short port)
    {
        channel.setEventHandler(handler);
        target(channel, host, port);
    }
    USocketEx socket;
    // channel is declared after socket, so it is built with a pointer to an already constructed
    // socket and destroyed before it.
    USocketChannel channel{&socket};
};

// Descriptors this process holds.
int OpenDescriptors()
{
    // Counts the entries of /proc/self/fd other than . and .. . The directory stream's own
    // descriptor is counted in each call alike, so two counts stay comparable.
    int count = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds))
            count += entry->d_name[0] != '.';
        ::closedir(fds);
    }
    return count;
}

// A port that nothing listens on right now.
unsigned short freePort()
{
    // Binds a listener to port 0, reads the port the kernel chose, and closes the listener when
    // probe leaves scope.
    Listener probe("127.0.0.1", 0);
    return probe.port();
}

class SocketChannel : public ::testing::Test
{
protected:

    CapturingErrorLog log{63};
    RecordingEventHandler host;
    Listener listener{"127.0.0.1", 0};
    // port is initialised from listener only because it is declared after it; members initialise
    // in declaration order.
    unsigned short port = listener.port();
};

TEST_F(SocketChannel, MovesOnToTheNextAddressWhenOneRefuses)
{
    host.addresses["gw.test"] = {"127.0.0.2", "127.0.0.1"};
    Client client(&host, "gw.test", port);
    USocketChannel& channel = client.channel;

    ASSERT_EQ(CHANNEL_OK, channel.Open());
    EXPECT_TRUE(channel.isOpened());
    EXPECT_EQ(0, channel.getLastErrorCode());
    const std::vector<RecordedEvent> expected = {
        {EVENT_RESOLVE_HOST_NAME, 0, 0, 0, "gw.test", true, ""},
        {EVENT_RESOLVE_HOST_NAME, 1, 0, 0, "gw.test", true, ""},
        {EVENT_SET_PREFERRED_TUNNEL_IP_FOR_HOST_NAME, 0, 0, 0, "gw.test", true, "127.0.0.1"},
    };
    EXPECT_EQ(expected, host.events());
    EXPECT_TRUE(log.contains(", USocketChannel::Open, Failed to open socket channel to 127.0.0.2\n"));
    EXPECT_TRUE(log.contains("48, /USocketChannel, "));
    EXPECT_TRUE(log.contains(", USocketChannel::Open, Retry with next IP address\n"));
    // The channel really connected: a connection is pending on the listener.
    EXPECT_GE(listener.accept(), 0);
}

TEST_F(SocketChannel, ConnectsOverIPv6)
{
    Listener v6("::1", 0);
    host.addresses["gw6.test"] = {"::1"};
    Client client(&host, "gw6.test", v6.port());
    ASSERT_EQ(CHANNEL_OK, client.channel.Open());
    // The last event carries the address that connected, here ::1.
    EXPECT_EQ("::1", host.events().back().text1);
    EXPECT_GE(v6.accept(), 0);
}

TEST_F(SocketChannel, ReportsTheConnectErrorWhenEveryAddressRefuses)
{
    host.addresses["gw.test"] = {"127.0.0.2", "::1"};
    Client client(&host, "gw.test", port);
    USocketChannel& channel = client.channel;

    EXPECT_EQ(CHANNEL_FAILED, channel.Open());
    EXPECT_FALSE(channel.isOpened());
    EXPECT_EQ(ECONNREFUSED, channel.getLastErrorCode());
    // The error text is the system text for the same code, so code and text agree.
    EXPECT_EQ(str(SGetErrorText(ECONNREFUSED)), str(channel.getLastErrorText()));
    // After the list ran out the host is told to forget the preferred address.
    const std::vector<RecordedEvent> events = host.events();
    ASSERT_EQ(4u, events.size());
    EXPECT_EQ(EVENT_SET_PREFERRED_TUNNEL_IP_FOR_HOST_NAME, events.back().event);
    EXPECT_EQ(0, events.back().pContext1);
    EXPECT_EQ("gw.test", events.back().descr);
}

TEST_F(SocketChannel, ANameWithoutAddressesIsNoSuchHost)
{
    // An empty list from the host ends Open at once with the no-such-host code and no connect
    // attempt. A name the host has no entry for behaves differently, as the next test shows.
    host.addresses["gw.test"] = {};
    Client client(&host, "gw.test", port);
    USocketChannel& channel = client.channel;

    EXPECT_EQ(CHANNEL_FAILED, channel.Open());
    EXPECT_EQ(USocketChannel::kErrorNoSuchHost, channel.getLastErrorCode());
    EXPECT_EQ("No such host is known.", str(channel.getLastErrorText()));
    EXPECT_EQ(1u, host.events().size());  // nothing connected, nothing to forget
}

TEST_F(SocketChannel, AHostThatDoesNotResolveLeavesTheNameToTheSocket)
{
    // localhost has no entry in host.addresses, so the name goes to the socket unchanged and the
    // last event carries the name itself.
    Client client(&host, "localhost", port);
    USocketChannel& channel = client.channel;
    ASSERT_EQ(CHANNEL_OK, channel.Open());
    EXPECT_EQ("localhost", host.events().back().text1);
    channel.Close();

    // A failed connect to the name itself is not retried.
    host.clear();
    target(channel, "127.0.0.2", port);
    EXPECT_EQ(CHANNEL_FAILED, channel.Open());
    // Only one event is recorded: no retry and no preferred-address report follow the failure.
    EXPECT_EQ(1u, host.events().size());
    EXPECT_EQ(ECONNREFUSED, channel.getLastErrorCode());
}

TEST_F(SocketChannel, GivesUpWhenTheConnectTimesOut)
{
    UnansweredPort busy;
    ASSERT_TRUE(busy.ok());
    // UnansweredPort leaves connects pending, so after setConnectTimeout(1) Open fails with
    // ETIMEDOUT rather than a refusal.
    Client client(&host, "127.0.0.1", busy.port());
    USocketChannel& channel = client.channel;
    channel.setConnectTimeout(1);
    EXPECT_EQ(CHANNEL_FAILED, channel.Open());
    EXPECT_EQ(ETIMEDOUT, channel.getLastErrorCode());
}

TEST_F(SocketChannel, TheStopCodeFromAnotherThreadEndsAConnectInProgress)
{
    // A gateway that never answers the connect: without the stop, Open waits out its 30 s.
    UnansweredPort gateway;
    ASSERT_TRUE(gateway.ok());
    Client client(&host, "127.0.0.1", gateway.port());
    // The descriptor count is taken before Open, so the test can check afterwards that the
    // cancelled connect left nothing open.
    const int descriptors = OpenDescriptors();
    // hanging is the number of connects already pending on the gateway port, so the wait below can
    // spot the new one that Open starts.
    const int hanging = ConnectsInFlight(gateway.port());
    // Open runs on its own thread because it blocks in the connect until it is stopped.
    std::future<int> result = std::async(std::launch::async, [&] { return client.channel.Open(); });
    // The stop is sent only once the connect is seen in flight, so it cancels a real connect and
    // not one that has not started yet.
    ASSERT_TRUE(WaitForConnectInFlight(gateway.port(), hanging));
    EXPECT_EQ(CHANNEL_OK, client.channel.IOControl(CHANNEL_IOCTL_STOP, 0, 0));
    // Ten seconds is far below the 30 s the connect would otherwise take, so a ready result shows
    // the stop ended it.
    ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(CHANNEL_FAILED, result.get());
    EXPECT_EQ(ECANCELED, client.channel.getLastErrorCode());
    EXPECT_FALSE(client.channel.isOpened());
    // The cancel leaves no socket behind: the socket object is invalid and the descriptor count is
    // back to its earlier value.
    EXPECT_FALSE(client.socket.isValid());
    EXPECT_EQ(descriptors, OpenDescriptors());
    // The cancel ends with the Open it stopped: the next Open connects.
    target(client.channel, "127.0.0.1", port);
    EXPECT_EQ(CHANNEL_OK, client.channel.Open());
    const int peer = listener.accept();
    EXPECT_GE(peer, 0);
    ::close(peer);
}

TEST_F(SocketChannel, ReadsAndWritesThroughTheChannelInterface)
{
    Client client(&host, "127.0.0.1", port);
    USocketChannel& channel = client.channel;
    USocketEx& socket = client.socket;
    ASSERT_EQ(CHANNEL_OK, channel.Open());
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);

    // Nothing has been sent yet, so a 10 ms wait reports CHANNEL_NOTHING_YET.
    EXPECT_EQ(CHANNEL_NOTHING_YET, channel.isAvailable(10));
    EXPECT_GT(channel.isWritable(), 0);
    // Write takes a buffer, an offset and a length: offset 1 and length 5 send hello out of
    // xhello!.
    EXPECT_EQ(5, channel.Write("xhello!", 1, 5));
    char received[16] = {};
    EXPECT_EQ(5, ::recv(peer, received, 5, MSG_WAITALL));
    EXPECT_STREQ("hello", received);

    EXPECT_EQ(4, ::send(peer, "pong", 4, 0));
    EXPECT_GT(channel.isAvailable(5000), 0);
    char buffer[16] = {};
    EXPECT_EQ(4, channel.Read(buffer, sizeof buffer));
    EXPECT_STREQ("pong", buffer);

    // The statistics count payload bytes: 4 read (pong) and 5 written (hello).
    int64_t in = 0, out = 0;
    channel.getStatistics(in, out);
    EXPECT_EQ(4, in);
    EXPECT_EQ(5, out);
    // No bytes are held inside the channel, and both handles are the socket's own descriptor.
    EXPECT_EQ(0, channel.getBufferedBytes());
    EXPECT_EQ(socket.getSocket(), channel.getReadHandle());
    EXPECT_EQ(socket.getSocket(), channel.getSocketHandle());

    // The peer's orderly close shows in Read, not in isOpened.
    ::close(peer);
    EXPECT_GT(channel.isAvailable(5000), 0);
    // After the peer's close, isAvailable reports readiness, Read returns CHANNEL_PEER_CLOSED and
    // logs the shutdown, while isOpened stays true until Close.
    EXPECT_EQ(CHANNEL_PEER_CLOSED, channel.Read(buffer, sizeof buffer));
    EXPECT_TRUE(channel.isOpened());
    EXPECT_TRUE(log.contains(", USocketChannel::Read(), connection shut down\n"));

    // Open on an open channel leaves the connection alone.
    const int descriptor = socket.getSocket();
    EXPECT_EQ(CHANNEL_OK, channel.Open());
    EXPECT_EQ(descriptor, socket.getSocket());
    EXPECT_TRUE(log.contains(", USocketChannel::Open(), already opened\n"));

    // Close marks the channel closed and also leaves the socket object invalid.
    EXPECT_EQ(CHANNEL_OK, channel.Close());
    EXPECT_FALSE(channel.isOpened());
    EXPECT_FALSE(socket.isValid());
}

TEST_F(SocketChannel, TheDefaultHostRemembersTheAddressThatWorkedAndForgetsItWhenItFails)
{
    // UEventHandlerImplBase is used as the host here, with its DNS cache answering from the
    // scripted resolver installed into it.
    UEventHandlerImplBase defaultHost;
    ScriptedResolver resolver;
    resolver.answers["gw.test"] = {"127.0.0.2", "127.0.0.1"};
    resolver.install(defaultHost.dnsCache());
    // Each call builds a fresh Client, so the preferred address can survive between opens only in
    // the shared host's cache.
    auto open = [&] {
        Client client(&defaultHost, "gw.test", port);
        const int rc = client.channel.Open();
        return std::make_pair(rc, client.channel.getLastErrorCode());
    };
    CString preferred;

    EXPECT_EQ(0, open().first);
    defaultHost.dnsCache().GetPreferredAddress("gw.test", preferred);
    EXPECT_EQ("127.0.0.1", str(preferred));

    // The second open goes straight to the preferred address: no retry is logged, and the resolver
    // has still been asked only once in total.
    log.clear();
    EXPECT_EQ(0, open().first);
    EXPECT_FALSE(log.contains("Retry with next IP address"));
    EXPECT_EQ(1, resolver.calls["gw.test"]);

    // The gateway moves: the preferred address fails once and is forgotten...
    listener.close();
    // The open fails on the preferred address with ECONNREFUSED, and afterwards the cache holds no
    // preferred address for the name.
    EXPECT_EQ(std::make_pair(-1, int(ECONNREFUSED)), open());
    defaultHost.dnsCache().GetPreferredAddress("gw.test", preferred);
    EXPECT_TRUE(preferred.IsEmpty());

    // ...so the next open walks the whole list again and finds it.
    Listener moved("127.0.0.2", port);
    EXPECT_EQ(0, open().first);
    defaultHost.dnsCache().GetPreferredAddress("gw.test", preferred);
    EXPECT_EQ("127.0.0.2", str(preferred));
}

TEST_F(SocketChannel, ListeningModeAcceptsOneConnection)
{
    // freePort gives a port with nothing bound to it, so the channel can listen there.
    const unsigned short listenPort = freePort();
    USocketChannel channel;
    ASSERT_EQ(0, channel.setListenAddress("127.0.0.1", listenPort));
    int result = 1;
    // In listening mode Open blocks until a connection arrives, so it runs on its own thread.
    std::thread opener([&] { result = channel.Open(); });

    int client = -1;
    // The client tries every 10 ms for up to 200 attempts, about two seconds, because the channel
    // may not be listening yet. A failed connect closes that socket, and the next attempt starts
    // with a new one.
    for (int attempt = 0; attempt < 200 && client < 0; ++attempt) {
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in sa = ipv4("127.0.0.1", listenPort);
        if (::connect(client, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(client);
            client = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // One accepted connection lets Open return, so the join comes only after the client has
    // connected.
    opener.join();
    ASSERT_GE(client, 0);
    // Bounds the test's recv calls on the client to five seconds.
    Listener::limitReads(client);
    EXPECT_EQ(0, result);
    EXPECT_TRUE(channel.isOpened());
    EXPECT_EQ(3, channel.Write("abc", 0, 3));
    char buffer[4] = {};
    EXPECT_EQ(3, ::recv(client, buffer, 3, MSG_WAITALL));
    EXPECT_STREQ("abc", buffer);
    EXPECT_TRUE(log.contains("waiting for a request on, 127.0.0.1, " + std::to_string(listenPort)));
    EXPECT_TRUE(log.contains(", request received\n"));
    EXPECT_EQ(CHANNEL_OK, channel.Open());  // already open: the connection stays
    EXPECT_EQ(3, channel.Write("def", 0, 3));
    EXPECT_EQ(3, ::recv(client, buffer, 3, MSG_WAITALL));
    ::close(client);
}

TEST_F(SocketChannel, CloseOrTheStopCodeEndsAListeningWaitWithAFailure)
{
    // One round ends the wait with Close and one with the stop code. Each round must give -1,
    // ECANCELED and the close-received log line.
    for (const bool byClose : {true, false}) {
        USocketChannel channel;
        channel.setListenAddress("127.0.0.1", freePort());
        int result = 1;
        std::thread opener([&] { result = channel.Open(); });
        // The stop is sent only after the log shows the channel waiting, so it interrupts the
        // listening wait and not an Open that has not begun.
        while (!log.contains("waiting for a request on"))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(CHANNEL_OK, byClose ? channel.Close() : channel.IOControl(CHANNEL_IOCTL_STOP, 0, 0));
        opener.join();
        EXPECT_EQ(-1, result) << byClose;
        EXPECT_FALSE(channel.isOpened()) << byClose;
        EXPECT_EQ(ECANCELED, channel.getLastErrorCode()) << byClose;
        EXPECT_TRUE(log.contains(", request to close received\n")) << byClose;
        // The log is cleared so the next round's wait loop does not see this round's line.
        log.clear();
    }
}

TEST_F(SocketChannel, TheStopCodeFromAnotherThreadShutsAConnectedSocketDownSoABlockedReadReturns)
{
    // A TLS handshake or a read of the tunnel opening blocks in the socket's receive; the
    // owner's stop must reach it at once, from its own thread, and leave the socket to Close.
    Client client(&host, "127.0.0.1", port);
    ASSERT_EQ(CHANNEL_OK, client.channel.Open());
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);
    // Without the stop the read would end only at this time-out, with another result.
    Listener::limitReads(client.socket.getSocket());
    std::atomic<int> result{1};
    // The reader publishes its own thread id, so waitUntilAsleep can check that this exact thread
    // sleeps in recvfrom.
    std::atomic<pid_t> readerId{0};
    std::thread reader([&] {
        char buffer[16];
        publishThreadId(readerId);
        result = client.channel.Read(buffer, sizeof buffer);  // nothing comes
    });
    const int descriptor = client.socket.getSocket();
    // A stop that came before the read would pass too (the read finds the socket shut down).
    // EXPECT, not ASSERT: the stop below is what lets the reader be joined.
    EXPECT_TRUE(waitUntilAsleep(readerId, {SYS_recvfrom})) << "the read never blocked in its receive";
    // The stop shuts the socket down from this thread. The reader's blocked receive then returns,
    // and Read reports it as CHANNEL_PEER_CLOSED.
    EXPECT_EQ(CHANNEL_OK, client.channel.IOControl(CHANNEL_IOCTL_STOP, 0, 0));
    reader.join();
    EXPECT_EQ(CHANNEL_PEER_CLOSED, result.load());
    char byte;
    // A zero-byte recv on the peer is end of stream, which shows the shutdown reached the other
    // side.
    EXPECT_EQ(0, ::recv(peer, &byte, 1, 0));  // the peer sees the connection end
    EXPECT_EQ(descriptor, client.socket.getSocket());  // shut down, not closed
    EXPECT_EQ(CHANNEL_OK, client.channel.Close());
    ::close(peer);
}

TEST_F(SocketChannel, ListeningNeedsAnAddressAndAPort)
{
    // Each case makes Open fail at once: an empty address, port 0, or a name that does not
    // resolve.
    const std::pair<const char*, unsigned short> cases[] = {{"", 5000}, {"127.0.0.1", 0}, {"no such host.invalid", 5000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        USocketChannel channel;
        channel.setListenAddress(c.first, c.second);
        EXPECT_EQ(CHANNEL_FAILED, channel.Open());
        EXPECT_FALSE(channel.isOpened());
    }
}

TEST_F(SocketChannel, PropertiesPreferTheProxyWhenItIsComplete)
{
    struct Case
    {
        const char* proxyHost;
        const char* proxyPort;
        const char* host;
        const char* port;
    };
    const Case cases[] = {
        {"proxy.test", "3128", "proxy.test", "3128"},
        {"", "3128", "gw.test", "443"},
        {"proxy.test", "0", "gw.test", "443"},
        {nullptr, nullptr, "gw.test", "443"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        USocketEx socket;
        USocketChannel channel(&socket);
        UPropertyList in;
        if (c.proxyHost != nullptr) {
            in.setProperty("ProxyHost", c.proxyHost);
            // The key is given as proxyport in lower case and is still taken.
            in.setProperty("proxyport", c.proxyPort);
        }
        in.setProperty("TunnelHost", "gw.test");
        in.setProperty("TunnelPort", "443");
        EXPECT_EQ(0, channel.setProperties(in, true));
        UPropertyList out;
        EXPECT_EQ(0, channel.getProperties(out));
        EXPECT_EQ(c.host, str(out.getValue("TunnelHost", "?")));
        EXPECT_EQ(c.port, str(out.getValue("TunnelPort", "?")));
        // Every row reports TCP as the transport protocol.
        EXPECT_EQ("TCP", str(out.getValue("TunnelTransportProto", "?")));
    }
    // With no properties set, the port reported is the one stored on the socket object.
    USocketEx socket;
    USocketChannel channel(&socket);
    socket.setPort(60000);
    UPropertyList out;
    channel.getProperties(out);
    EXPECT_EQ("60000", str(out.getValue("TunnelPort", "?")));
}

TEST_F(SocketChannel, WithoutASocketEveryOperationFails)
{
    // Default-constructed, the channel has no socket, so every call that needs one fails with an
    // error code while Close still succeeds.
    USocketChannel channel;
    UPropertyList properties;
    char buffer[4];
    EXPECT_EQ(CHANNEL_TYPE_SOCKET, channel.getType());
    EXPECT_EQ(CHANNEL_FAILED, channel.Open());
    EXPECT_TRUE(log.contains("USocketChannel::Open() - EXCEPTION!!"));
    EXPECT_EQ(CHANNEL_FAILED, channel.Read(buffer, sizeof buffer));
    EXPECT_EQ(CHANNEL_FAILED, channel.Write("a", 0, 1));
    EXPECT_EQ(CHANNEL_FAILED, channel.shutdown(1));
    EXPECT_EQ(CHANNEL_FAILED, channel.isAvailable(0));
    EXPECT_EQ(CHANNEL_FAILED, channel.isWritable());
    EXPECT_EQ(-1, channel.setProperties(properties));
    EXPECT_EQ(-1, channel.getProperties(properties));
    // With no socket, the socket handle and the reserved value come back as 0 rather than an error
    // code.
    EXPECT_EQ(0, channel.getSocketHandle());
    EXPECT_EQ(0, channel.socketReserved());
    EXPECT_EQ(CHANNEL_OK, channel.Close());
    // setTransport is refused by throwing, whatever transport is passed.
    try {
        channel.setTransport(&channel);
        ADD_FAILURE() << "no exception";
    } catch (const UException& e) {
        EXPECT_STREQ("EXCEPTION - operation is not supported", e.getMessage());
    }
}

}  // namespace
