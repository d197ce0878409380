/*
 * Implements the matchers used by UExpressionMatch: wildcards (UPatternMatch), single numbers or
 * number ranges (UDWORDMatch), IPv4 and IPv6 subnets, IPv4 and IPv6 endpoints with optional port
 * lists, and host names. Each _setPattern resets the matcher and parses inside UGuard, reporting
 * failure as a nonzero result, which the pattern constructors turn into an exception.
 * UExpressionMatch splits an expression on a separator and lets a matcher of the chosen type
 * normalize each item, so an endpoint with several ports becomes one item per port. It then builds
 * one matcher per resulting item and matches when any of them does.
 */
#include "URootMatch.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "UCatch.h"
#include "UException.h"
#include "UFormatter.h"
#include "UIPAddress.h"
#include "ULogEscape.h"
#include "m_strings.h"
#include "str_helper.h"

namespace {

// The matchers are the string helpers' service: their lines and exceptions name that file.
constexpr const char* kFile = "/str_helper";

// Builds the catch-site record handed to UGuard: the label, the function name, the helper file's
// name and the current line.
#define MATCH_CATCH_SITE(label, name) (::UCatchSite{(label), (name), "str_helper", __LINE__})

// Patterns and texts come from profiles and the machine: the log gets them escaped.
[[noreturn]] void fail(const char* function, int line, const char* description, const char* detail)
{
    // Every parse failure ends here; SEscapeForLog escapes the detail, and may cut it, before it
    // goes into the message.
    throw UException(-1, kFile, function, line, "EXCEPTION - %s, %s", description, SEscapeForLog(detail).c_str());
}

bool isStar(const char* piece) { return piece[0] == '*' && piece[1] == '\0'; }

// Wildcard matching over the pattern's pieces; see UPatternMatch.
bool matchPieces(const UStrings& pieces, const char* text)
{
    const int count = pieces.getCount();
    // An empty pattern matches only the empty text.
    if (count == 0)
        return *text == '\0';
    const size_t length = std::strlen(text);
    size_t position = 0;
    // While anchored, the next literal must start exactly at position; a '*' lifts that rule for
    // the next literal only.
    bool anchored = true;
    for (int i = 0; i < count; ++i) {
        const char* piece = pieces.getAt(i);
        if (isStar(piece)) {
            anchored = false;
            continue;
        }
        const size_t pieceLength = std::strlen(piece);
        // A last literal piece after a '*' can only stand at the end of the text.
        if (i == count - 1 && !anchored) {
            if (length - position < pieceLength)
                return false;
            // E.g. "*.log" against "a.log.log": position jumps to 5, so the final ".log" is
            // checked rather than the first one at 1, which would leave text over.
            position = length - pieceLength;
        }
        const char* found = std::strstr(text + position, piece);
        // Unanchored, strstr takes the first occurrence, which leaves the most text for the later
        // pieces.
        if (found == nullptr || (anchored && found != text + position))
            return false;
        position = static_cast<size_t>(found - text) + pieceLength;
        anchored = true;
    }
    // A trailing '*' accepts any rest; otherwise the last literal must have ended exactly at the
    // text's end.
    return isStar(pieces.getAt(count - 1)) || position == length;
}

// A decimal number within [minimum, maximum], as toInt reads it.
bool readBounded(const char* text, uint32_t minimum, uint32_t maximum, uint32_t* value)
{
    bool ok = false;
    // toInt reads a lone "-" as its default; here it is the range separator, never a number.
    CString trimmed(text);
    trimmed.TrimLeft();
    trimmed.TrimRight();
    if (std::strcmp(trimmed, "-") == 0)
        return false;
    // toInt's int result is taken as unsigned, so a negative number compares as a large value,
    // e.g. -1 as 4294967295.
    uint32_t number = static_cast<uint32_t>(toInt(text, 0, &ok));
    if (!ok || number < minimum || number > maximum)
        return false;
    *value = number;
    return true;
}

CString dottedOf(uint32_t value)
{
    // DWORDtoStrIP takes the first octet from the lowest byte.
    return DWORDtoStrIP(__builtin_bswap32(value));
}

// Item 'host : 80, 443' into 'host:80<sep>host:443'; an item of one piece stays as it is.
void normalizeHostAndPorts(const char* item, CString& out, char separator, const char* function)
{
    UStrings pieces;
    pieces.split(item, ':', UStrings::TRIM_ITEMS);
    if (pieces.getCount() <= 1) {
        out = item;
        return;
    }
    // More than one ':' is refused as a wrong pattern.
    if (pieces.getCount() > 2)
        fail(function, __LINE__, "wrong pattern", item);
    UStrings ports;
    ports.split(pieces.getAt(1), ',', UStrings::TRIM_ITEMS);
    for (int i = 0; i < ports.getCount(); ++i) {
        // Empty port entries, as in "host:80,,443", are dropped.
        if (ports.getAt(i)[0] == '\0')
            continue;
        if (!out.IsEmpty())
            out += separator;
        out += SFormat("%s:%s", pieces.getAt(0), ports.getAt(i));
    }
}

// Only spaces are trimmed, not tabs.
CString trimBlanks(const char* text)
{
    size_t begin = 0;
    size_t end = std::strlen(text);
    while (begin < end && text[begin] == ' ')
        ++begin;
    while (end > begin && text[end - 1] == ' ')
        --end;
    return CString(text + begin, static_cast<int>(end - begin));
}

// The scan of an IPv6 endpoint pattern: address, mask and port text, nothing after them.
bool scanTCP6(const char* pattern, char* address, char* mask, char* ports)
{
    // Address and mask take at most 39 characters each, and ports at most 99 digits, spaces,
    // commas and dashes; any leftover text fills rest, so the count becomes 4 and is refused. E.g.
    // "[::1/128] : 80,443" yields "::1", "128" and "80,443".
    char rest[11] = {0};
    return std::sscanf(pattern, "[%39[^/]/%39[^]]] : %99[ 0-9,-]%10s", address, mask, ports, rest) == 3;
}

// Sets the network matcher to "address/mask" and, when `ports` is not empty, the port matcher
// to the ports (1 to 65535); the mode follows each step (1 network, 2 network and ports).
template <class Network>
void setNetworkAndPorts(Network& network, UDWORDMatch& portMatcher, int& mode, const char* address, const char* mask,
                        const char* ports, const char* function, const char* pattern)
{
    // The network matcher is set from the text "address/mask"; mode 1 means the network alone is
    // checked.
    if (network.setPattern(formatMessage("%1/%2", address, mask).str()) != 0)
        fail(function, __LINE__, "invalid network part", pattern);
    mode = 1;
    if (*ports == '\0')
        return;
    // The bounds go in before setPattern, because readBounded checks each port against m_min and
    // m_max.
    portMatcher.setMinValue(1);
    portMatcher.setMaxValue(0xFFFF);
    if (portMatcher.setPattern(ports) != 0)
        fail(function, __LINE__, "invalid port part", pattern);
    mode = 2;
}

}  // namespace

