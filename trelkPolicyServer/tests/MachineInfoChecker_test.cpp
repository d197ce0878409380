// The machine-information checker over adapters fed through its address source, and once
// over this machine's own.
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "CheckerType.h"
#include "MachineInfoChecker.h"
#include "support/CapturingErrorLog.h"

namespace {

// A list built by the test, one entry per added address, in the order added.
class FakeAdapters : public InterfaceAddressSource {
public:
    FakeAdapters() = default;
    FakeAdapters(const FakeAdapters&) = delete; // the entries point into the object
    FakeAdapters& operator=(const FakeAdapters&) = delete;

    // Appends an AF_PACKET entry whose address length is mac's size while copying at most
    // sll_addr's capacity; returning *this lets calls chain.
    FakeAdapters& link(const char* name, unsigned flags, std::vector<unsigned char> mac)
    {
        sockaddr_ll& address = m_links.emplace_back();
        address.sll_family = AF_PACKET;
        address.sll_halen = static_cast<unsigned char>(mac.size());
        if (!mac.empty())
            std::memcpy(address.sll_addr, mac.data(), std::min(mac.size(), sizeof address.sll_addr));
        return add(name, flags, reinterpret_cast<sockaddr*>(&address));
    }
    // An AF_INET entry with only the family set, to show that entries of other families are passed
    // over.
    FakeAdapters& inet(const char* name, unsigned flags)
    {
        sockaddr_in& address = m_inets.emplace_back();
        address.sin_family = AF_INET;
        return add(name, flags, reinterpret_cast<sockaddr*>(&address));
    }
    // An entry with a null ifa_addr, which the checker must step over.
    FakeAdapters& noAddress(const char* name, unsigned flags) { return add(name, flags, nullptr); }
    // A nonzero error makes Get fail with errno set to it, as getifaddrs does.
    void fail(int error) { m_error = error; }

    int Get(ifaddrs** list) override
    {
        if (m_error) {
            errno = m_error;
            return -1;
        }
        // Links the entries in insertion order on every call; the last one keeps the null ifa_next
        // that emplace_back's value-initialization gave it.
        for (size_t i = 0; i + 1 < m_entries.size(); ++i)
            m_entries[i].ifa_next = &m_entries[i + 1];
        *list = m_entries.empty() ? nullptr : &m_entries.front();
        return 0;
    }
    // Nothing to free: the deques own every entry and address.
    void Free(ifaddrs*) override {}

private:
    FakeAdapters& add(const char* name, unsigned flags, sockaddr* address)
    {
        ifaddrs& entry = m_entries.emplace_back();
        // Points at the caller's string literal; the checker only reads it.
        entry.ifa_name = const_cast<char*>(name);
        entry.ifa_flags = flags;
        entry.ifa_addr = address;
        return *this;
    }

