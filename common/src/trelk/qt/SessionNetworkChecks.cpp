// The session's server-address and local-network checks.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cctype>
#include <cstring>

#include <QHostAddress>

#include "ULogEscape.h"
#include "trelk/qt/LogSite.h"
#include "trelk/qt/Session.h"

namespace trelk::qt {

namespace {

// A range text counts up to this many characters.
constexpr size_t kRangeTextLimit = 255;

// The prefix length after the "/" of a range: digits (blanks around them allowed), at most
// maxBits; -1 for an empty, non-numeric or too large one.
int prefixLength(const char* text, int maxBits)
{
    // Leading blanks are skipped, so " 24" reads as 24; a text with no digit after them, such as
    // "" or "x", gives -1.
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    if (!std::isdigit(static_cast<unsigned char>(*text)))
        return -1;
    long value = 0;
    // The bound is checked after each digit, so a long digit run stops at the first digit that
    // exceeds maxBits and `value` cannot overflow: with maxBits 32, "33" reads 3, then 33 > 32
    // gives -1.
    while (std::isdigit(static_cast<unsigned char>(*text))) {
        value = value * 10 + (*text++ - '0');
        if (value > maxBits)
            return -1;
    }
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    // Only trailing blanks may follow the digits: "24 " gives 24, while "24x" or "2 4" gives -1.
    return *text == '\0' ? static_cast<int>(value) : -1;
}

// The first bits of a and b are equal (whole bytes, then the leading bits of the last one).
bool samePrefix(const unsigned char* a, const unsigned char* b, int bits)
{
    // Example with bits = 20: bytes = 2 whole bytes are compared, rest = 4, and the mask 0xF0
    // keeps the top four bits of the third byte.
    const int bytes = bits / 8;
    if (std::memcmp(a, b, static_cast<size_t>(bytes)) != 0)
        return false;
    const int rest = bits % 8;
    if (rest == 0)
        return true;
    const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (a[bytes] & mask) == (b[bytes] & mask);
}

// The settings of one address family: the value passed to inet_pton, the address length in bits
// that bounds the prefix, and the log texts for each way a check can fail.
struct Family {
    int af;
    int bits;
    const char* invalidAddress;
    const char* invalidRange;
    const char* invalidNetwork;
    const char* invalidPrefix;
};
constexpr Family kV4 = {AF_INET, 32, "Invalid IP address", "Invalid CIDR range", "Invalid network address",
                        "Invalid prefix length: "};
constexpr Family kV6 = {AF_INET6, 128, "Invalid IPv6 address", "Invalid IPv6 CIDR range",
                        "Invalid IPv6 network address", "Invalid IPv6 prefix length: "};

// The ranges come from the gateway's profile: what is logged of them is escaped.
bool inRange(const Family& family, const char* address, const char* range)
{
    // Both buffers take 16 bytes, which fits an IPv6 address; for IPv4, inet_pton fills only the
    // first 4.
    unsigned char host[16] = {}, network[16] = {};
    if (inet_pton(family.af, address, host) != 1) {
        EPI_LOG_ERROR(family.invalidAddress, SEscapeForLog(address));
        return false;
    }
    // Only the first 255 characters are searched, so a range whose "/" falls beyond them is
    // refused as having no slash.
    const std::string text = std::string(range).substr(0, kRangeTextLimit);
    const size_t slash = text.find('/');
    if (slash == std::string::npos) {
        EPI_LOG_ERROR(family.invalidRange, SEscapeForLog(text));
        return false;
    }
    const std::string networkText = text.substr(0, slash);
    if (inet_pton(family.af, networkText.c_str(), network) != 1) {
        EPI_LOG_ERROR(family.invalidNetwork, SEscapeForLog(networkText));
        return false;
    }
    // An empty or non-numeric prefix makes no range (it used to read as /0, every address).
    const int bits = prefixLength(text.c_str() + slash + 1, family.bits);
    if (bits < 0) {
        EPI_LOG_ERROR(family.invalidPrefix, SEscapeForLog(text.substr(slash + 1)));
        return false;
    }
    // A /0 range matches every address; for any other length, only the first `bits` bits of the
    // two addresses are compared.
    return bits == 0 || samePrefix(host, network, bits);
}

// The candidates outside every range (all of them when there is no range).
std::vector<CString> outsideRanges(const std::vector<std::string>& candidates, const std::vector<std::string>& ranges,
                                   bool (*test)(const char*, const char*))
{
    std::vector<CString> outside;
    for (const std::string& candidate : candidates) {
        bool inside = false;
        for (const std::string& range : ranges)
            inside = test(candidate.c_str(), range.c_str()) || inside;  // every range is tried
        // When there are no ranges, every candidate counts as outside.
        if (ranges.empty() || !inside)
            outside.emplace_back(candidate.c_str());
    }
    return outside;
}

}  // namespace

bool Session::isPrivateIPv4(const std::string& address)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        return false;
    // The value is put in host order so that the shifts read the leading octets; this covers 10/8,
    // 172.16/12 and 192.168/16.
    const uint32_t value = ntohl(parsed.s_addr);
    return (value >> 24) == 10 || (value >> 20) == (172u << 4 | 1u) || (value >> 16) == (192u << 8 | 168u);
}

bool Session::isPrivateIPv6(const unsigned char* address)
{
    // This reads the raw 16 bytes: fe80::/10 is matched by the first byte plus the top two bits of
    // the second, and fc00::/7 by a first byte of 0xFC or 0xFD.
    return (address[0] == 0xFE && (address[1] & 0xC0) == 0x80) || address[0] == 0xFC || address[0] == 0xFD;
}

bool Session::isInLANV4Range(const char* address, const char* range)
{
    return inRange(kV4, address, range);
}