// Keeps the item as it is; UTCPMatch, UTCP6Match and UDNSMatch have their own normalize that
// splits port lists.
int URootMatch::normalize(const char* item, CString& out, char /*separator*/)
{
    out = item;
    return 0;
}

// --- UPatternMatch -------------------------------------------------------------------------

UPatternMatch::UPatternMatch() = default;

UPatternMatch::UPatternMatch(const char* pattern) { _setPattern(pattern); }

int UPatternMatch::_setPattern(const char* pattern)
{
    m_pattern = pattern;
    // KEEP_SEPARATORS keeps each '*' as its own piece, which matchPieces tells apart from literals
    // through isStar.
    m_pieces.split(m_pattern, '*', UStrings::KEEP_SEPARATORS);
    return 0;
}

bool UPatternMatch::match(const char* text) { return matchPieces(m_pieces, text ? text : ""); }

// A number matches as its decimal text, e.g. 443 against "4*".
bool UPatternMatch::match(uint32_t value) { return match(toString(static_cast<unsigned int>(value))); }

// --- UDWORDMatch ---------------------------------------------------------------------------

UDWORDMatch::UDWORDMatch() : m_type(TypeNone), m_low(0), m_high(0), m_max(0xFFFFFFFFu), m_min(0) {}

UDWORDMatch::UDWORDMatch(const char* pattern) : UDWORDMatch()
{
    // A null pattern leaves the matcher at TypeNone, which matches nothing; setExpression builds
    // such matchers only to normalize items.
    if (pattern && _setPattern(pattern) != 0)
        fail("UDWORDMatch::UDWORDMatch()", __LINE__, "invalid pattern", pattern);
}

