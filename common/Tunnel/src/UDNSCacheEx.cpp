/*
 * Turns host names into address strings, consulting first a per-host preferred-address table and
 * then a time-limited cache of resolver results. ResolveHostName deals with bad input and IP
 * literals without locking, then takes m_lock and checks the preferred table. Only after that does
 * it drop expired cache entries and look up or resolve the host. The resolver, its matching free
 * function and the clock are replaceable function objects, swapped under the same recursive mutex.
 * Callers walk a host's addresses by index, and IPv4 addresses always come before IPv6 ones.
 */
#include "UDNSCacheEx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "IUErrorLog.h"
#include "UFormatter.h"
#include "UIPAddress.h"
#include "USocket.h"
#include "str_helper.h"

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 5;

CString resolverErrorText(int rc)
{
    // EAI_SYSTEM means getaddrinfo put the real cause in errno, so the system error text is used;
    // every other code has its own gai_strerror text.
    if (rc == EAI_SYSTEM)
        return SGetErrorText(static_cast<unsigned int>(errno));
    return CString(gai_strerror(rc));
}

}  // namespace

// Matches case-insensitively and removes only the first match. The item is taken out of the list
// before it is deleted, so the list never holds a freed pointer.
void UDNSCacheEx::PreferredTable::remove(const char* hostName)
{
    for (int i = 0; i < m_list.getCount(); ++i) {
        auto* item = static_cast<UHashTableItem*>(m_list.getObject(i));
        if (item != nullptr && _tcsicmp(item->m_strName, hostName) == 0) {
            m_list.removeObject(i);
            delete item;
            return;
        }
    }
}

void UDNSCacheEx::PreferredTable::clear()
{
    m_list.deleteObjects();
}

// The default resolver calls getaddrinfo with no service name. Its list is released with
// freeaddrinfo, and the clock counts wall-clock seconds.
UDNSCacheEx::UDNSCacheEx()
    : m_resolver([](const char* node, const addrinfo* hints, addrinfo** result) {
          return ::getaddrinfo(node, nullptr, hints, result);
      }),
      m_resolverFree([](addrinfo* list) { ::freeaddrinfo(list); }),
      m_clock([] { return ::time(nullptr); })
{
    m_strLastError = "";
}

UDNSCacheEx::~UDNSCacheEx()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_preferred.clear();
    m_entries.clear();
}

// Both functions are replaced together, so each list is released by the free function that belongs
// to the resolver that made it.
void UDNSCacheEx::setResolver(Resolver resolver, ResolverFree release)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_resolver = std::move(resolver);
    m_resolverFree = std::move(release);
}

void UDNSCacheEx::setClock(Clock clock)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_clock = std::move(clock);
}

// *address is set to the input first, so paths that fail or return a literal leave the caller's
// own text in it. Index 0 is the first address, and a failure or an index past the end gives
// kFailed.
int UDNSCacheEx::ResolveHostName(const char* hostName, int index, CString* address)
{
    if (address == nullptr) {
        ULOG_WARNING("UDNSCacheEx::ResolveHostName", "Invalid IP Address parameter");
        return kFailed;
    }
    *address = hostName;
    if (hostName == nullptr || *hostName == '\0') {
        ULOG_DETAIL("UDNSCacheEx::ResolveHostName", "empty input. Do not resolve");
        return index == 0 ? kDone : kFailed;
    }
    switch (UIPAddress::Parse(CString(hostName))) {
    case UIPAddress::HostInvalid:
        ULOG_ERROR("UDNSCacheEx::ResolveHostName()", formatMessage("%1, %2", "invalid hostname", hostName));
        return kFailed;
    case UIPAddress::HostIPv4:
    case UIPAddress::HostIPv6:
        // A literal is its own only address.
        return index == 0 ? kDone : kFailed;
    default:
        break;
    }
    // This is reached only for names that are not literals; a negative index never reaches the
    // cache.
    if (index < 0)
        return kFailed;

    std::lock_guard<std::recursive_mutex> lock(m_lock);

    // A preferred address hides the cache and the resolver completely. The host then has exactly
    // one address, at index 0.
    const CString preferred = m_preferred.getValue(hostName, "");
    if (!preferred.IsEmpty()) {
        if (index == 0) {
            *address = preferred;
            return kDone;
        }
        ULOG_DETAIL("UDNSCacheEx::ResolveHostName",
                    formatMessage("%1, %2", "no more entries in preferred table for this host", hostName));
        return kFailed;
    }

    // Expired entries are dropped before the lookup, so a stale entry is never returned and a
    // later call re-resolves the host.
    const time_t now = m_clock();
    dropExpired(now);
    const Entry* entry = findEntry(hostName);
    if (entry == nullptr)
        entry = resolve(hostName, now);
    // For example, a host that resolved to two IPv4 addresses and one IPv6 address answers indexes
    // 0 to 2, and index 3 fails.
    if (entry == nullptr || static_cast<size_t>(index) >= entry->addresses.size())
        return kFailed;
    *address = entry->addresses[static_cast<size_t>(index)];
    return kDone;
}

