/*
 * Defines the negotiable PPP option objects: XCP_OPTION holds default, local and remote values
 * bounded by a minimum and maximum option length, and supplies generic checks that the MRU, ACCM,
 * IPv4 address and IPv6 interface identifier subclasses refine. ValidateReq judges a peer's
 * request and may fill in a counter-proposal, ValidateNak adopts a peer's suggestion as the local
 * value, ValidateAck confirms an echoed value, and RefusesReq decides outright refusal. Free
 * helpers screen IPv4 addresses, agree an MRU between the two sides and print an interface
 * identifier as a link-local address. Lengths passed in include the 2-byte option header.
 */
#include "UTrelkPPPOptions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/random.h>

#include "HDLCCodec.h"
#include "IUErrorLog.h"
#include "UCatch.h"
#include "UException.h"
#include "UFormatter.h"
#include "m_type_conversion.h"
#include "str_helper.h"

namespace {

constexpr unsigned kOptionHeader = 2;
constexpr int16_t kMaxMRU = 16384;
constexpr int16_t kDefaultMRU = 1500;
constexpr int16_t kIPv4FloorMRU = 576;
constexpr int16_t kIPv6FloorMRU = 1280;
constexpr unsigned kInterfaceIdBytes = 8;
constexpr unsigned kACCMBytes = 4;

// Spaced hex dump for GetDescription; an absent or empty value prints as empty text.
CString hexValue(const AutoMemory& value)
{
    if (value.m_pBuffer == nullptr || value.m_nSize == 0)
        return CString();
    return SHexDump(static_cast<const char*>(value.m_pBuffer), static_cast<int>(value.m_nSize), HEXDUMP_SPACED);
}

// Big-endian 16-bit read: {0x05, 0xDC} gives 1500.
uint16_t readBE16(const unsigned char* bytes)
{
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

bool allZero(const unsigned char* bytes, unsigned count)
{
    return std::all_of(bytes, bytes + count, [](unsigned char b) { return b == 0; });
}

}  // namespace

XCP_OPTION::XCP_OPTION()
    : m_pszName(nullptr), m_nType(0xFFFF), m_bAlwaysRequest(false), m_nMinLength(0), m_nMaxLength(0), m_bRejected(false)
{
}

XCP_OPTION::~XCP_OPTION() = default;

// When the option carries data, all three values are pre-sized to minLength - 2 bytes, so
// fixed-size options have buffers before any value is set.
void XCP_OPTION::Setup(const char* name, uint16_t type, uint16_t minLength, uint16_t maxLength, bool alwaysRequest)
{
    m_pszName = name;
    m_nType = type;
    m_nMinLength = minLength;
    m_nMaxLength = maxLength;
    m_bAlwaysRequest = alwaysRequest;
    if (minLength > kOptionHeader) {
        for (AutoMemory* value : {&m_defaultValue, &m_localValue, &m_remoteValue})
            value->malloc(minLength - kOptionHeader);
    }
}

// Accepts from minLength - 2 to maxLength - 2 value bytes; for MRU (4, 4) that is exactly 2. A
// count of zero empties the value. Returns false on any size or allocation failure.
bool XCP_OPTION::SetValue(AutoMemory& value, const void* bytes, unsigned count)
{
    return UGuard(UCATCH_SITE("XCP_OPTION::SetValue() - EXCEPTION", "SetValue"), nullptr, [&] {
        const unsigned maxValue = m_nMaxLength > kOptionHeader ? m_nMaxLength - kOptionHeader : 0;
        const unsigned minValue = m_nMinLength > kOptionHeader ? m_nMinLength - kOptionHeader : 0;
        if (count > maxValue)
            UTHROW("XCP_OPTION::SetValue()", "EXCEPTION - %s, %u", "Option exceeds maximum allowed size", maxValue);
        if (count < minValue)
            UTHROW("XCP_OPTION::SetValue()", "EXCEPTION - %s, %u", "Option does not meet the minimum size requirement ",
                   minValue);
        if (count == 0) {
            value.malloc(0);
            return 1;
        }
        if (value.malloc(static_cast<int>(count)) == nullptr)
            UTHROW("XCP_OPTION::SetValue()", "EXCEPTION - %s", "Memory allocation error");
        std::memcpy(value.m_pBuffer, bytes, count);
        return 1;
    }) == 1;
}

// Returns true when length lies within the option's limits; otherwise it proposes the nearer
// limit. For MRU (limits 4 and 4), a 3-byte option yields replyLength 4 with its single value byte
// followed by a zero, and a 6-byte option yields 4 with its first two value bytes.
bool XCP_OPTION::checkLength(unsigned length, const unsigned char* value, unsigned& replyLength,
                             unsigned char* replyBytes)
{
    if (length >= m_nMinLength && length <= m_nMaxLength)
        return true;
    const unsigned required = length < m_nMinLength ? m_nMinLength : m_nMaxLength;
    UINT32ToUINT8(required);  // a length byte
    replyLength = required;
    // The bytes actually received, as many as the required length holds; the caller's
    // buffer is zero-filled, so a short option is padded with zeros.
    const unsigned received = length > kOptionHeader ? length - kOptionHeader : 0;
    const unsigned copied = std::min(received, required - kOptionHeader);
    if (replyBytes != nullptr && copied > 0)
        std::memcpy(replyBytes, value, copied);
    return false;
}

bool XCP_OPTION::ValidateReq(uint16_t, unsigned length, const unsigned char* value, unsigned& replyLength,
                             unsigned char* replyBytes)
{
    return checkLength(length, value, replyLength, replyBytes);
}

bool XCP_OPTION::ValidateNak(uint16_t, unsigned, const unsigned char*)
{
    return true;
}

// Without a local value any Ack is accepted; otherwise the echoed value must match it in both size
// and bytes.
bool XCP_OPTION::ValidateAck(uint16_t, unsigned length, const unsigned char* value)
{
    if (m_localValue.m_pBuffer == nullptr)
        return true;
    return length >= kOptionHeader && length - kOptionHeader == m_localValue.m_nSize &&
           std::memcmp(value, m_localValue.m_pBuffer, m_localValue.m_nSize) == 0;
}

// By default nothing is refused outright; unsuitable lengths are answered with a Nak through
// ValidateReq.
bool XCP_OPTION::RefusesReq(unsigned, const unsigned char*)
{
    return false;
}

CString XCP_OPTION::GetDescription()
{
    return CString(formatMessage("\nName: %1\nLocal Value: %2\nRemote Value: %3\nDefault Value: %4\nRejected: %5",
                                 m_pszName ? m_pszName : "", hexValue(m_localValue), hexValue(m_remoteValue),
                                 hexValue(m_defaultValue), m_bRejected ? "true" : "false")
                       .str());
}

// After the length check, agrees an MRU from the local value (1500 if there is none) and the
// requested one, capped at kLargestMRU. The result is stored as local, remote and default, and the
// option is acked only if the peer asked for exactly that. E.g. over IPv4 with local 1400 and
// requested 1500, calculateMRU gives 1400, so the reply naks with 1400 unless kLargestMRU is
// lower.
bool LCPMRUOption::ValidateReq(uint16_t type, unsigned length, const unsigned char* value, unsigned& replyLength,
                               unsigned char* replyBytes)
{
    if (!checkLength(length, value, replyLength, replyBytes))
        return false;
    const int16_t local = static_cast<int16_t>(
        m_localValue.m_nSize >= 2 ? readBE16(static_cast<const unsigned char*>(m_localValue.m_pBuffer)) : kDefaultMRU);
    const int16_t requested = static_cast<int16_t>(readBE16(value));
    const int16_t mru = std::min<int16_t>(calculateMRU(local, requested, m_bIPv6Transport), kLargestMRU);
    const unsigned char bytes[2] = {static_cast<unsigned char>(static_cast<uint16_t>(mru) >> 8),
                                    static_cast<unsigned char>(mru & 0xFF)};
    SetLocalValue(bytes, 2);
    SetRemoteValue(bytes, 2);
    SetDefaultValue(bytes, 2);
    (void)type;
    if (requested == mru)
        return true;
    // replyLength still holds the buffer capacity here, because checkLength changes it only on
    // failure.
    if (replyBytes != nullptr && replyLength >= 4) {
        std::memcpy(replyBytes, bytes, 2);
        replyLength = 4;
    }
    return false;
}

bool LCPMRUOption::ValidateNak(uint16_t, unsigned length, const unsigned char* value)
{
    return UGuard(UCATCH_SITE("LCPMRUOption::ValidateNak() - EXCEPTION", "ValidateNak"), nullptr, [&] {
        if (length != 4)
            UTHROW("LCPMRUOption::ValidateNak()", "EXCEPTION - %s, %u", "Wrong MRU Length", length - kOptionHeader);
        // Only what this side can keep to: from the floor IP needs over this transport up to
        // the largest packet the frame reader takes. Above it the gateway's packets would be
        // skipped as frames over the reader's limit.
        const unsigned suggested = readBE16(value);
        const unsigned floor = static_cast<unsigned>(m_bIPv6Transport ? kIPv6FloorMRU : kIPv4FloorMRU);
        if (suggested < floor || suggested > static_cast<unsigned>(kLargestMRU))
            UTHROW("LCPMRUOption::ValidateNak()", "EXCEPTION - %s, %u", "MRU suggested out of range", suggested);
        if (!SetLocalValue(value, 2))
            UTHROW("LCPMRUOption::ValidateNak()", "EXCEPTION - %s", "Failed to set local value as requested");
        return 1;
    }) == 1;
}

// ORs the peer's map into the local one so escaped characters only accumulate: a local 00 0A 00 00
// and a Nak of 00 00 00 01 give 00 0A 00 01. A missing or wrongly sized local map starts from
// zero.
bool LCPACCMOption::ValidateNak(uint16_t, unsigned length, const unsigned char* value)
{
    return UGuard(UCATCH_SITE("LCPACCMOption::ValidateNak() - EXCEPTION", "ValidateNak"), nullptr, [&] {
        if (length != 2 + kACCMBytes)
            UTHROW("LCPACCMOption::ValidateNak()", "EXCEPTION - %s, %u", "Wrong ACCM Length", length - kOptionHeader);
        unsigned char map[kACCMBytes] = {};
        if (m_localValue.m_pBuffer != nullptr && m_localValue.m_nSize == kACCMBytes)
            std::memcpy(map, m_localValue.m_pBuffer, kACCMBytes);
        for (unsigned i = 0; i < kACCMBytes; ++i)
            map[i] |= value[i];
        if (!SetLocalValue(map, kACCMBytes))
            UTHROW("LCPACCMOption::ValidateNak()", "EXCEPTION - %s", "Failed to set local value as requested");
        return 1;
    }) == 1;
}

bool IPCPIPAddressOption::RefusesReq(unsigned length, const unsigned char* value)
{
    // The gateway's own address follows the rules of ours, and the two must differ.
    const unsigned char* ours =
        m_localValue.m_nSize == 4 ? static_cast<const unsigned char*>(m_localValue.m_pBuffer) : nullptr;
    // Only 6-byte options are judged here; other lengths fall through to ValidateReq's length Nak.
    // A local value that is not 4 bytes means no comparison with ours.
    return length == 6 && !IsAssignableIPv4(value, ours);
}

bool IPCPIPAddressOption::ValidateNak(uint16_t, unsigned length, const unsigned char* value)
{
    return UGuard(UCATCH_SITE("IPCPIPAddressOption::ValidateNak() - EXCEPTION", "ValidateNak"), nullptr, [&] {
        if (length != 6)
            UTHROW("IPCPIPAddressOption::ValidateNak()", "EXCEPTION - %s, %u", "Wrong IP Address Length",
                   length - kOptionHeader);
        const unsigned char* peer =
            m_remoteValue.m_nSize == 4 ? static_cast<const unsigned char*>(m_remoteValue.m_pBuffer) : nullptr;
        // The suggested address must be assignable and differ from the peer's recorded one. A
        // throw leaves the local value unchanged and makes the function return false.
        if (!IsAssignableIPv4(value, peer))
            UTHROW("IPCPIPAddressOption::ValidateNak()", "EXCEPTION - %s, %u.%u.%u.%u",
                   "Address offered cannot be used", value[0], value[1], value[2], value[3]);
        if (!SetLocalValue(value, 4))
            UTHROW("IPCPIPAddressOption::ValidateNak()", "EXCEPTION - %s", "Failed to set local value as requested");
        return 1;
    }) == 1;
}

bool IsUnspecifiedIPv4(const unsigned char* address)
{
    return allZero(address, 4);
}

bool IsAssignableIPv4(const unsigned char* address, const unsigned char* peer)
{
    const bool limitedBroadcast = std::all_of(address, address + 4, [](unsigned char b) { return b == 0xFF; });
    const bool loopback = address[0] == 127;
    const bool multicast = (address[0] & 0xF0) == 0xE0;
    const bool peers = peer != nullptr && !IsUnspecifiedIPv4(peer) && std::memcmp(address, peer, 4) == 0;
    return !IsUnspecifiedIPv4(address) && !limitedBroadcast && !loopback && !multicast && !peers;
}

bool IPV6CPInterfaceIDOption::ValidateReq(uint16_t, unsigned length, const unsigned char* value,
                                          unsigned& replyLength, unsigned char* replyBytes)
{
    if (!checkLength(length, value, replyLength, replyBytes))
        return false;
    ULOG_DETAIL("IPV6CPInterfaceIDOption::ValidateReq()",
                formatMessage("%1, %2", "Remote LL address requested", FormatLinkLocalAddress(value)));
    const bool haveLocal = m_localValue.m_pBuffer != nullptr && m_localValue.m_nSize == kInterfaceIdBytes;
    const unsigned char* local = static_cast<const unsigned char*>(m_localValue.m_pBuffer);
    // A non-zero identifier that differs from ours is acked unchanged.
    if (!allZero(value, kInterfaceIdBytes) &&
        (!haveLocal || std::memcmp(value, local, kInterfaceIdBytes) != 0))
        return true;
    // Propose an identifier of the system's random source: non-zero and not ours.
    unsigned char proposal[kInterfaceIdBytes];
    // Redraws until the proposal is non-zero and unlike ours; a short read or a getrandom error
    // throws to the caller.
    do {
        if (getrandom(proposal, sizeof proposal, 0) != static_cast<ssize_t>(sizeof proposal))
            UTHROW("IPV6CPInterfaceIDOption::ValidateReq()", "EXCEPTION - %s, %d", "getrandom failed", errno);
    } while (allZero(proposal, kInterfaceIdBytes) || (haveLocal && std::memcmp(proposal, local, kInterfaceIdBytes) == 0));
    if (replyBytes != nullptr) {
        std::memcpy(replyBytes, proposal, sizeof proposal);
        // The Nak entry is the full 10-byte option.
        replyLength = kOptionHeader + kInterfaceIdBytes;
    }
    return false;
}

// Accepts only a 10-byte option with a non-zero identifier, and takes that identifier as the new
// local one.
bool IPV6CPInterfaceIDOption::ValidateNak(uint16_t, unsigned length, const unsigned char* value)
{
    return UGuard(UCATCH_SITE("IPV6CPInterfaceIDOption::ValidateNak() - EXCEPTION", "ValidateNak"), nullptr, [&] {
        if (length != 10)
            UTHROW("IPV6CPInterfaceIDOption::ValidateNak()", "EXCEPTION - %s, %u", "Unexpected option length", length);
        ULOG_DETAIL("IPV6CPInterfaceIDOption::ValidateNak()",
                    formatMessage("%1, %2", "Local LL address requested", FormatLinkLocalAddress(value)));
        if (allZero(value, kInterfaceIdBytes))
            UTHROW("IPV6CPInterfaceIDOption::ValidateNak()", "EXCEPTION - %s", "Interface ID cannot be all zeros");
        if (!SetLocalValue(value, kInterfaceIdBytes))
            UTHROW("IPV6CPInterfaceIDOption::ValidateNak()", "EXCEPTION - %s", "Failed to set local value as requested");
        return 1;
    }) == 1;
}

// When both sides reach the transport floor (576 for IPv4, 1280 for IPv6) the smaller is returned,
// with the server's capped at 16384 when chosen. Otherwise, when one side is above the floor, the
// larger is returned, capped at 16384; failing that, 1500. E.g. over IPv4, client 500 and server
// 1400 give 1400, while client 500 and server 400 give 1500.
int16_t calculateMRU(int16_t client, int16_t server, bool ipv6)
{
    const int16_t floor = ipv6 ? kIPv6FloorMRU : kIPv4FloorMRU;
    const int16_t low = std::min(client, server);
    const int16_t high = std::max(client, server);
    const char* transport = ipv6 ? "IPv6" : "IPv4";
    if (low >= floor)
        return client < server ? client : std::min(server, kMaxMRU);
    if (high > floor) {
        ULOG_WARNING("SHORT calculateMRU(SHORT, SHORT, bool)",
                     formatMessage("Required MRU value is %1 which less than minumum (%2) for %3 transport. Dropping "
                                   "value to MAX(ServerMRU=%4, ClientMRU=%5) since tunnel will have fragmentation anyway",
                                   low, floor, transport, server, client));
        return std::min(high, kMaxMRU);
    }
    ULOG_WARNING("SHORT calculateMRU(SHORT, SHORT, bool)",
                 formatMessage("Required MRU value is %1 which less than minumum (%2) for %3 transport. Dropping value "
                               "to default MRU (%4) since tunnel will have fragmentation anyway",
                               low, floor, transport, kDefaultMRU));
    return kDefaultMRU;
}

// Prints the 8-byte identifier as fe80:: followed by four 4-digit hex groups, e.g. 02 11 22 ff fe
// 33 44 55 as fe80::0211:22ff:fe33:4455.
CString FormatLinkLocalAddress(const unsigned char* id)
{
    CString text;
    text.Format("fe80::%02x%02x:%02x%02x:%02x%02x:%02x%02x", id[0], id[1], id[2], id[3], id[4], id[5], id[6], id[7]);
    return text;
}