int UDWORDMatch::_setPattern(const char* pattern)
{
    // Reset first, so a failed parse leaves a matcher that matches nothing.
    m_type = TypeNone;
    m_pattern.Empty();
    return UGuard(MATCH_CATCH_SITE("UDWORDMatch::setPattern() - EXCEPTION", "_setPattern"), nullptr, [&]() {
        static const char kFunction[] = "UDWORDMatch::setPattern()";
        UStrings pieces;
        // "10-20" splits into three pieces with "-" in the middle, and a lone number into one;
        // shapes such as "-5" or "1-2-3" give other counts and fail.
        pieces.split(pattern, '-', UStrings::KEEP_SEPARATORS);
        uint32_t low = 0;
        uint32_t high = 0;
        if (pieces.getCount() == 1) {
            // Both ends must lie within m_min..m_max, so the bounds must be set before the
            // pattern.
            if (!readBounded(pieces.getAt(0), m_min, m_max, &low))
                fail(kFunction, __LINE__, "invalid pattern", pattern);
            high = low;
            m_type = TypeSingle;
        } else if (pieces.getCount() == 3 && std::strcmp(pieces.getAt(1), "-") == 0) {
            if (!readBounded(pieces.getAt(0), m_min, m_max, &low) ||
                !readBounded(pieces.getAt(2), m_min, m_max, &high) || high < low)
                fail(kFunction, __LINE__, "invalid pattern", pattern);
            m_type = TypeRange;
        } else {
            fail(kFunction, __LINE__, "invalid pattern", pattern);
        }
        m_low = low;
        m_high = high;
        m_pattern = pattern;
        return 0;
    });
}

bool UDWORDMatch::match(uint32_t value)
{
    if (m_type == TypeSingle)
        return value == m_low;
    if (m_type == TypeRange)
        return value >= m_low && value <= m_high;
    return false;
}

bool UDWORDMatch::match(const char* text)
{
    bool ok = false;
    // Text that toInt cannot read never matches.
    int value = toInt(text, 0, &ok);
    return ok && match(static_cast<uint32_t>(value));
}

// --- UIPSubnetMatch ------------------------------------------------------------------------

UIPSubnetMatch::UIPSubnetMatch() : m_state(-1), m_network(0), m_mask(0) {}

UIPSubnetMatch::UIPSubnetMatch(const char* pattern) : UIPSubnetMatch()
{
    if (pattern && _setPattern(pattern) != 0)
        fail("UIPSubnetMatch::UIPSubnetMatch()", __LINE__, "invalid pattern", pattern);
}

int UIPSubnetMatch::_setPattern(const char* pattern)
{
    m_state = -1;
    m_pattern.Empty();
    return UGuard(MATCH_CATCH_SITE("UIPSubnetMatch::setPattern() - EXCEPTION", "_setPattern"), nullptr, [&]() {
        UIPvXSubnet<UIPv4Address, UIPv4Netmask> subnet;
        subnet.parse(CString(pattern));
        m_mask = subnet.getMask().getValue();
        m_network = subnet.getAddress().getValue() & m_mask;
        m_pattern = pattern;
        m_state = 1;
        return 0;
    });
}

