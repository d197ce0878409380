/*
 * Checks the address parsers against fixed tables and, where possible, against inet_pton. Parse
 * classifies a host text by number: the table gives 2 for dotted quads, 3 for IPv6 texts, 1 for
 * other name-like texts and 0 for the rest. The typed parsers throw UException with a message
 * naming the problem and the input, which thrownMessage captures so a table entry can hold the
 * exact expected message. checkParses runs such a table for a netmask type, hexBytes turns 16-byte
 * values into text for comparison, and the subnet tests cover address/mask pairs and membership.
 */
#include "UIPAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// What a refused parse threw: its message, or "" when it did not throw.
template <class Parse>
std::string thrownMessage(Parse parse)
{
    // Any exception other than UException passes through to the test, which then fails.
    try {
        parse();
    } catch (const UException& e) {
        return e.getMessage();
    }
    return "";
}

// Parses each case's text into a fresh Value: a case with an error expects that message,
// any other expects no exception and is checked by expectValue.
template <class Value, class Case, size_t N, class ExpectValue>
void checkParses(const Case (&cases)[N], ExpectValue expectValue)
{
    for (const Case& c : cases) {
        Value value;
        // A fresh Value for each case, so a refused parse cannot leave state behind for the next
        // case.
        std::string message = thrownMessage([&] { value.parse(c.text); });
        // Tables mark an accepted text with a null error; a refused text must throw exactly that
        // message, and an accepted one must throw nothing before its value is checked.
        if (c.error) {
            EXPECT_EQ(c.error, message) << c.text;
        } else {
            EXPECT_EQ("", message) << c.text;
            expectValue(c, value);
        }
    }
}

std::string hexBytes(const unsigned char* bytes, int count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < count; ++i) {
        // High nibble first, so byte 0xfe gives fe; two lowercase characters per byte.
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

TEST(UIPAddressParse, ClassifiesHostTexts)
{
    const std::string longName(512, 'a');
    struct Case {
        std::string text;
        int expected;
    } cases[] = {
        {"", 0},
        {"10.1.2.3", 2},
        {"001.002.003.004", 2},
        {"10.1.2.3 ", 2},
        {"gateway-1", 1},
        {"gw.example.test", 1},
        {"host name", 1},
        {"256.1.1.1", 1},
        {"1.2.3", 1},
        {"-gateway", 0},
        {"host(1)", 0},
        {"user@host", 0},
        {"50%", 0},
        {"[fe80::1]", 3},
        {"fe80::1", 3},
        {"1:2:3:4:5:6:7:8", 3},
        {"::", 3},
        {"::1", 3},
        {"1::", 3},
        {"FE80:0000:0000:0000:0202:B3FF:FE1E:8329", 3},
        {"1:2:3:4:5:6:7::", 0},
        {"::ffff:1.2.3.4", 0},
        {"fe80::1%eth0", 0},
        {"host:443", 0},
        {"10.0.0.1:443", 0},
        {"1:2:3:4:5:6:7:8:9", 0},
        {"12345::1", 0},
        {"1::2::3", 0},
        {"[::1", 3},
        {longName, 1},
        {longName + "a", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, UIPAddress::Parse(CString(c.text.c_str()))) << "'" << c.text << "'";
}

// An IPv6 text that inet_pton accepts is classed 3 unless it carries a dotted tail or the
// shorthand pushes it past seven colons; an IPv4 text inet_pton accepts is always 2.
TEST(UIPAddressParse, AgreesWithInetPton)
{
    const char* texts[] = {"::",          "::1",           "1::",         "fe80::1",
                           "a:b:c:d:e:f:1:2", "ABCD:ef01::9", "2001:db8::8:800:200c:417a",
                           "0:0:0:0:0:0:0:0", "1:2:3:4:5:6::8", "1.2.3.4",   "255.255.255.255",
                           "0.0.0.0",     "127.0.0.1",     "::ffff:1.2.3.4", "1:2:3:4:5:6:7::",
                           "::2:3:4:5:6:7:8"};
    for (const char* text : texts) {
        unsigned char v6[16];
        unsigned char v4[4];
        int colons = 0;
        // Used only in the IPv6 branch: 1:2:3:4:5:6:7:: holds eight colons, so it is expected as 0
        // although inet_pton accepts it.
        for (const char* p = text; *p; ++p)
            colons += *p == ':';
        if (inet_pton(AF_INET, text, v4) == 1) {
            EXPECT_EQ(2, UIPAddress::Parse(text)) << text;
        } else if (inet_pton(AF_INET6, text, v6) == 1) {
            bool expressible = std::strchr(text, '.') == nullptr && colons <= 7;
            EXPECT_EQ(expressible ? 3 : 0, UIPAddress::Parse(text)) << text;
        } else {
            // Every entry must be accepted by inet_pton as one family, so the expectation for it
            // can always be derived.
            ADD_FAILURE() << "table entry refused by inet_pton: " << text;
        }
    }
}

TEST(UIPv6Address, ExpandsTheShorthandOnly)
{
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"1::", "1:0000:0000:0000:0000:0000:0000:0000"},
        {"::1", "0000:0000:0000:0000:0000:0000:0000:1"},
        {"::", "0000:0000:0000:0000:0000:0000:0000:0000"},
        {"fe80::1", "fe80:0000:0000:0000:0000:0000:0000:1"},
        {"1:2:3::7:8", "1:2:3:0000:0000:0000:7:8"},
        {"1:2", "1:2"},
        {"", ""},
    };
    // Expand fills the :: gap with 0000 groups up to eight and leaves written groups unpadded; a
    // text without :: comes back unchanged, even with fewer than eight groups.
    for (const Case& c : cases)
        EXPECT_STREQ(c.expected, UIPv6Address::Expand(c.text)) << c.text;

    // Expand throws for this form, which inet_pton accepts; only the presence of a message is
    // checked.
    EXPECT_NE("", thrownMessage([] { UIPv6Address::Expand("1:2:3:4:5:6:7::"); }));
}

