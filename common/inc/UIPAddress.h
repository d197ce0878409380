// IPv4 and IPv6 address, netmask and subnet values, and the host-text classifier
// UIPAddress::Parse.
//
// Values are plain and copied member by member. Every parse() fills its own value or throws
// UException (code -1); a value whose parse failed must not be used (a subnet whose mask was
// refused may already hold the new address).
//
// IPv4 values hold the first octet in the most significant byte (the form strIPtoDWORD gives).
// IPv6 values hold 16 bytes in network order, exactly as inet_pton(AF_INET6) produces them.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "String.h"
#include "UCatch.h"
#include "UException.h"
#include "UStrings.h"
#include "m_strings.h"
#include "m_type_conversion.h"
#include "str_helper.h"

namespace UIPAddressDetail {

constexpr const char* kFile = "/UIPAddress";

// "EXCEPTION - <description>, <detail>" from this header.
[[noreturn]] inline void fail(const char* function, int line, const char* description,
                              const char* detail)
{
    throw UException(-1, kFile, function, line, "EXCEPTION - %s, %s", description, detail);
}

inline CString unsignedText(unsigned value)
{
    return toString(value);
}

}  // namespace UIPAddressDetail

class UIPv4Address {
public:
    UIPv4Address() : m_value(0) {}

    // Four dotted decimal parts of at most three digits, each 0 to 255; blanks may follow.
    void parse(const CString& text)
    {
        bool ok = false;
        uint32_t value = strIPtoDWORD(text, 0, &ok);
        if (!ok)
            UIPAddressDetail::fail("UIPv4Address::parse()", __LINE__, "invalid value", text);
        m_value = value;
    }

    uint32_t getValue() const { return m_value; }

private:
    uint32_t m_value;
};

class UIPv4Netmask {
public:
    UIPv4Netmask() : m_value(0) {}

    // A prefix length of one or two characters ("24", " 8 ") or a dotted mask
    // ("255.255.255.0"); the mask must be a run of one bits from the top.
    void parse(const CString& text)
    {
        CString trimmed(text);
        trimmed.TrimLeft();
        trimmed.TrimRight();

        int prefix = 0;
        char rest[10] = {0};  // "%9s" stores at most nine characters and the NUL
        if (std::sscanf(trimmed, "%2d%9s", &prefix, rest) == 1) {
            fromCiscoValue(IntToDWORD(prefix));
        } else {
            bool ok = false;
            uint32_t value = strIPtoDWORD(trimmed, 0, &ok);
            if (!ok)
                UIPAddressDetail::fail("UIPv4Netmask::parse()", __LINE__, "invalid value", trimmed);
            m_value = value;
        }
        // Ones then zeros: the lowest set bit lies directly below the run of ones.
        if (((0u - m_value) & ~m_value) != 0)
            UIPAddressDetail::fail("UIPv4Netmask::parse()", __LINE__, "invalid value", trimmed);
    }

    // The mask with prefix leading one bits; a prefix above 32 throws.
    void fromCiscoValue(unsigned prefix)
    {
        if (prefix > 32)
            UIPAddressDetail::fail("UIPv4Netmask::fromCiscoValue()", __LINE__, "invalid value",
                                   UIPAddressDetail::unsignedText(prefix));
        m_value = prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
    }

    uint32_t getValue() const { return m_value; }

private:
    uint32_t m_value;
};

class UIPv6Address {
public:
    // Rewrites the "::" shorthand into the missing "0000" groups ('fe80::1' gives
    // 'fe80:0000:0000:0000:0000:0000:0000:1'); written groups stay as written, and a text
    // without "::" comes back unchanged. More than seven colons with "::" throw.
    static CString Expand(const CString& text)
    {
        if (text.Find("::") < 0)
            return text;

        int colons = 0;
        for (const char* p = text; *p; ++p)
            if (*p == ':')
                ++colons;
        if (colons > 7)
            UIPAddressDetail::fail("UIPv6Address::Expand()", __LINE__, "invalid value", text);

        CString fill(":");
        for (int i = 0; i < 8 - colons; ++i)
            fill += "0000:";

        CString result(text);
        result.Replace("::", fill);
        if (result.GetLength() > 0 && result[result.GetLength() - 1] == ':')
            result += "0000";
        if (result.GetLength() > 0 && result[0] == ':')
            result = "0000" + result;
        return result;
    }
};

class UIPv6AddressExpanded {
public:
    enum { Size = 16 };

    UIPv6AddressExpanded() { std::memset(m_bytes, 0, sizeof m_bytes); }

    // Exactly eight explicit groups of up to four hex digits, nothing after them, and accepted
    // by inet_pton. "::" and a dotted IPv4 tail are refused: call UIPv6Address::Expand first.
    void parse(const CString& text)
    {
        unsigned groups[8];
        char rest[10] = {0};  // "%9s" stores at most nine characters and the NUL
        int converted = std::sscanf(text, "%4x:%4x:%4x:%4x:%4x:%4x:%4x:%4x%9s", &groups[0],
                                    &groups[1], &groups[2], &groups[3], &groups[4], &groups[5],
                                    &groups[6], &groups[7], rest);
        unsigned char bytes[Size];
        if (converted != 8 || ::inet_pton(AF_INET6, text, bytes) <= 0)
            UIPAddressDetail::fail("UIPv6AddressExpanded::parse()", __LINE__, "invalid value", text);
        std::memcpy(m_bytes, bytes, sizeof m_bytes);
    }

    const unsigned char* getBytes() const { return m_bytes; }

private:
    unsigned char m_bytes[Size];
};

