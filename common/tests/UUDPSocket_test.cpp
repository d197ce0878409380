/*
 * Exercises UUDPSocket over the loopback interface, then the address and mask helpers from
 * m_inet.h. The socket tests cover peer resolution errors, sending to a resolved peer, receiving
 * with and without a sender filter, connected use, bind failures and the choice of address for a
 * dual-stack name. Most tests pair a UUDPSocket with a LoopbackUDP peer and read the socket's
 * local port through getsockname, so the peer can send back to it. CapturingErrorLog holds the
 * error log lines a case writes, so tests can check them with contains(). The dual-stack test runs
 * its check in a forked child with a private /etc/hosts, so the host's own resolver files are left
 * as they are.
 */
#include "UUDPSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <poll.h>
#include <vector>
#include <string>

#include "UException.h"
#include "m_inet.h"
#include "support/CapturingErrorLog.h"
#include "support/LoopbackUDP.h"
#include "support/ScratchFolder.h"

namespace {

// A UUDPSocket bound to a free loopback port; its port in *port.
void bindLoopback(UUDPSocket& socket, unsigned short* port)
{
    // Port 0 lets the kernel choose a free port, and getsockname then reads back the port actually
    // bound, so tests running side by side do not clash on a fixed number.
    socket.bind("127.0.0.1", 0);
    sockaddr_in a{};
    socklen_t length = sizeof a;
    // ASSERT_EQ in a void helper only returns from this helper on failure, so *port keeps the
    // caller's value and the calling test goes on.
    ASSERT_EQ(0, ::getsockname(socket.getSocket(), reinterpret_cast<sockaddr*>(&a), &length));
    *port = ntohs(a.sin_port);
}

std::string exceptionText(const std::function<void()>& body)
{
    try {
        body();
    } catch (const UException& e) {
        return e.getMessage();
    }
    return "<none>";
}

TEST(UDPSocket, PeerResolutionNeedsPortAndHost)
{
    CapturingErrorLog log;
    UUDPSocket socket;
    socket.setPeerHost("127.0.0.1");
    // A host without a port fails before any lookup, and the log line shows the port still at 0.
    EXPECT_EQ("EXCEPTION - port is unknown", exceptionText([&] { socket.PeerInit(); }));
    EXPECT_TRUE(log.contains("UUDPSocket::PeerInit, host, port), 127.0.0.1, 0"));

    UUDPSocket noHost;
    noHost.setPeerPort(5000);
    EXPECT_EQ("EXCEPTION - address is unknown", exceptionText([&] { noHost.PeerInit(); }));

    UUDPSocket unknown;
    // The reserved .invalid top-level domain never resolves, so the lookup fails for certain with
    // EAI_NONAME.
    unknown.setPeerHost("no-such-host.invalid");
    unknown.setPeerPort(5000);
    // The resolver's own reason, not an errno text.
    std::string text = exceptionText([&] { unknown.PeerInit(); });
    // find returning 0 means the message starts with this prefix, and the resolver's reason comes
    // after it.
    EXPECT_EQ(0u, text.find("EXCEPTION - Unable to resolve, no-such-host.invalid, ")) << text;
    EXPECT_NE(std::string::npos, text.find(gai_strerror(EAI_NONAME))) << text;

    // A socket that was never opened closes with 0, and sending zero bytes to a set peer returns 0
    // without opening a socket, so getSocket stays -1 and nothing is available.
    UUDPSocket fresh;
    EXPECT_EQ(0, fresh.close());
    fresh.setPeerHost("127.0.0.1");
    fresh.setPeerPort(9);
    EXPECT_EQ(0, fresh.send("", 0u));
    EXPECT_EQ(-1, fresh.getSocket()) << "nothing to send creates no socket";
    EXPECT_EQ(0, fresh.isAvailable(0));
}

TEST(UDPSocket, SendsToThePeerAndReceivesWithTheSender)
{
    LoopbackUDP peer;
    ASSERT_TRUE(peer.ok());
    UUDPSocket socket;
    socket.setPeerHost("127.0.0.1");
    socket.setPeerPort(peer.port());
    // The first send resolves the peer and opens the socket; write sends a C text without a
    // separate length.
    EXPECT_EQ(5, socket.send("hello", 5u));
    EXPECT_EQ("hello", peer.receive());
    EXPECT_EQ(3, socket.write("abc"));
    EXPECT_EQ("abc", peer.receive());
    EXPECT_EQ(1, socket.isWriteable());

    sockaddr_in local{};
    socklen_t length = sizeof local;
    ASSERT_EQ(0, ::getsockname(socket.getSocket(), reinterpret_cast<sockaddr*>(&local), &length));
    // No datagram is queued yet, so a zero wait reports 0.
    EXPECT_EQ(0, socket.isAvailable(0));
    peer.sendTo(ntohs(local.sin_port), "");
    ASSERT_EQ(1, socket.isAvailable(1000));
    char buffer[16];
    unsigned int error = 99;
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    // A zero-length datagram is a real message: receive reports it as ReceiveEmpty and clears
    // error to 0, rather than treating it as a failure or as no data.
    EXPECT_EQ(UUDPSocket::ReceiveEmpty,
              socket.receive(buffer, sizeof buffer, error, reinterpret_cast<sockaddr*>(&from), &fromLength));
    EXPECT_EQ(0u, error);

    peer.sendTo(ntohs(local.sin_port), "abc");
    EXPECT_EQ("abc", std::string(socket.read(100)));
    // close releases both the socket and the resolved peer, so getSocket goes back to -1 and
    // getPeer to nullptr.
    EXPECT_EQ(0, socket.close());
    EXPECT_EQ(-1, socket.getSocket());
    EXPECT_EQ(nullptr, socket.getPeer());
}

TEST(UDPSocket, ErrorReportingReceiveFiltersBySenderFamilyAndPort)
{
    LoopbackUDP peer;
    LoopbackUDP otherPort;
    // This sender uses a second loopback address on the peer's own port, which some hosts lack, so
    // its part runs only when ok().
    LoopbackUDP otherHost("127.0.0.2", peer.port());
    ASSERT_TRUE(peer.ok() && otherPort.ok());
    UUDPSocket socket;
    socket.setPeerHost("127.0.0.1");
    socket.setPeerPort(peer.port());
    unsigned short port = 0;
    // Binding first fixes the local port before anything is sent, so each sender knows which port
    // to target.
    bindLoopback(socket, &port);

    char buffer[16];
    unsigned int error = 99;
    otherPort.sendTo(port, "x");
    ASSERT_EQ(1, socket.isAvailable(1000));
    // The datagram from otherPort is taken from the queue but returns 0 bytes with error 0,
    // because its source port is not the peer's.
    EXPECT_EQ(0, socket.receive(buffer, sizeof buffer, error));
    EXPECT_EQ(0u, error);

    peer.sendTo(port, "yz");
    ASSERT_EQ(1, socket.isAvailable(1000));
    EXPECT_EQ(2, socket.receive(buffer, sizeof buffer, error));

    // Any host of the peer's family and port passes: the address itself is not compared.
    if (otherHost.ok()) {
        otherHost.sendTo(port, "abc");
        ASSERT_EQ(1, socket.isAvailable(1000));
        EXPECT_EQ(3, socket.receive(buffer, sizeof buffer, error));
    }

    // A failed receive is reported as such, not turned into "nothing from the peer".
    CapturingErrorLog log;
    peer.sendTo(port, "q");
    ASSERT_EQ(1, socket.isAvailable(1000));
    // A null buffer makes the kernel fail the read with EFAULT; the code must come back through
    // error, m_iLastError and the log, and the result must be ReceiveFailed rather than 0.
    EXPECT_EQ(UUDPSocket::ReceiveFailed, socket.receive(nullptr, 16, error));
    EXPECT_EQ(static_cast<unsigned int>(EFAULT), error);
    EXPECT_EQ(EFAULT, socket.m_iLastError);
    EXPECT_TRUE(log.contains("UUDPSocket::receive() - receive error = 14 \n"));
}

TEST(UDPSocket, ConnectedSocketReceivesPlainly)
{
    LoopbackUDP peer;
    UUDPSocket socket;
    socket.setPeerHost("127.0.0.1");
    socket.setPeerPort(peer.port());
    // After connect, the same three-argument receive that filters by sender on an unconnected
    // socket returns the peer's 4 bytes.
    ASSERT_EQ(0, socket.connect());
    EXPECT_EQ(4, socket.send("ping", 4u));
    EXPECT_EQ("ping", peer.receive());
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(socket.getSocket(), reinterpret_cast<sockaddr*>(&local), &length);
    peer.sendTo(ntohs(local.sin_port), "pong");
    char buffer[8];
    unsigned int error = 0;
    ASSERT_EQ(1, socket.isAvailable(1000));
    EXPECT_EQ(4, socket.receive(buffer, sizeof buffer, error));
}

TEST(UDPSocket, BindFailureKeepsTheBindPending)
{
    LoopbackUDP taken;
    UUDPSocket socket;
    // The port is already held by LoopbackUDP, so bind fails, and the message carries the result
    // and the error code.
    std::string text = exceptionText([&] { socket.bind("127.0.0.1", taken.port()); });
    EXPECT_EQ(0u, text.find("EXCEPTION -  bind failed(res, error, -1, ")) << text;
    // 29 is the length of "EXCEPTION - Unable to resolve", so only that fixed prefix is compared
    // and the resolver's reason after it does not matter.
    EXPECT_EQ("EXCEPTION - Unable to resolve", exceptionText([&] { socket.bind("", 0); }).substr(0, 29));
}

// A private mount namespace with its own /etc/hosts: the name resolves to ::1 and 127.0.0.1.
// Runs in a child; answers its exit status (0 pass, 77 no namespace for this user, else the
// failed check or step). Only a namespace refused to a user without the right to one is a skip:
// a failed step after it is a failure, not a check that did not run.
int inPrivateHosts(const char* hosts, int (*check)())
{
    // folder lives until waitpid has returned, so the child can still mount the file.
    const ScratchFolder folder("udp-hosts");
    const std::string path = folder.write("hosts", hosts);
    if (path.empty())
        return 90;
    pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            ::_exit(errno == EPERM ? 77 : 92);
        // Making / recursively private first keeps the bind mount over /etc/hosts from spreading
        // into the parent's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(93);
        ::_exit(check());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal, such as a crash inside check, is reported as 91.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 91;
}

TEST(UDPSocket, DualStackNameUsesTheResolversFirstEntry)
{
    // Both orders of the two entries are tried, so always picking IPv4, or always IPv6, cannot
    // pass.
    for (const char* hosts : {"::1 dual.test\n127.0.0.1 dual.test\n", "127.0.0.1 dual.test\n::1 dual.test\n"}) {
        // The lambda captures nothing, so it converts to the plain function pointer that
        // inPrivateHosts takes.
        int status = inPrivateHosts(hosts, [] {
            addrinfo hints{};
            hints.ai_socktype = SOCK_DGRAM;
            hints.ai_protocol = IPPROTO_UDP;
            addrinfo* list = nullptr;
            // Two answers are required, so the check only counts when the name really resolves to
            // both families.
            if (::getaddrinfo("dual.test", "5000", &hints, &list) != 0 || list->ai_next == nullptr)
                return 1;
            const int first = list->ai_family;
            ::freeaddrinfo(list);
            UUDPSocket socket;
            socket.setPeerHost("dual.test");
            socket.setPeerPort(5000);
            if (socket.send("x", 1u) != 1)
                return 2;
            // Both the resolved peer and the local socket must have the family of the resolver's
            // first entry, and return values 3 and 4 tell which one differed.
            if (socket.getPeer()->ai_family != first)
                return 3;
            sockaddr_storage local{};
            socklen_t length = sizeof local;
            ::getsockname(socket.getSocket(), reinterpret_cast<sockaddr*>(&local), &length);
            return local.ss_family == first ? 0 : 4;
        });
        // GTEST_SKIP returns from the test, so the second order of hosts entries is not tried
        // either.
        if (status == 77)
            GTEST_SKIP() << "no private mount namespace here";
        EXPECT_EQ(0, status) << hosts;
    }
}

TEST(InetHelpers, MasksAndPrefixLengths)
{
    CapturingErrorLog log;
    const struct {
        std::vector<unsigned char> bytes;
        int result;
        int prefix;
    } masks[] = {
        {{0xFF, 0xFF, 0xFF, 0x00}, 0, 24},
        {{0xFF, 0x00, 0xFF, 0x00}, 0, 16},  // the order of the bytes is not examined
        {{0xFF, 0xFF, 0xF0, 0x0F}, -1, 0},
        {std::vector<unsigned char>(16, 0xFF), 0, 128},
        {std::vector<unsigned char>(17, 0xFF), -1, 0},
    };
    for (const auto& c : masks) {
        unsigned char prefix = 0;
        // Each byte adds its leading ones, so {0xFF,0xFF,0xFF,0x00} gives 8+8+8+0 = 24; a byte
        // whose ones are not leading, such as 0x0F, fails, and so does a count above 16.
        EXPECT_EQ(c.result, mask2plen(c.bytes.data(), static_cast<int>(c.bytes.size()), &prefix));
        if (c.result == 0) {
            EXPECT_EQ(c.prefix, prefix);
        }
    }
    // The log shows the refused byte in decimal, with 0x0F as 15, and the refused count.
    EXPECT_TRUE(log.contains("mask2plen, Invalid byte, 15"));
    EXPECT_TRUE(log.contains("mask2plen, Incorrect byte count, 17"));
    EXPECT_EQ(-1, mask2plen(nullptr, 4, nullptr));

    const struct {
        int family;
        int prefix;
        int result;
        const char* text;
    } prefixes[] = {
        {AF_INET, 20, 0, "255.255.240.0"},
        {AF_INET, 0, 0, "0.0.0.0"},
        {AF_INET, 32, 0, "255.255.255.255"},
        {AF_INET, 33, -1, ""},
        {AF_INET, 129, -1, ""},
        {AF_INET6, 64, 0, "ffff:ffff:ffff:ffff::"},
        {AF_INET6, 127, 0, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe"},
        {AF_INET6, 129, -1, ""},
        {AF_UNIX, 8, -1, ""},
    };
    for (const auto& c : prefixes) {
        sockaddr_in6 mask{};  // large enough for both families
        // Filling with 0xAB before the family is set shows that plen2mask writes every mask byte,
        // since any leftover byte would change the printed text.
        std::memset(&mask, 0xAB, sizeof mask);
        mask.sin6_family = static_cast<sa_family_t>(c.family);
        // scope_id is cleared so sock_ntop adds no %zone suffix to the IPv6 text.
        mask.sin6_scope_id = 0;
        ASSERT_EQ(c.result, plen2mask(c.prefix, reinterpret_cast<sockaddr*>(&mask))) << c.family << "/" << c.prefix;
        if (c.result != 0)
            continue;
        EXPECT_EQ(c.text, std::string(sock_ntop(reinterpret_cast<sockaddr*>(&mask))));
        unsigned char back = 0;
        // Reading the mask back must give the same prefix, a round trip through both helpers.
        EXPECT_EQ(0, sock_mask2plen(reinterpret_cast<sockaddr*>(&mask), &back));
        EXPECT_EQ(c.prefix, back);
    }
    EXPECT_EQ(-1, plen2mask(8, nullptr));
    EXPECT_EQ(-1, sock_mask2plen(nullptr, nullptr));
}

TEST(InetHelpers, AddressTextsBothWays)
{
    CapturingErrorLog log;
    sockaddr_storage address{};
    unsigned int length = sizeof address;
    // sock_pton sets length to the size of the address it filled: 28 for IPv6 and 16 for IPv4.
    ASSERT_EQ(0, sock_pton("fe80::1", reinterpret_cast<sockaddr*>(&address), &length));
    EXPECT_EQ(28u, length);
    EXPECT_EQ(AF_INET6, address.ss_family);

    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // With a scope set, a link-local address prints the interface name; below, 2001:db8::1 with
    // scope 3 prints the number.
    v6->sin6_scope_id = if_nametoindex("lo");
    ASSERT_NE(0u, v6->sin6_scope_id);
    EXPECT_EQ("fe80::1%lo", std::string(sock_ntop(reinterpret_cast<sockaddr*>(&address))));

    length = sizeof address;
    ASSERT_EQ(0, sock_pton("2001:db8::1", reinterpret_cast<sockaddr*>(&address), &length));
    v6->sin6_scope_id = 3;
    EXPECT_EQ("2001:db8::1%3", std::string(sock_ntop(reinterpret_cast<sockaddr*>(&address))));

    length = sizeof address;
    ASSERT_EQ(0, sock_pton("10.1.2.3", reinterpret_cast<sockaddr*>(&address), &length));
    EXPECT_EQ(16u, length);
    EXPECT_EQ("10.1.2.3", std::string(sock_ntop(reinterpret_cast<sockaddr*>(&address))));

    length = 16;
    // An IPv6 address does not fit in 16 bytes, so the call returns 1 and leaves length at 16.
    EXPECT_EQ(1, sock_pton("::1", reinterpret_cast<sockaddr*>(&address), &length)) << "too small a space";
    EXPECT_EQ(16u, length);
    // A name instead of a numeric host returns the resolver's EAI_NONAME and logs the failure.
    EXPECT_EQ(EAI_NONAME, sock_pton("localhost", reinterpret_cast<sockaddr*>(&address), &length))
        << "numeric hosts only";
    EXPECT_TRUE(log.contains("getaddrinfo failed, localhost"));

    EXPECT_EQ("", std::string(sock_ntop(nullptr)));
    // A family other than IPv4 or IPv6 gives an empty text and a log line with the family number.
    address.ss_family = AF_UNIX;
    EXPECT_EQ("", std::string(sock_ntop(reinterpret_cast<sockaddr*>(&address))));
    EXPECT_TRUE(log.contains("Unregonized Family, 1"));
}

}  // namespace
