// The session's address checks: range and private-address tables, candidates from an injected
// interface list, the server-address check over an injected resolver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <QHostAddress>

#include "ProfileBuilder.h"
#include "support/CapturingErrorLog.h"
#include "trelk/qt/Session.h"

using testing::ElementsAre;
using testing::HasSubstr;
using trelk::qt::Session;

namespace {

TEST(SessionNetworkChecks, Ranges)
{
    // One table row: the address, the range text and whether the address lies inside it.
    struct Case {
        const char* address;
        const char* range;
        bool inside;
    } v4[] = {
        {"203.0.113.7", "203.0.113.0/24", true},
        {"198.51.100.7", "203.0.113.0/24", false},
        {"198.51.100.7", "0.0.0.0/0", true},
        {"10.1.2.3", "10.1.2.3/32", true},
        {"10.1.2.4", "10.1.2.3/32", false},
        {"10.1.2.3", "10.0.0.0/33", false},    // "Invalid prefix length: "
        {"10.1.2.3", "10.0.0.0", false},       // "Invalid CIDR range"
        {"10.1.2.3", "10.0.0.0/", false},      // empty prefix: no range (it used to be /0)
        {"10.1.2.3", "10.0.0.0/abc", false},   // not a number: no range
        {"10.1.2.3", "10.0.0.0/ 8 ", true},    // blanks around the number
        {"10.1.2.3", "10.0.0/8", false},       // "Invalid network address"
        {"not.an.ip", "10.0.0.0/8", false},    // "Invalid IP address"
        {"172.31.0.1", "172.16.0.0/12", true},
    }, v6[] = {
        {"fd12::1", "fd00::/8", true},
        {"fe80::1", "fd00::/8", false},
        {"2001:db8:0:1::5", "2001:db8:0:1::/64", true},
        {"2001:db8:0:2::5", "2001:db8:0:1::/64", false},
        {"2001:db8::1", "2001:db8::1/128", true},
        {"2001:db8::1", "::/0", true},
        {"2001:db8::1", "2001:db8::/129", false},
        {"2001:db8::1", "2001:db8::/", false},
        {"192.0.2.1", "2001:db8::/32", false},
    };
    // The IPv4 table goes only through isInLANV4Range; an IPv6 text against an IPv4 range is not
    // tried here.
    for (const Case& c : v4)
        EXPECT_EQ(Session::isInLANV4Range(c.address, c.range), c.inside) << c.address << " in " << c.range;
    // An IPv4 address against an IPv6 range, as in the last row, answers false rather than
    // matching by bytes.
    for (const Case& c : v6)
        EXPECT_EQ(Session::isInLANV6Range(c.address, c.range), c.inside) << c.address << " in " << c.range;

    // Only lines logged after the log is built are captured, so the table loops above add nothing
    // to the three lines expected below.
    CapturingErrorLog log;
    Session::isInLANV4Range("10.1.2.3", "10.0.0.0/33");
    Session::isInLANV4Range("10.1.2.3", "10.0.0.0");
    // The newline reaches the log as the four characters "\x0A", so the text after it stays on the
    // same log line.
    Session::isInLANV4Range("10.1.2.3", "10.0.0.0\nforged");  // from the profile: escaped
    // Exactly three lines in this order: each bad range logs once, and the valid calls log
    // nothing.
    EXPECT_THAT(log.lines(), ElementsAre(HasSubstr("Invalid prefix length: , 33"), HasSubstr("Invalid CIDR range, 10.0.0.0"),
                                         HasSubstr("Invalid CIDR range, 10.0.0.0\\x0Aforged")));
}

// Private IPv4 here means 10/8, 172.16/12 and 192.168/16. The 172.15 and 172.32 rows sit just
// outside the /12, and link-local, loopback and unparsable text answer false.
TEST(SessionNetworkChecks, PrivateAddresses)
{
    for (const char* address : {"10.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.1.5"})
        EXPECT_TRUE(Session::isPrivateIPv4(address)) << address;
    for (const char* address : {"172.32.0.1", "172.15.0.1", "169.254.3.4", "127.0.0.1", "8.8.8.8", "bad"})
        EXPECT_FALSE(Session::isPrivateIPv4(address)) << address;
    // isPrivateIPv6 takes the 16 raw bytes, not text, so each address is parsed first.
    const auto v6 = [](const char* text) {
        unsigned char bytes[16] = {};
        inet_pton(AF_INET6, text, bytes);
        return Session::isPrivateIPv6(bytes);
    };
    // fe80 through febf are the link-local block; fec0 just past it answers false. fc00 and fd12
    // fall in the fc00::/7 block.
    EXPECT_TRUE(v6("fe80::1"));
    EXPECT_TRUE(v6("febf::1"));
    EXPECT_TRUE(v6("fc00::1"));
    EXPECT_TRUE(v6("fd12::1"));
    EXPECT_FALSE(v6("fec0::1"));
    EXPECT_FALSE(v6("2001:db8::1"));
    EXPECT_FALSE(v6("::1"));
}

// Builds one interface entry as the injected reader would hand it over.
Session::InterfaceAddress entry(const char* name, unsigned flags, const char* text)
{
    Session::InterfaceAddress address;
    address.name = name;
    address.flags = flags;
    address.text = text;
    address.family = std::string(text).find(':') == std::string::npos ? AF_INET : AF_INET6;
    // Only IPv6 entries get their bytes filled, since isPrivateIPv6 works on bytes while IPv4
    // checks work on the text.
    if (address.family == AF_INET6)
        inet_pton(AF_INET6, text, address.bytes.data());
    return address;
}

// Minimal launch data: a gateway URL and a 32-character session id.
trelk::qt::LaunchData launch()
{
    trelk::qt::LaunchData data;
    data.gatewayUrl = QUrl("https://gateway.test/");
    data.sessionId = "0123456789abcdef0123456789abcdef";
    return data;
}

// A session whose profile holds the given ranges and server addresses.
struct ProfiledSession {
    // Builds a session, then feeds it a profile as if the download had just finished.
    ProfiledSession(const std::vector<std::string>& serverIps, const std::vector<std::string>& ranges)
        : session(launch(), 1)
    {
        const std::string profileXml = testsupport::ProfileBuilder().serverIps(serverIps).localRanges(ranges).xml();
        // The profile goes through the session's own manager, so the session reads the ranges and
        // server addresses from it.
        trelk::qt::ProfileManager& manager = session.profileManager();
        // The profile alone: none of the session's next steps.
        QObject::disconnect(&manager, nullptr, &session, nullptr);
        // The XML is placed as the client's received body before RequestFinished, which reads it.
        // Reversing the two steps would parse an empty body.
        manager.client().m_data = QByteArray::fromStdString(profileXml);
        manager.RequestFinished(trelk::qt::Err::Success, "Success");
    }
    Session session;
};

// Vulnerable addresses are the ones taken from interfaces that are up and running. Loopback,
// private IPv4 and private IPv6 addresses are left out, as is any address inside a profile range;
// the rest are kept in list order.
TEST(SessionNetworkChecks, VulnerableAddresses)
{
    // Both flags are needed: the "down" entry has only IFF_UP and is left out in every case.
    const unsigned up = IFF_UP | IFF_RUNNING;
    const std::vector<Session::InterfaceAddress> machine = {
        entry("lo", up | IFF_LOOPBACK, "127.0.0.1"),
        entry("eth0", up, "192.168.1.5"),
        entry("eth0", up, "169.254.3.4"),
        entry("eth1", up, "203.0.113.7"),
        entry("eth1", up, "198.51.100.7"),
        entry("down", IFF_UP, "198.51.100.8"),  // not running
        entry("eth1", up, "fe80::1"),
        entry("eth1", up, "2001:db8:0:1::5"),
        entry("eth1", up, "2001:db8:0:2::5"),
    };
    struct Case {
        const char* name;
        std::vector<std::string> ranges;
        std::vector<std::string> v4;
        std::vector<std::string> v6;
    } cases[] = {
        {"no ranges: every public address", {}, {"169.254.3.4", "203.0.113.7", "198.51.100.7"},
         {"2001:db8:0:1::5", "2001:db8:0:2::5"}},
        {"ranges of both families",
         {"203.0.113.0/24", "2001:db8:0:1::/64", "169.254.0.0/16"},
         {"198.51.100.7"}, {"2001:db8:0:2::5"}},
        {"an empty entry drops the ones after it",
         {"203.0.113.0/24", "", "198.51.100.0/24"},
         {"169.254.3.4", "198.51.100.7"}, {"2001:db8:0:1::5", "2001:db8:0:2::5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session per case, so one case's profile ranges never reach the next.
        ProfiledSession profiled({}, c.ranges);
        // The reader replaces the whole output list and reports success.
        profiled.session.setInterfaceReader([&](std::vector<Session::InterfaceAddress>& out) {
            out = machine;
            return true;
        });
        // 0 means the list was read; the results sit in the two public vectors.
        ASSERT_EQ(profiled.session.getVulnerableNetworkInterfaceInfo(), 0);
        std::vector<std::string> v4, v6;
        // The results are CString values, copied to std::string for comparison with the table.
        for (const CString& a : profiled.session.vectVulnerableIPv4s)
            v4.emplace_back(a);
        for (const CString& a : profiled.session.vectVulnerableIPv6s)
            v6.emplace_back(a);
        EXPECT_EQ(v4, c.v4);
        EXPECT_EQ(v6, c.v6);
    }
    // Loopback only leaves no candidate, and an empty result still counts as success (0).
    ProfiledSession loopbackOnly({}, {});
    loopbackOnly.session.setInterfaceReader([&](std::vector<Session::InterfaceAddress>& out) {
        out = {machine[0]};
        return true;
    });
    EXPECT_EQ(loopbackOnly.session.getVulnerableNetworkInterfaceInfo(), 0);
    EXPECT_TRUE(loopbackOnly.session.vectVulnerableIPv4s.empty());
    // A reader that reports failure makes the method return -1.
    loopbackOnly.session.setInterfaceReader([](std::vector<Session::InterfaceAddress>&) { return false; });
    EXPECT_EQ(loopbackOnly.session.getVulnerableNetworkInterfaceInfo(), -1);

    // This machine's own list reads.
    std::vector<Session::InterfaceAddress> own;
    // The real reader on this machine must succeed; what it finds is not checked.
    EXPECT_TRUE(Session::readInterfaceAddresses(own));
}

// The injected resolver answers for the server host. The check compares the first resolved address
// with the profile's listed addresses; with none listed there is no check at all.
TEST(SessionNetworkChecks, ServerAddress)
{
    // Makes a resolver that gives the same answer, error and address list, for whatever host it is
    // asked about.
    const auto answer = [](QHostInfo::HostInfoError error, QList<QHostAddress> addresses) {
        return [=](const QString& host) {
            QHostInfo info;
            info.setHostName(host);
            info.setError(error);
            info.setAddresses(addresses);
            return info;
        };
    };
    const std::vector<std::string> listed = {"192.0.2.10", "2001:db8::10"};
    struct Case {
        const char* name;
        std::vector<std::string> profile;
        QHostInfo::HostInfoError error;
        QList<QHostAddress> addresses;
        bool valid;
    } cases[] = {
        {"no server address listed: no check", {}, QHostInfo::HostNotFound, {}, true},
        {"first address listed", listed, QHostInfo::NoError, {QHostAddress("192.0.2.10")}, true},
        {"IPv6 in its shortest form", listed, QHostInfo::NoError, {QHostAddress("2001:db8:0:0::10")}, true},
        {"only the first address counts", listed, QHostInfo::NoError,
         {QHostAddress("192.0.2.11"), QHostAddress("192.0.2.10")}, false},
        {"look-up error", listed, QHostInfo::HostNotFound, {}, false},
        {"empty answer", listed, QHostInfo::NoError, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfiledSession profiled(c.profile, {});
        // The resolver is set after the profile is loaded and before the check that uses it.
        profiled.session.setResolver(answer(c.error, c.addresses));
        EXPECT_EQ(profiled.session.isServerIPValid(), c.valid);
    }
}

}  // namespace
