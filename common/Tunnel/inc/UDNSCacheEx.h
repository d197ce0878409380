// Host-name cache: turns a host name into the address at a given position, so that a
// connecting channel can walk the addresses of a name one by one.
//
// Resolver answers are kept for 30 minutes (IPv4 addresses first, then IPv6, each group in
// the resolver's order). Preferred addresses never expire: once a channel connected to an
// address it is recorded for the name, and the name then answers with it alone, until it
// is dropped (SetPreferredAddress with a null address) or the cache is cleared.
//
// Synchronised: every operation holds the cache's recursive lock while it reads or changes
// the tables, including across the blocking resolver call, so concurrent resolutions run
// one after the other.
#pragma once

#include <netdb.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <vector>

#include "String.h"
#include "UClasses.h"
#include "UHashTable.h"

class UDNSCacheEx : public UObject
{
public:
    // Shape of getaddrinfo without the service: 0 and a list, or an EAI_* code.
    using Resolver = std::function<int(const char* node, const struct addrinfo* hints, struct addrinfo** result)>;
    // Releases a list the resolver returned.
    using ResolverFree = std::function<void(struct addrinfo* list)>;
    // Seconds since the epoch, as time() gives them.
    using Clock = std::function<time_t()>;

    // Lifetime of a resolver answer.
    static constexpr uint32_t kEntryLifetimeSeconds = 1800;

    // Empty tables; the system resolver and clock.
    UDNSCacheEx();
    ~UDNSCacheEx() override;

    UDNSCacheEx(const UDNSCacheEx&) = delete;
    UDNSCacheEx& operator=(const UDNSCacheEx&) = delete;

    // Sets *address to the address at position `index` (from 0) of hostName: 0 done, 5 when
    // there is no such address, the name cannot be resolved, or address is null. An address
    // literal is its own only address and is never looked up; an empty name answers itself
    // (empty) at position 0. *address holds the name whenever the answer is not 0.
    virtual int ResolveHostName(const char* hostName, int index, CString* address);

    // Records `address` as the preferred address of hostName; a null address drops it.
    // A null host name does nothing. Always 0.
    virtual int SetPreferredAddress(const char* hostName, const char* address);

    // The preferred address of hostName, empty when none. A null host name leaves `address`
    // untouched. Always 0.
    virtual int GetPreferredAddress(const char* hostName, CString& address);

    // Forgets every preferred address and every resolver answer.
    virtual void Clear();

    // Test seams: replace the resolver (with the matching release) and the clock.
    void setResolver(Resolver resolver, ResolverFree release);
    void setClock(Clock clock);

private:
    struct Entry
    {
        CString host;             // as it was asked
        time_t created = 0;       // clock value taken just before the resolver was asked
        uint32_t lifetime = kEntryLifetimeSeconds;
        std::vector<CString> addresses;  // IPv4 first, then IPv6; never empty
    };

    // The preferred table: host name -> address text, names compared without ASCII case.
    class PreferredTable : public UHashTable
    {
    public:
        void put(const char* hostName, const char* address) { set(hostName, address); }
        void remove(const char* hostName);
        void clear();
    };

    void dropExpired(time_t now);
    const Entry* findEntry(const char* hostName) const;
    // Asks the resolver and stores the answer; null when it gave no usable address.
    const Entry* resolve(const char* hostName, time_t now);

    PreferredTable m_preferred;
    std::vector<Entry> m_entries;
    mutable std::recursive_mutex m_lock;
    Resolver m_resolver;
    ResolverFree m_resolverFree;
    Clock m_clock;
};