bool UIPSubnetMatch::match(uint32_t value) { return m_state == 1 && (value & m_mask) == m_network; }

bool UIPSubnetMatch::match(const char* text)
{
    if (m_state != 1)
        return false;
    bool ok = false;
    uint32_t value = strIPtoDWORD(text, 0, &ok);
    return ok && match(value);
}

// --- UIP6SubnetMatch -----------------------------------------------------------------------

UIP6SubnetMatch::UIP6SubnetMatch() : m_state(-1), m_network{}, m_mask{} {}

UIP6SubnetMatch::UIP6SubnetMatch(const char* pattern) : UIP6SubnetMatch()
{
    if (pattern && _setPattern(pattern) != 0)
        fail("UIP6SubnetMatch::UIP6SubnetMatch()", __LINE__, "invalid pattern", pattern);
}

int UIP6SubnetMatch::_setPattern(const char* pattern)
{
    m_state = -1;
    m_pattern.Empty();
    return UGuard(MATCH_CATCH_SITE("UIP6SubnetMatch::setPattern() - EXCEPTION", "_setPattern"), nullptr, [&]() {
        UIPvXSubnet<UIPv6AddressExpanded, UIPv6NetmaskExpanded> subnet;
        subnet.parse(CString(pattern));
        // Network and mask are copied as 16 raw bytes each from the expanded forms; match compares
        // the input byte by byte against them.
        std::memcpy(m_network, subnet.getAddress().getBytes(), sizeof m_network);
        std::memcpy(m_mask, subnet.getMask().getBytes(), sizeof m_mask);
        m_pattern = pattern;
        m_state = 1;
        return 0;
    });
}

bool UIP6SubnetMatch::match(const char* text)
{
    if (m_state != 1)
        return false;
    unsigned char address[16];
    // Text that is not an IPv6 address is logged as an error and does not match; a null text
    // counts as empty.
    if (::inet_pton(AF_INET6, text ? text : "", address) != 1) {
        ULOG_AT(ulog::kError, kFile, "UIP6SubnetMatch::match()", formatMessage("%1, %2", "invalid ip", SEscapeForLog(text)));
        return false;
    }
    for (size_t i = 0; i < sizeof address; ++i)
        if ((address[i] & m_mask[i]) != m_network[i])
            return false;
    return true;
}

// An IPv6 address does not fit a number, so numeric input never matches.
bool UIP6SubnetMatch::match(uint32_t) { return false; }

// --- UTCPMatch -----------------------------------------------------------------------------

UTCPMatch::UTCPMatch() : m_mode(-1) {}

UTCPMatch::UTCPMatch(const char* pattern) : UTCPMatch()
{
    if (pattern && _setPattern(pattern) != 0)
        fail("UTCPMatch::UTCPMatch()", __LINE__, "invalid pattern", pattern);
}

void UTCPMatch::parse(const CString& pattern, CString& address, CString& mask, CString& ports)
{
    UStrings pieces;
    // A ':' separates address from ports, and more than two pieces are refused, so "a:b:c" fails.
    pieces.split(pattern, ':', 0);
    if (pieces.getCount() < 1 || pieces.getCount() > 2)
        fail("UTCPMatch::parse()", __LINE__, "invalid pattern", pattern);
    UIPvXSubnet<UIPv4Address, UIPv4Netmask> subnet;
    subnet.parse(CString(pieces.getAt(0)));
    // Address and mask are turned back into dotted text because setNetworkAndPorts builds the
    // network pattern from text.
    address = dottedOf(subnet.getAddress().getValue());
    mask = dottedOf(subnet.getMask().getValue());
    ports = pieces.getCount() == 2 ? pieces.getAt(1) : "";
}