TEST(UIPv6AddressExpanded, AcceptsEightGroupsAsInetPtonReadsThem)
{
    const char* accepted[] = {"1:2:3:4:5:6:7:8", "fe80:0000:0000:0000:0000:0000:0000:1",
                              "FFFF:ffff:0:0:0:0:0:0", "0000:0000:0000:0000:0000:0000:0000:0000"};
    // Each accepted text must give the same 16 bytes as inet_pton, with hex digits in either case
    // and groups of one to four digits.
    for (const char* text : accepted) {
        UIPv6AddressExpanded address;
        address.parse(text);
        unsigned char expected[16];
        ASSERT_EQ(1, inet_pton(AF_INET6, text, expected)) << text;
        EXPECT_EQ(hexBytes(expected, 16), hexBytes(address.getBytes(), 16)) << text;
    }
    // Refused: any ::, seven or nine groups, leading or trailing junk, a dotted tail, a 0x prefix,
    // five-digit groups and the empty text; each message is the fixed prefix followed by the
    // input.
    const char* refused[] = {"fe80::1", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8x",
                             "1:2:3:4:5:6:1.2.3.4", "0x1:2:3:4:5:6:7:8", "12345:2:3:4:5:6:7:8",
                             " 1:2:3:4:5:6:7:8", "-1:2:3:4:5:6:7:8", ""};
    for (const char* text : refused) {
        std::string message = thrownMessage([&] {
            UIPv6AddressExpanded address;
            address.parse(text);
        });
        EXPECT_EQ("EXCEPTION - invalid value, " + std::string(text), message) << text;
    }
}

TEST(UIPv4Netmask, ParsesPrefixesAndDottedMasks)
{
    struct Case {
        const char* text;
        uint32_t mask;
        const char* error;  // the exception's message, or null when accepted
    } cases[] = {
        {"24", 0xFFFFFF00u, nullptr},
        {"0", 0, nullptr},
        {"32", 0xFFFFFFFFu, nullptr},
        {" 8 ", 0xFF000000u, nullptr},
        {"1", 0x80000000u, nullptr},
        {"255.255.255.0", 0xFFFFFF00u, nullptr},
        {"255.255.255.255", 0xFFFFFFFFu, nullptr},
        {"0.0.0.0", 0, nullptr},
        {"255.128.0.0", 0xFF800000u, nullptr},
        {"33", 0, "EXCEPTION - invalid value, 33"},
        {"-1", 0, "EXCEPTION - input value is negative, -1"},
        {"255.255.0.255", 0, "EXCEPTION - invalid value, 255.255.0.255"},
        {"0.0.0.255", 0, "EXCEPTION - invalid value, 0.0.0.255"},
        {"255", 0, "EXCEPTION - invalid value, 255"},
        {"024", 0, "EXCEPTION - invalid value, 024"},
        {"8/", 0, "EXCEPTION - invalid value, 8/"},
        {"", 0, "EXCEPTION - invalid value, "},
        {"24 x", 0, "EXCEPTION - invalid value, 24 x"},
    };
    checkParses<UIPv4Netmask>(cases, [](const Case& c, const UIPv4Netmask& mask) {
        EXPECT_EQ(c.mask, mask.getValue()) << c.text;
    });
}

