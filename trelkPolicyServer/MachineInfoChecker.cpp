/*
 * Builds the CHECK_MACHINE_INFO reply by walking an interface-address list taken from an
 * InterfaceAddressSource, which is getifaddrs unless a test passes its own. IsSuitableInterface
 * filters each entry and logs why it is skipped. GetNetInfo turns the remaining hardware addresses
 * into upper-case text and collects the percent-encoded names and addresses into two strings kept
 * in step. The list goes back through the same source's Free. DoRun only calls GetNetInfo and
 * always reports true.
 */
#include "MachineInfoChecker.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include "CheckerType.h"
#include "IUErrorLog.h"
#include "ULogEscape.h"
#include "UFormatter.h"
#include "str_helper.h"

namespace {

// Length of an Ethernet-style hardware address, the only kind reported.
constexpr unsigned char kMACAddressLength = 6;
// Separator after every reported item; not encoded.
const char kItemEnd[] = "\\;";

// The default source for checkers built with a null source; it holds no state of its own, so all
// such checkers point at this one object.
InterfaceAddressSource g_systemSource;

// An entry without a name yields "", so log lines and the reply get an empty name instead of a
// null pointer.
const char* nameOf(const ifaddrs* entry)
{
    return entry->ifa_name ? entry->ifa_name : "";
}

// The interface name as log lines carry it.
CString loggedName(const ifaddrs* entry)
{
    return CString(SEscapeForLog(nameOf(entry)).c_str());
}

std::string encoded(const char* text)
{
    return static_cast<const char*>(URLEncode(CString(text)));
}

} // namespace

int InterfaceAddressSource::Get(ifaddrs** list)
{
    return ::getifaddrs(list);
}

void InterfaceAddressSource::Free(ifaddrs* list)
{
    ::freeifaddrs(list);
}

// After construction m_source is never null, so GetNetInfo calls through it without a check.
MachineInfoChecker::MachineInfoChecker(const std::vector<char>& request, InterfaceAddressSource* source)
    : CheckerBase(request), m_source(source ? source : &g_systemSource)
{
}

int MachineInfoChecker::GetType() const
{
    return CHECK_MACHINE_INFO;
}

bool MachineInfoChecker::DoRun(const std::vector<char>&, std::vector<char>& reply)
{
    GetNetInfo(reply);
    return true;
}

bool MachineInfoChecker::IsSuitableInterface(const ifaddrs* entry)
{
    // A null entry is logged without a name because loggedName would dereference it.
    if (!entry || !entry->ifa_addr) {
        ULOG_AT(ulog::kDetail, "", "GetNetInfo()",
                entry ? formatMessage("%1, %2", "interface address is not found", loggedName(entry))
                      : formatMessage("%1", "interface address is not found"));
        return false;
    }
    const int family = entry->ifa_addr->sa_family;
    // getifaddrs lists an adapter once per address family; only the AF_PACKET entry holds the
    // sockaddr_ll with the hardware address, so the others are skipped here.
    if (family != AF_PACKET) {
        ULOG_AT(ulog::kDetail, "", "GetNetInfo()", formatMessage("%1, %2", "interface is not AF_PACKET type:", family));
        return false;
    }
    const unsigned flags = entry->ifa_flags;
    // The tests run in order (loopback, down, point-to-point), and the first that applies chooses
    // the log message.
    if (flags & IFF_LOOPBACK) {
        ULOG_AT(ulog::kWarning, "", "GetNetInfo()", formatMessage("%1, %2", "Ignoring loopback device:", loggedName(entry)));
        return false;
    }
    if (!(flags & IFF_UP)) {
        ULOG_AT(ulog::kWarning, "", "GetNetInfo()", formatMessage("%1, %2", "ignore down interface:", loggedName(entry)));
        return false;
    }
    if (flags & IFF_POINTOPOINT) {
        ULOG_AT(ulog::kWarning, "", "GetNetInfo()", formatMessage("%1, %2", "Ignoring p2p interface:", loggedName(entry)));
        return false;
    }
    return true;
}

void MachineInfoChecker::GetNetInfo(std::vector<char>& reply)
{
    ifaddrs* list = nullptr;
    if (m_source->Get(&list) != 0) {
        ULOG_AT(ulog::kError, "", "", formatMessage("%1, %2", "getifaddrs() failed", std::strerror(errno)));
        return;
    }

    unsigned count = 0;
    std::string names;
    std::string addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        ULOG_AT(ulog::kDetail, "", "GetNetInfo()", formatMessage("%1, %2", "Enumerating interface", loggedName(entry)));
        if (!IsSuitableInterface(entry))
            continue;
        // This cast is sound only because IsSuitableInterface let through AF_PACKET entries alone.
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        // An adapter whose hardware address is not 6 bytes is skipped and is not counted.
        if (link->sll_halen != kMACAddressLength) {
            ULOG_AT(ulog::kError, "", "", formatMessage("%1, %2", "wrong network address lengh", unsigned(link->sll_halen)));
            continue;
        }
        // Six bytes as "xx:" come to 17 characters plus the terminator, which fits in 24.
        char mac[24];
        std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", link->sll_addr[0], link->sll_addr[1],
                      link->sll_addr[2], link->sll_addr[3], link->sll_addr[4], link->sll_addr[5]);
        // Upper-casing after formatting turns bytes 0x0a, 0x1b into "0A:1B".
        for (char* c = mac; *c; ++c)
            *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        ULOG_AT(ulog::kDetail, "", "GetNetInfo()", formatMessage("%1, %2", "Adding interface=", loggedName(entry)));

        // Item k of names and item k of addresses belong to the same adapter. The separator is
        // appended after encoding, so it stays unencoded.
        names += encoded(nameOf(entry)) + kItemEnd;
        addresses += encoded(mac) + kItemEnd;
        ++count;
    }
    // The name and address were copied into strings, so nothing refers to the list after it is
    // freed.
    m_source->Free(list);

    // Rebuilt on every run, so a kept checker's reply does not grow.
    reply.clear();
    // For example, two adapters give "netadaptercount=2&netadapternames=...". With none, the
    // cleared reply stays empty.
    if (count > 0) {
        const std::string text = "netadaptercount=" + std::to_string(count) + "&netadapternames=" + names +
                                 "&netadaptermacaddresses=" + addresses;
        reply.assign(text.begin(), text.end());
    }
}