    std::deque<ifaddrs> m_entries; // deques keep addresses stable while growing
    std::deque<sockaddr_ll> m_links;
    std::deque<sockaddr_in> m_inets;
    int m_error = 0;
};

const std::vector<unsigned char> kMAC1 = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
const std::vector<unsigned char> kMAC2 = {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
const std::vector<unsigned char> kMAC3 = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// Expects Run to succeed even when no adapter qualifies, then returns the reply as a string.
std::string reply(MachineInfoChecker& checker)
{
    EXPECT_TRUE(checker.Run());
    return std::string(checker.GetReply().begin(), checker.GetReply().end());
}

TEST(MachineInfoChecker, ReportsQualifyingAdapters)
{
    // The flags of a qualifying adapter; the cases below drop IFF_UP or add IFF_LOOPBACK or
    // IFF_POINTOPOINT to be left out.
    const unsigned up = IFF_UP | IFF_BROADCAST | IFF_RUNNING;
    struct Case {
        const char* what;
        std::function<void(FakeAdapters&)> adapters;
        std::string reply;
    };
    std::vector<Case> cases;
    // Names and addresses each end with \; and are percent-encoded, the address as upper-case hex
    // pairs joined by %3A.
    cases.push_back({"two adapters", [&](FakeAdapters& a) { a.link("eth0", up, kMAC1).link("wlan0", up, kMAC2); },
                     "netadaptercount=2&netadapternames=eth0\\;wlan0\\;&netadaptermacaddresses="
                     "00%3A1A%3A2B%3A3C%3A4D%3A5E\\;0A%3A0B%3A0C%3A0D%3A0E%3A0F\\;"});
    cases.push_back({"loopback, down, point-to-point",
                     [&](FakeAdapters& a) {
                         a.link("lo", up | IFF_LOOPBACK, {0, 0, 0, 0, 0, 0})
                         .link("eth1", IFF_BROADCAST, kMAC1)
                         .link("ppp0", up | IFF_POINTOPOINT, kMAC2)
                         .link("tun0", IFF_POINTOPOINT, kMAC2);
                     },
                     ""});
    cases.push_back({"one entry per family, only the link counts",
                     [&](FakeAdapters& a) { a.inet("br-lan", up).link("br-lan", up, kMAC3).inet("br-lan", up).noAddress("x", up); },
                     "netadaptercount=1&netadapternames=br%2Dlan\\;&netadaptermacaddresses="
                     "AA%3ABB%3ACC%3ADD%3AEE%3AFF\\;"});
    // Only 6-byte addresses are reported: 8 bytes, none and 5 bytes are each dropped.
    cases.push_back({"odd address lengths are left out",
                     [&](FakeAdapters& a) {
                         a.link("ib0", up, std::vector<unsigned char>(8, 0x11))
                         .link("none", up, {})
                         .link("short", up, {1, 2, 3, 4, 5})
                         .link("eth0", up, kMAC1);
                     },
                     "netadaptercount=1&netadapternames=eth0\\;&netadaptermacaddresses=00%3A1A%3A2B%3A3C%3A4D%3A5E\\;"});
    cases.push_back({"duplicates are reported as listed",
                     [&](FakeAdapters& a) { a.link("eth0", up, kMAC1).link("eth0", up, kMAC1); },
                     "netadaptercount=2&netadapternames=eth0\\;eth0\\;&netadaptermacaddresses="
                     "00%3A1A%3A2B%3A3C%3A4D%3A5E\\;00%3A1A%3A2B%3A3C%3A4D%3A5E\\;"});
    cases.push_back({"empty list", [](FakeAdapters&) {}, ""});

    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeAdapters adapters;
        c.adapters(adapters);
        // The address source is passed by pointer; the request bytes play no part here.
        MachineInfoChecker checker(std::vector<char>{'x'}, &adapters);
        EXPECT_EQ(reply(checker), c.reply);
        EXPECT_EQ(reply(checker), c.reply); // a kept checker does not grow its text
    }
}

TEST(MachineInfoChecker, LogsWhatItSkips)
{
    FakeAdapters adapters;
    adapters.link("lo", IFF_UP | IFF_LOOPBACK, kMAC1)
        .link("ppp0", IFF_UP | IFF_POINTOPOINT, kMAC1)
        .link("eth1", 0, kMAC1)
        .link("ib0", IFF_UP, std::vector<unsigned char>(8, 1))
        .inet("eth0", IFF_UP);
    CapturingErrorLog log;
    MachineInfoChecker checker({}, &adapters);
    // Every entry is skipped, so the reply is empty while the log names each reason.
    EXPECT_EQ(reply(checker), "");
    // Lines read "level, file, line, function, text".
    const std::pair<std::string, std::string> expected[] = {
        {"2, ", ", GetNetInfo(), Ignoring loopback device:, lo\n"},
        {"2, ", ", GetNetInfo(), Ignoring p2p interface:, ppp0\n"},
        {"2, ", ", GetNetInfo(), ignore down interface:, eth1\n"},
        {"1, ", ", , wrong network address lengh, 8\n"},
        {"48, ", ", GetNetInfo(), interface is not AF_PACKET type:, 2\n"},
    };
    const std::vector<std::string> lines = log.lines();
    // A logged line matches when it starts with the level and ends with the expected text,
    // whatever file and line stand between.
    for (const auto& e : expected) {
        bool found = false;
        for (const std::string& line : lines)
            found = found || (line.rfind(e.first, 0) == 0 && line.size() >= e.second.size() &&
                              line.compare(line.size() - e.second.size(), e.second.size(), e.second) == 0);
        EXPECT_TRUE(found) << e.second << log.text();
    }
}

TEST(MachineInfoChecker, FailedListGivesEmptyReply)
{
    FakeAdapters adapters;
    // EMFILE stands for any failure; the log must carry its strerror text.
    adapters.fail(EMFILE);
    CapturingErrorLog log;
    MachineInfoChecker checker({}, &adapters);
    EXPECT_EQ(checker.GetType(), CHECK_MACHINE_INFO);
    EXPECT_EQ(reply(checker), "");
    EXPECT_TRUE(log.contains("getifaddrs() failed, " + std::string(std::strerror(EMFILE))));
}

TEST(MachineInfoChecker, ThisMachine)
{
    // Only loopback exists where the tests run; elsewhere the reply names the real adapters.
    MachineInfoChecker checker({});
    // Without an address source the checker reads this machine's own adapters.
    const std::string text = reply(checker);
    EXPECT_TRUE(text.empty() || text.rfind("netadaptercount=", 0) == 0) << text;
    // Loopback must never be named, whatever adapters exist.
    EXPECT_EQ(text.find("netadapternames=lo\\;"), std::string::npos);
}

} // namespace
