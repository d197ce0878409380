/*
 * Converts between netmasks and prefix lengths, and between numeric address text and sockaddr
 * structures for IPv4 and IPv6. The mask helpers read or write the address field that the sockaddr
 * family selects. sock_pton and sock_ntop run inside UGuard, so their thrown errors are caught
 * there and do not reach the caller.
 */
#include "m_inet.h"

#include "UCatch.h"
#include "UException.h"
#include "ULogEscape.h"
#include "UFormatter.h"
#include "str_helper.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace {

const unsigned int kMaxMaskBytes = 16;
const unsigned int kMaxIPv4Prefix = 32;
const unsigned int kMaxIPv6Prefix = 128;

// Prefix bits of one mask byte, or -1 for a byte that is no run of ones from the top.
int bitsOfMaskByte(unsigned char byte)
{
    // Counts the leading one bits, then accepts the byte only if it equals that run. Example: 0xE0
    // gives 3, because 0xFF00>>3 is 0x1FE0 with low byte 0xE0. 0xA0 gives -1, because one leading
    // bit rebuilds 0x80.
    int bits = 0;
    while (bits < 8 && (byte & (0x80u >> bits)))
        ++bits;
    return static_cast<unsigned char>(0xFF00u >> bits) == byte ? bits : -1;
}

bool isScopedByLink(const in6_addr& address)
{
    const unsigned char* b = address.s6_addr;
    // fe80::/10 addresses and multicast addresses with link-local scope are the ones whose scope
    // ID names an interface.
    bool linkLocal = b[0] == 0xFE && (b[1] & 0xC0) == 0x80;
    bool linkMulticast = b[0] == 0xFF && (b[1] & 0x0F) == 0x02;
    return linkLocal || linkMulticast;
}

}  // namespace

int mask2plen(const unsigned char* bytes, int count, unsigned char* prefixLength)
{
    if (bytes == nullptr || prefixLength == nullptr) {
        ULOG_ERROR("mask2plen", "Invalid parameter");
        return -1;
    }
    // A negative count turns huge when cast and is rejected as well.
    if (static_cast<unsigned int>(count) > kMaxMaskBytes) {
        ULOG_ERROR("mask2plen", formatMessage("%1, %2", "Incorrect byte count", count));
        return -1;
    }
    int sum = 0;
    // Each byte is checked on its own and the counts are added. Example: FF FF F0 00 gives 8+8+4+0
    // = 20.
    for (int i = 0; i < count; ++i) {
        int bits = bitsOfMaskByte(bytes[i]);
        if (bits < 0) {
            ULOG_ERROR("mask2plen", formatMessage("%1, %2", "Invalid byte", static_cast<unsigned int>(bytes[i])));
            return -1;
        }
        sum += bits;
    }
    *prefixLength = static_cast<unsigned char>(sum);
    return 0;
}

// The caller must set sa_family first, since it selects the field. Example: prefix 20 on IPv4
// fills two bytes with FF and sets the third to 0xFF00>>4, whose low byte is 0xF0, which gives
// 255.255.240.0.
int plen2mask(int prefixLength, sockaddr* mask)
{
    if (mask == nullptr) {
        ULOG_ERROR("plen2mask", "Invalid parameter");
        return -1;
    }
    // A negative prefix wraps to a large value here and is rejected by the range check.
    const unsigned int prefix = static_cast<unsigned int>(prefixLength);
    if (prefix > kMaxIPv6Prefix) {
        ULOG_ERROR("plen2mask", formatMessage("%1, %2", "Incorrect prefix length", prefixLength));
        return -1;
    }
    unsigned char* field;
    unsigned int size;
    if (mask->sa_family == AF_INET) {
        field = reinterpret_cast<unsigned char*>(&reinterpret_cast<sockaddr_in*>(mask)->sin_addr);
        size = 4;
    } else if (mask->sa_family == AF_INET6) {
        field = reinterpret_cast<sockaddr_in6*>(mask)->sin6_addr.s6_addr;
        size = 16;
    } else {
        ULOG_WARNING("plen2mask", formatMessage("%1, %2", "Unexpected Family", static_cast<int>(mask->sa_family)));
        return -1;
    }
    // An IPv4 field holds 32 bits: a longer prefix would write past it.
    if (size == 4 && prefix > kMaxIPv4Prefix) {
        ULOG_ERROR("plen2mask", formatMessage("%1, %2", "Incorrect prefix length", prefixLength));
        return -1;
    }
    // The whole field is zeroed first so that no bits past the prefix remain. When the prefix is a
    // multiple of 8, no partial byte is written.
    std::memset(field, 0, size);
    std::memset(field, 0xFF, prefix / 8);
    if (prefix % 8 != 0)
        field[prefix / 8] = static_cast<unsigned char>(0xFF00u >> (prefix % 8));
    return 0;
}