class UIPv6NetmaskExpanded {
public:
    UIPv6NetmaskExpanded() { std::memset(m_bytes, 0, sizeof m_bytes); }

    // A prefix length of up to three characters, or a full mask in eight-group form; the mask
    // must be one bits from the first byte on, followed only by zero bits.
    void parse(const CString& text)
    {
        int prefix = 0;
        char rest[10] = {0};  // "%9s" stores at most nine characters and the NUL
        if (std::sscanf(text, "%3d%9s", &prefix, rest) == 1)
            fromCiscoValue(IntToDWORD(prefix));
        else {
            UIPv6AddressExpanded mask;
            mask.parse(text);
            std::memcpy(m_bytes, mask.getBytes(), sizeof m_bytes);
        }

        bool ended = false;  // a zero or partial byte was seen: only zero bytes may follow
        for (unsigned char byte : m_bytes) {
            if (ended) {
                if (byte != 0)
                    UIPAddressDetail::fail("UIPv6NetmaskExpanded::parse()", __LINE__,
                                           "invalid value", text);
                continue;
            }
            if (byte == 0xFF)
                continue;
            ended = true;
            unsigned char inverted = static_cast<unsigned char>(~byte);
            if ((static_cast<unsigned char>(0u - byte) & inverted) != 0)
                UIPAddressDetail::fail("UIPv6NetmaskExpanded::parse()", __LINE__, "invalid value",
                                       text);
        }
    }

    // The mask with prefix leading one bits; a prefix above 128 throws.
    void fromCiscoValue(unsigned prefix)
    {
        if (prefix > 128)
            UIPAddressDetail::fail("UIPv6NetmaskExpanded::fromCiscoValue()", __LINE__,
                                   "invalid value", UIPAddressDetail::unsignedText(prefix));
        std::memset(m_bytes, 0, sizeof m_bytes);
        std::memset(m_bytes, 0xFF, prefix / 8);
        if (prefix < 128 && prefix % 8 != 0)
            m_bytes[prefix / 8] = static_cast<unsigned char>(0xFF << (8 - prefix % 8));
    }

    const unsigned char* getBytes() const { return m_bytes; }

private:
    unsigned char m_bytes[UIPv6AddressExpanded::Size];
};

// An address followed by a mask: UIPvXSubnet<UIPv4Address, UIPv4Netmask> or
// UIPvXSubnet<UIPv6AddressExpanded, UIPv6NetmaskExpanded>. The address is kept exactly as
// written; bits outside the mask are not cleared.
template <class Address, class Mask>
class UIPvXSubnet {
public:
    // "<address>/<mask>"; empty pieces between slashes are dropped, and anything but two
    // pieces throws "invalid subnet". The pieces' own exceptions pass through.
    void parse(const CString& text)
    {
        UStrings pieces;
        pieces.split(text, '/', 0);
        if (pieces.getCount() != 2)
            UIPAddressDetail::fail("UIPvXSubnet::parse()", __LINE__, "invalid subnet", text);
        m_address.parse(CString(pieces.getAt(0)));
        m_mask.parse(CString(pieces.getAt(1)));
    }

    const Address& getAddress() const { return m_address; }
    const Mask& getMask() const { return m_mask; }

    // Whether the address lies in this subnet: equal to the subnet's address under the mask.
    bool contains(const Address& address) const { return sameUnderMask(address, m_address, m_mask); }

private:
    static bool sameUnderMask(const UIPv4Address& a, const UIPv4Address& b, const UIPv4Netmask& m)
    {
        return ((a.getValue() ^ b.getValue()) & m.getValue()) == 0;
    }
    static bool sameUnderMask(const UIPv6AddressExpanded& a, const UIPv6AddressExpanded& b,
                              const UIPv6NetmaskExpanded& m)
    {
        for (int i = 0; i < UIPv6AddressExpanded::Size; ++i)
            if ((a.getBytes()[i] ^ b.getBytes()[i]) & m.getBytes()[i])
                return false;
        return true;
    }

    Address m_address;
    Mask m_mask;
};

namespace UIPAddress {

// Result of Parse.
enum {
    HostInvalid = 0,  // empty, a colon text that is no IPv6 address, a forbidden character, a leading '-'
    HostName = 1,     // anything else, '256.1.1.1' included
    HostIPv4 = 2,     // a dotted IPv4 address
    HostIPv6 = 3      // an IPv6 address, with or without enclosing brackets
};

// Classifies a host text for the name resolver. A text with a colon must be an IPv6 address
// (compressed or not, but without a zone or a dotted tail), so 'host:443' is invalid; a text
// without one is an IPv4 address, or a name of at most 512 characters without any of
// : ! @ $ % & * ( ) < > and not starting with '-'. Never throws.
inline int Parse(const CString& text)
{
    if (text.IsEmpty())
        return HostInvalid;
    try {
        if (text.Find(':') >= 0) {
            UIPv6AddressExpanded address;
            address.parse(UIPv6Address::Expand(SStripChars(text, '[', ']')));
            return HostIPv6;
        }
        bool ok = false;
        strIPtoDWORD(text, 0, &ok);
        if (ok)
            return HostIPv4;
        // '%' is tested apart: the character-set test takes no '%' inside its set.
        if (text.Find('%') >= 0 || !checkCharacterSet(text, "[^:!@$&*()<>]", 512))
            return HostInvalid;
        if (!checkCharacterSet(text.Left(1), "[^-]", 0))
            return HostInvalid;
        return HostName;
    } catch (...) {
        UCatchCurrent(UCATCH_SITE(" - EXCEPTION", "Parse"), nullptr);
        return HostInvalid;
    }
}

}  // namespace UIPAddress