// An entry goes only once it is strictly older than its lifetime. For example, with created 100
// and lifetime 60, now 160 keeps it and now 161 removes it.
void UDNSCacheEx::dropExpired(time_t now)
{
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [now](const Entry& entry) { return difftime(now, entry.created) > entry.lifetime; }),
                    m_entries.end());
}

// Host names are compared case-insensitively, and the first matching entry wins.
const UDNSCacheEx::Entry* UDNSCacheEx::findEntry(const char* hostName) const
{
    for (const Entry& entry : m_entries)
        if (_tcsicmp(entry.host, hostName) == 0)
            return &entry;
    return nullptr;
}

const UDNSCacheEx::Entry* UDNSCacheEx::resolve(const char* hostName, time_t now)
{
    // Fixing the socket type and protocol makes getaddrinfo return each address once per family
    // rather than once per socket type. With the family left unspecified, both IPv4 and IPv6 come
    // back.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int rc = m_resolver(hostName, &hints, &list);
    // A zero code with an empty list counts as a failure too.
    if (rc != 0 || list == nullptr) {
        // A failed look-up is not cached: the next call asks again.
        ULOG_ERROR("UDNSCacheEx::ResolveHostName()",
                   formatMessage("%1, %2, %3", "Unable to resolve", hostName,
                                 rc != 0 ? resolverErrorText(rc) : CString("no address returned")));
        if (list != nullptr)
            m_resolverFree(list);
        return nullptr;
    }

    Entry entry;
    entry.host = hostName;
    entry.created = now;
    // IPv6 results are held apart and appended after the loop, which places them after every IPv4
    // address. Families other than AF_INET and AF_INET6 are skipped.
    std::vector<CString> ipv6;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        const void* raw = nullptr;
        if (ai->ai_family == AF_INET && ai->ai_addr != nullptr)
            raw = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
        else if (ai->ai_family == AF_INET6 && ai->ai_addr != nullptr)
            raw = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
        else
            continue;
        // INET6_ADDRSTRLEN is large enough for the text of either family.
        char text[INET6_ADDRSTRLEN] = {};
        if (inet_ntop(ai->ai_family, raw, text, sizeof text) == nullptr) {
            ULOG_ERROR("UDNSCacheEx::ResolveHostName()",
                       formatMessage("%1, %2", "inet_ntop failed for one of ip address of the host", hostName));
            continue;
        }
        (ai->ai_family == AF_INET ? entry.addresses : ipv6).push_back(CString(text));
    }
    m_resolverFree(list);

    entry.addresses.insert(entry.addresses.end(), ipv6.begin(), ipv6.end());
    // The resolver list is already freed at this point. A host with no convertible address is not
    // cached, so the next call asks again.
    if (entry.addresses.empty())
        return nullptr;
    m_entries.push_back(std::move(entry));
    // The returned pointer points into m_entries and is read by ResolveHostName while the lock is
    // still held.
    return &m_entries.back();
}

// A null address removes the host's preferred mapping. A null host is ignored, and the result is
// always 0.
int UDNSCacheEx::SetPreferredAddress(const char* hostName, const char* address)
{
    if (hostName == nullptr)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (address != nullptr)
        m_preferred.put(hostName, address);
    else
        m_preferred.remove(hostName);
    return 0;
}

// Sets address to an empty string when the host has no preferred address, and leaves it untouched
// for a null host. The result is always 0.
int UDNSCacheEx::GetPreferredAddress(const char* hostName, CString& address)
{
    if (hostName == nullptr)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    address = m_preferred.getValue(hostName, "");
    return 0;
}

// Empties both tables, so every later non-literal lookup goes back to the resolver.
void UDNSCacheEx::Clear()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_preferred.clear();
    m_entries.clear();
}