int UTCPMatch::_setPattern(const char* pattern)
{
    m_mode = -1;
    m_pattern = pattern;
    int result = UGuard(MATCH_CATCH_SITE("UTCPMatch::setPattern() - EXCEPTION", "_setPattern"), nullptr, [&]() {
        static const char kFunction[] = "UTCPMatch::setPattern()";
        CString address, mask, ports;
        parse(m_pattern, address, mask, ports);
        setNetworkAndPorts(m_network, m_ports, m_mode, address, mask, ports, kFunction, pattern);
        // A ':' with nothing after it is refused; a pattern without ':' matches any port.
        if (ports.IsEmpty() && std::strchr(pattern, ':') != nullptr)
            fail(kFunction, __LINE__, "missing port part", pattern);
        return 0;
    });
    // A failed parse leaves mode -1 and no pattern, so the matcher matches nothing.
    if (result != 0) {
        m_mode = -1;
        m_pattern.Empty();
    }
    return result;
}

bool UTCPMatch::match(const char* text)
{
    if (m_mode == -1)
        return false;
    UStrings pieces;
    // The text must be "address:port" with exactly one ':'; in mode 1 the port is not checked, but
    // it must still be present.
    pieces.split(text, ':', 0);
    if (pieces.getCount() != 2 || !m_network.match(pieces.getAt(0)))
        return false;
    return m_mode != 2 || m_ports.match(pieces.getAt(1));
}

// An endpoint has no numeric form, so numeric input never matches.
bool UTCPMatch::match(uint32_t) { return false; }

int UTCPMatch::normalize(const char* item, CString& out, char separator)
{
    out.Empty();
    return UGuard(MATCH_CATCH_SITE("UTCPMatch::normalize() - EXCEPTION", "normalize"), nullptr,
                  [&]() { normalizeHostAndPorts(item, out, separator, "UTCPMatch::normalize()"); });
}

// --- UTCP6Match ----------------------------------------------------------------------------

UTCP6Match::UTCP6Match() : m_mode(-1) {}

UTCP6Match::UTCP6Match(const char* pattern) : UTCP6Match()
{
    if (pattern && _setPattern(pattern) != 0)
        fail("UTCP6Match::UTCP6Match()", __LINE__, "invalid pattern", pattern);
}

int UTCP6Match::_setPattern(const char* pattern)
{
    m_mode = -1;
    m_pattern = pattern;
    int result = UGuard(MATCH_CATCH_SITE("UTCP6Match::setPattern() - EXCEPTION", "_setPattern"), nullptr, [&]() {
        static const char kFunction[] = "UTCP6Match::setPattern()";
        char address[40] = {0}, mask[40] = {0}, ports[100] = {0};
        if (!scanTCP6(m_pattern, address, mask, ports))
            fail(kFunction, __LINE__, "failed to parse", pattern);
        // The scan requires the port text; a blank one is refused by the port matcher.
        setNetworkAndPorts(m_network, m_ports, m_mode, address, mask, *ports ? ports : " ", kFunction, pattern);
        return 0;
    });
    if (result != 0) {
        m_mode = -1;
        m_pattern.Empty();
    }
    return result;
}

bool UTCP6Match::match(const char* text)
{
    if (m_mode == -1)
        return false;
    UStrings pieces;
    // Splitting "[::1]:80" at ']' gives "[::1" and ":80"; the port check below skips the first
    // character of the second piece.
    pieces.split(text, ']', 0);
    if (pieces.getCount() != 2)
        return false;
    CString address = trimBlanks(pieces.getAt(0));
    // Text that splits in two but does not start with '[' throws rather than returning false.
    if (address.IsEmpty() || address[0] != '[')
        fail("UTCP6Match::match()", __LINE__, "invalid network part format", text);
    address = trimBlanks(address.Mid(1));
    if (!m_network.match(address))
        return false;
    return m_mode != 2 || m_ports.match(pieces.getAt(1) + 1);
}