int sock_mask2plen(const sockaddr* mask, unsigned char* prefixLength)
{
    if (mask == nullptr) {
        ULOG_ERROR("sock_mask2plen", "Invalid parameter");
        return -1;
    }
    if (mask->sa_family == AF_INET)
        return mask2plen(reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr),
                         4, prefixLength);
    if (mask->sa_family == AF_INET6)
        return mask2plen(reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr, 16, prefixLength);
    ULOG_ERROR("sock_mask2plen", formatMessage("%1, %2", "Unexpected Family", static_cast<int>(mask->sa_family)));
    return -1;
}

// Accepts numeric addresses only. length is both the buffer size and the resulting address size.
// The result is 1 when the address does not fit, and 0 on success.
int sock_pton(const char* text, sockaddr* out, unsigned int* length)
{
    addrinfo* list = nullptr;
    int result = UGuard(UCATCH_SITE("sock_pton() - EXCEPTION", "sock_pton"), nullptr, [&]() {
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST;
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        int rc = ::getaddrinfo(text, nullptr, &hints, &list);
        if (rc != 0) {
            list = nullptr;
            throw UException(rc, ulog::SourceTag(__FILE__).c_str(), "sock_pton()", __LINE__, "EXCEPTION - %s, %s, %s",
                             "getaddrinfo failed", SEscapeForLog(text).c_str(), (const char*)toString(rc));
        }
        if (list->ai_addrlen > *length)
            return 1;
        std::memcpy(out, list->ai_addr, list->ai_addrlen);
        // The family is written again from the resolver entry.
        out->sa_family = static_cast<sa_family_t>(list->ai_family);
        *length = list->ai_addrlen;
        return 0;
    });
    // Runs after the guard, so a list that has been filled is freed on every path.
    if (list != nullptr)
        ::freeaddrinfo(list);
    return result;
}

CString sock_ntop(const sockaddr* address)
{
    CString result;
    // Every throw comes before result is assigned, so a failed conversion returns an empty string.
    UGuard(UCATCH_SITE("sock_ntop() - EXCEPTION", "sock_ntop"), nullptr, [&]() {
        if (address == nullptr)
            UTHROW("sock_ntop()", "EXCEPTION - %s", "Invalid argument");
        char text[46] = {0};  // INET6_ADDRSTRLEN
        const void* field;
        if (address->sa_family == AF_INET)
            field = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
        else if (address->sa_family == AF_INET6)
            field = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        else
            UTHROW("sock_ntop()", "EXCEPTION - %s, %hu", "Unregonized Family", address->sa_family);
        if (::inet_ntop(address->sa_family, field, text, sizeof text) == nullptr) {
            int error = errno;
            UTHROW("sock_ntop()", "EXCEPTION - %s, %s", "inet_ntop fails", std::strerror(error));
        }
        result = text;
        if (address->sa_family != AF_INET6)
            return;
        const sockaddr_in6* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (v6->sin6_scope_id == 0)
            return;
        char name[IF_NAMESIZE] = {0};
        // A link-scoped address gets its interface name when the lookup succeeds. Any other
        // address with a nonzero scope, or one whose name lookup fails, gets the numeric scope ID
        // after the %.
        if (isScopedByLink(v6->sin6_addr) && ::if_indextoname(v6->sin6_scope_id, name) != nullptr)
            result = formatMessage("%1%%%2", text, name).str();
        else
            result = formatMessage("%1%%%2", text, static_cast<unsigned int>(v6->sin6_scope_id)).str();
    });
    return result;
}