bool Session::isInLANV6Range(const char* address, const char* range)
{
    return inRange(kV6, address, range);
}

bool Session::isServerIPValid()
{
    const QString host = m_launchData.gatewayUrl.host(QUrl::FullyDecoded);
    EPI_LOG_DETAIL("Hostname is", host);
    // The name is resolved even when the check turns out to be disabled below.
    const QHostInfo info = m_resolver(host);
    const std::vector<std::string>& valid = m_profileManager.GetProfile().validVsIps;
    if (valid.empty()) {
        EPI_LOG_DETAIL("Server IP check disabled");
        return true;
    }
    // With server addresses to match, an unresolved name matches none of them.
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        EPI_LOG_ERROR("QT: Unable to resolve hostname", host);
        return false;
    }
    // Only the first resolved address is compared, and the comparison is an exact text match
    // against each profile entry.
    const std::string address = info.addresses().first().toString().toStdString();
    EPI_LOG_DETAIL("IP address resolved is", address);
    for (const std::string& entry : valid) {
        if (entry == address) {
            EPI_LOG_DETAIL("VEMRA VS IP matched with resolved hostname");
            return true;
        }
    }
    return false;
}

// Results are appended to `addresses`, which is not cleared first. Entries with no address, or of
// a family other than IPv4 or IPv6, are skipped.
bool Session::readInterfaceAddresses(std::vector<InterfaceAddress>& addresses)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr)
            continue;
        InterfaceAddress address;
        address.name = entry->ifa_name ? entry->ifa_name : "";
        address.flags = entry->ifa_flags;
        address.family = entry->ifa_addr->sa_family;
        char text[INET6_ADDRSTRLEN] = {};
        if (address.family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof(text));
        } else if (address.family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
            // Only IPv6 entries get their raw bytes copied, because isPrivateIPv6 reads bytes;
            // IPv4 entries are judged from their text.
            std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
        } else {
            continue;
        }
        address.text = text;
        addresses.push_back(address);
    }
    freeifaddrs(list);
    return true;
}

// Returns -1 when the interfaces cannot be read and 0 otherwise; both result vectors are cleared
// first, so a failure leaves them empty.
int Session::getVulnerableNetworkInterfaceInfo()
{
    vectVulnerableIPv4s.clear();
    vectVulnerableIPv6s.clear();
    std::vector<std::string> v4Ranges, v6Ranges;
    for (const std::string& range : m_profileManager.GetProfile().lanSubnetRanges) {
        // The first empty entry ends the reading of all the ranges after it, not just that one
        // entry.
        if (range.empty()) {
            EPI_LOG_DETAIL("Parsing didn't happen for Lan Ranges");
            break;
        }
        // Any colon marks a range as IPv6; every other range is treated as IPv4.
        if (range.find(':') != std::string::npos) {
            EPI_LOG_DETAIL(" The IPV6 LanRanges received in vectIPv6LanRanges vector is", SEscapeForLog(range));
            v6Ranges.push_back(range);
        } else {
            EPI_LOG_DETAIL("The IPV4 LanRanges received in vectIPv4LanRanges vector is", SEscapeForLog(range));
            v4Ranges.push_back(range);
        }
    }
    std::vector<InterfaceAddress> interfaces;
    if (!m_interfaceReader(interfaces)) {
        EPI_LOG_ERROR("Unable to fetch interface addresses");
        return -1;
    }
    std::vector<std::string> v4Candidates, v6Candidates;
    for (const InterfaceAddress& address : interfaces) {
        // Only interfaces that are up, running and not loopback are considered; private addresses
        // are then dropped, and public ones become candidates.
        const bool usable = (address.flags & IFF_UP) && (address.flags & IFF_RUNNING) && !(address.flags & IFF_LOOPBACK);
        if (!usable)
            continue;
        if (address.family == AF_INET) {
            EPI_LOG_DETAIL("IPv4 interface address is", address.name, address.text);
            if (!isPrivateIPv4(address.text)) {
                EPI_LOG_DETAIL("IPv4 address is not private", address.text);
                v4Candidates.push_back(address.text);
            }
        } else if (address.family == AF_INET6) {
            EPI_LOG_DETAIL("IPv6 Interface address is", address.name, address.text);
            if (!isPrivateIPv6(address.bytes.data())) {
                EPI_LOG_DETAIL("IPv6 address is not private", address.text);
                v6Candidates.push_back(address.text);
            }
        }
    }
    if (v4Ranges.empty())
        EPI_LOG_DETAIL("Local Net range is empty");
    // When the profile gives no IPv4 ranges, every public IPv4 interface address is reported as
    // vulnerable.
    vectVulnerableIPv4s = outsideRanges(v4Candidates, v4Ranges, &Session::isInLANV4Range);
    EPI_LOG_DETAIL("Size of vectVulnerableIPv4s: ", static_cast<unsigned>(vectVulnerableIPv4s.size()));
    if (v6Ranges.empty())
        EPI_LOG_DETAIL("Local Net IPv6 range is empty");
    vectVulnerableIPv6s = outsideRanges(v6Candidates, v6Ranges, &Session::isInLANV6Range);
    EPI_LOG_DETAIL("Size of vectVulnerableIPv6s: ", static_cast<unsigned>(vectVulnerableIPv6s.size()));
    for (const CString& address : vectVulnerableIPv4s)
        EPI_LOG_DETAIL("Session::getVulnerableNetworkInterfaceInfo The IPV4 Vulnerable IPs received are ", address);
    for (const CString& address : vectVulnerableIPv6s)
        EPI_LOG_DETAIL("Session::getVulnerableNetworkInterfaceInfo The IPV6 Vulnerable IPs received are ", address);
    return 0;
}

}  // namespace trelk::qt