// An endpoint has no numeric form, so numeric input never matches.
bool UTCP6Match::match(uint32_t) { return false; }

int UTCP6Match::normalize(const char* item, CString& out, char separator)
{
    out.Empty();
    return UGuard(MATCH_CATCH_SITE("UTCP6Match::normalize() - EXCEPTION", "normalize"), nullptr, [&]() {
        char address[40] = {0}, mask[40] = {0}, ports[100] = {0};
        if (!scanTCP6(item, address, mask, ports))
            fail("UTCP6Match::normalize()", __LINE__, "wrong pattern", item);
        UStrings items;
        // Each port entry becomes its own item; e.g. "[::1/128]:80, 443" with ';' gives
        // "[::1/128]:80;[::1/128]:443".
        items.split(ports, ',', UStrings::TRIM_ITEMS);
        for (int i = 0; i < items.getCount(); ++i) {
            if (items.getAt(i)[0] == '\0')
                continue;
            if (!out.IsEmpty())
                out += separator;
            out += SFormat("[%s/%s]:%s", address, mask, items.getAt(i));
        }
    });
}

// --- UDNSMatch -----------------------------------------------------------------------------

UDNSMatch::UDNSMatch() : m_state(-1) {}

UDNSMatch::UDNSMatch(const char* pattern) : UDNSMatch()
{
    if (pattern && _setPattern(pattern) != 0)
        fail("UDNSMatch::UDNSMatch()", __LINE__, "invalid pattern", pattern);
}

int UDNSMatch::_setPattern(const char* pattern)
{
    m_state = -1;
    m_pattern = pattern;
    int result = UGuard(MATCH_CATCH_SITE("UDNSMatch::setPattern() - EXCEPTION", "_setPattern"), nullptr, [&]() {
        UStrings pieces;
        pieces.split(m_pattern, ':', 0);
        // Only the host before the ':' is matched; any port part is accepted and ignored.
        if (pieces.getCount() < 1 || pieces.getCount() > 2)
            fail("UDNSMatch::setPattern()", __LINE__, "invalid pattern", pattern);
        m_host.setPattern(pieces.getAt(0));
        m_state = 1;
        return 0;
    });
    if (result != 0) {
        m_state = -1;
        m_pattern.Empty();
    }
    return result;
}

bool UDNSMatch::match(const char* text)
{
    if (m_state != 1)
        return false;
    // The text is lowered before matching, and normalize lowers the patterns, so patterns built
    // through UExpressionMatch match host names without regard to case.
    CString lower(text);
    lower.MakeLower();
    return m_host.match(lower);
}

// A host name has no numeric form, so numeric input never matches.
bool UDNSMatch::match(uint32_t) { return false; }

int UDNSMatch::normalize(const char* item, CString& out, char separator)
{
    out.Empty();
    return UGuard(MATCH_CATCH_SITE("UDNSMatch::normalize() - EXCEPTION", "normalize"), nullptr, [&]() {
        normalizeHostAndPorts(item, out, separator, "UDNSMatch::normalize()");
        out.MakeLower();
    });
}

// --- UExpressionMatch ----------------------------------------------------------------------

UExpressionMatch::UExpressionMatch() : m_type(-1) {}

// Builds a wildcard expression whose items are separated by ';'.
UExpressionMatch::UExpressionMatch(const char* expression) : m_type(-1)
{
    setExpression(expression, TypePattern, ';');
}

UExpressionMatch::~UExpressionMatch()
{
    try {
        m_matchers.deleteObjects();
    } catch (...) {
    }
}

URootMatch* UExpressionMatch::matcherAt(int index) const
{
    return static_cast<URootMatch*>(m_matchers.getObject(index));
}