TEST(UIPv6NetmaskExpanded, ParsesPrefixesAndFullMasks)
{
    struct Case {
        const char* text;
        const char* bytes;  // hex of the 16 mask bytes
        const char* error;
    } cases[] = {
        {"64", "ffffffffffffffff0000000000000000", nullptr},
        {"0", "00000000000000000000000000000000", nullptr},
        {"128", "ffffffffffffffffffffffffffffffff", nullptr},
        {"3", "e0000000000000000000000000000000", nullptr},
        {"127", "fffffffffffffffffffffffffffffffe", nullptr},
        {"ffff:ffff:ffff:ffff:0000:0000:0000:0000", "ffffffffffffffff0000000000000000", nullptr},
        {"ffff:fe00:0:0:0:0:0:0", "fffffe00000000000000000000000000", nullptr},
        {"129", nullptr, "EXCEPTION - invalid value, 129"},
        {"300", nullptr, "EXCEPTION - input value is greater then BYTE_MAX, 300"},
        {"-1", nullptr, "EXCEPTION - input value is negative, -1"},
        {"ffff:0000:ffff:0000:0000:0000:0000:0000", nullptr,
         "EXCEPTION - invalid value, ffff:0000:ffff:0000:0000:0000:0000:0000"},
        {"ffff:ff0f:0:0:0:0:0:0", nullptr, "EXCEPTION - invalid value, ffff:ff0f:0:0:0:0:0:0"},
        {"ffff:ffff::", nullptr, "EXCEPTION - invalid value, ffff:ffff::"},
    };
    checkParses<UIPv6NetmaskExpanded>(cases, [](const Case& c, const UIPv6NetmaskExpanded& mask) {
        EXPECT_EQ(c.bytes, hexBytes(mask.getBytes(), 16)) << c.text;
    });
}

TEST(UIPvXSubnet, ParsesIPv4SubnetsAndTestsMembership)
{
    using Subnet = UIPvXSubnet<UIPv4Address, UIPv4Netmask>;
    Subnet subnet;
    subnet.parse("10.1.2.3/8");
    EXPECT_EQ(0x0A010203u, subnet.getAddress().getValue());  // kept as written
    EXPECT_EQ(0xFF000000u, subnet.getMask().getValue());

    subnet.parse("10.0.0.0//255.255.0.0");
    struct Member {
        const char* address;
        bool inside;
    } members[] = {{"10.0.0.1", true}, {"10.0.255.255", true}, {"10.1.0.0", false},
                   {"11.0.0.1", false}};
    for (const Member& m : members) {
        UIPv4Address address;
        address.parse(m.address);
        EXPECT_EQ(m.inside, subnet.contains(address)) << m.address;
    }

    const char* invalid[] = {"10.0.0.0", "10.0.0.0/8/9", "/8", ""};
    for (const char* text : invalid)
        EXPECT_EQ("EXCEPTION - invalid subnet, " + std::string(text),
                  thrownMessage([&] { Subnet().parse(text); }))
            << text;
    EXPECT_EQ("EXCEPTION - invalid value, 10.0.0", thrownMessage([] { Subnet().parse("10.0.0/8"); }));
    EXPECT_EQ("EXCEPTION - invalid value, 33", thrownMessage([] { Subnet().parse("10.0.0.0/33"); }));
}

TEST(UIPvXSubnet, ParsesIPv6SubnetsWithExplicitGroups)
{
    using Subnet = UIPvXSubnet<UIPv6AddressExpanded, UIPv6NetmaskExpanded>;
    Subnet subnet;
    // IPv6 subnets take only the eight-group address form; prefix 32 masks the first four bytes.
    subnet.parse("2001:0db8:0000:0000:0000:0000:0000:0000/32");
    EXPECT_EQ("ffffffff000000000000000000000000", hexBytes(subnet.getMask().getBytes(), 16));

    struct Member {
        const char* address;
        bool inside;
    } members[] = {{"2001:db8:0:0:0:0:0:1", true},
                   {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", true},
                   {"2001:db9:0:0:0:0:0:0", false}};
    for (const Member& m : members) {
        UIPv6AddressExpanded address;
        address.parse(m.address);
        EXPECT_EQ(m.inside, subnet.contains(address)) << m.address;
    }

    // The shorthand address is refused by the expanded-address parser with its own message, not
    // the subnet one.
    EXPECT_EQ("EXCEPTION - invalid value, 2001:db8::",
              thrownMessage([] { Subnet().parse("2001:db8::/32"); }));
}

}  // namespace