URootMatch* UExpressionMatch::createMatchObject(int type, const char* pattern)
{
    switch (type) {
    case TypePattern:
        return new UPatternMatch(pattern);
    case TypeDWORD:
        return new UDWORDMatch(pattern);
    case TypeIPSubnet:
        return new UIPSubnetMatch(pattern);
    case TypeTCP:
        return new UTCPMatch(pattern);
    case TypeDNS:
        return new UDNSMatch(pattern);
    case TypeTCP6:
        return new UTCP6Match(pattern);
    default:
        break;
    }
#ifdef TRELK_CHECKED
    CString number = SFormat("%d", type);
#else
    CString number = SFormat("%u", static_cast<unsigned int>(type));
#endif
    // An unknown type throws; inside setExpression the guard turns this into a failure result.
    fail("UExpressionMatch::createMatchObject()", __LINE__, "unknown type", number);
}

int UExpressionMatch::setExpression(const char* text, int type, char separator)
{
    // The old matchers are deleted before parsing, so a failed expression leaves m_type at -1 and
    // no matchers.
    m_type = -1;
    m_matchers.deleteObjects();
    return UGuard(MATCH_CATCH_SITE("UExpressionMatch::setExpression() - EXCEPTION", "setExpression"), nullptr, [&]() {
        // A matcher of the type built without a pattern serves only to normalize the items.
        std::unique_ptr<URootMatch> normalizer(createMatchObject(type, nullptr));
        UStrings items;
        items.split(text, separator, UStrings::TRIM_ITEMS);
        CString normalized;
        for (int i = 0; i < items.getCount(); ++i) {
            CString out;
            if (normalizer->normalize(items.getAt(i), out, separator) != 0)
                throw UException(-1, kFile, "UExpressionMatch::setExpression()", __LINE__, "EXCEPTION - %s",
                                 "normalize() failed");
            if (i > 0)
                normalized += separator;
            normalized += out;
        }
        // The joined text is split again because one item may have grown into several, e.g. an
        // endpoint with two ports.
        items.split(normalized, separator, UStrings::TRIM_ITEMS);
        for (int i = 0; i < items.getCount(); ++i) {
            if (items.getAt(i)[0] == '\0')
                continue;
            std::unique_ptr<URootMatch> matcher(createMatchObject(type, items.getAt(i)));
            // m_matchers takes ownership only when it accepts the pointer; otherwise the
            // unique_ptr deletes the matcher.
            if (m_matchers.addObject(matcher.get()) >= 0)
                matcher.release();
        }
        // m_expression keeps the normalized text, not the text that was given.
        m_expression = normalized;
        m_type = type;
        return 0;
    });
}

template <class Value>
bool UExpressionMatch::matchAny(Value value, UStrings* matched)
{
    // matched is emptied first; when a list is given, every matching pattern is collected, and
    // without one the first match ends the scan.
    if (matched)
        matched->m_list.deleteObjects();
    bool any = false;
    for (int i = 0; i < m_matchers.getCount(); ++i) {
        if (!matcherAt(i)->match(value))
            continue;
        if (!matched)
            return true;
        matched->add(matcherAt(i)->getPattern());
        any = true;
    }
    return any;
}

bool UExpressionMatch::match(const char* text) { return matchAny(text, nullptr); }
bool UExpressionMatch::match(uint32_t value) { return matchAny(value, nullptr); }
bool UExpressionMatch::match(const char* text, UStrings& matched) { return matchAny(text, &matched); }
bool UExpressionMatch::match(uint32_t value, UStrings& matched) { return matchAny(value, &matched); }

CString UExpressionMatch::getPatterns()
{
    CString patterns;
    for (int i = 0; i < m_matchers.getCount(); ++i) {
        // Gives one pattern per line, each followed by a newline.
        patterns += matcherAt(i)->getPatternString();
        patterns += "\n";
    }
    return patterns;
}
