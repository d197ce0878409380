/*
 * Tests the matcher family built on URootMatch: wildcard text patterns, numeric values and ranges,
 * IPv4 and fully written IPv6 subnets, TCP endpoints with port parts, host names, and
 * UExpressionMatch, which splits a delimited list into one matcher per item. expectMatches and
 * expectAccepted build a fresh matcher for every case, so no pattern carries over from one case to
 * the next. thrownText turns a UException raised by a constructor or a call into its message, so
 * refusals can be compared as text. CapturingErrorLog records logged lines, which the tests search
 * for refusal reasons and escaped input.
 */
#include "URootMatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UException.h"
#include "support/CapturingErrorLog.h"

namespace {

// One row gives the pattern handed to setPattern, the text given to match and the answer match
// must give.
struct MatchCase {
    const char* pattern;
    const char* text;
    bool expected;
};

// Runs each case on a fresh matcher of type T built with setPattern (which must accept it).
template <class T>
void expectMatches(const std::vector<MatchCase>& cases)
{
    // ASSERT_EQ returns from this helper, so a pattern that is refused skips every case after it.
    for (const MatchCase& c : cases) {
        T matcher;
        ASSERT_EQ(0, matcher.setPattern(c.pattern)) << c.pattern;
        EXPECT_EQ(c.expected, matcher.match(c.text)) << "'" << c.pattern << "' against '" << c.text << "'";
    }
}

// setPattern of each pattern answers the expected result, and a refusal leaves no pattern.
template <class T>
void expectAccepted(const std::vector<std::pair<const char*, int>>& cases)
{
    for (const auto& c : cases) {
        T matcher;
        EXPECT_EQ(c.second, matcher.setPattern(c.first)) << c.first;
        // After a refusal the matcher must hold the empty pattern, not the refused text or
        // anything left over.
        if (c.second != 0)
            EXPECT_STREQ("", matcher.getPattern()) << c.first;
        else
            EXPECT_STREQ(c.first, matcher.getPattern());
    }
}

std::string thrownText(const std::function<void()>& body)
{
    try {
        body();
    } catch (const UException& e) {
        return e.getMessage();
    }
    return "<none>";
}

TEST(PatternMatch, Wildcards)
{
    // Only '*' acts as a wildcard. '?' matches only itself ("a?c" fails on "abc"), matching is
    // case-sensitive, and the pattern covers the whole text at both ends. "a*ab" fails on "ab"
    // because its literal parts cannot share the text's 'a'.
    expectMatches<UPatternMatch>({
        {"a*c", "abc", true},      {"a*c", "ac", true},        {"a*c", "abcd", false},
        {"*.intra", "srv.intra", true}, {"*.intra", "intra", false}, {"a*", "a", true},
        {"a*", "abc", true},       {"*", "", true},            {"*", "anything", true},
        {"**b", "b", true},        {"abc", "abc", true},       {"abc", "abcd", false},
        {"abc", "xabc", false},    {"", "", true},             {"", "a", false},
        {"a*ab", "ab", false},     {"AB", "ab", false},        {"a?c", "abc", false},
        {"a?c", "a?c", true},      {"*b*d", "abcd", true},     {"*b*d", "abce", false},
    });
    // A number is matched through its decimal text: 42 gives "42", which fits "4*", while 142
    // gives "142", which does not.
    UPatternMatch number("4*");
    EXPECT_TRUE(number.match(42u));
    EXPECT_FALSE(number.match(142u));
    // A default matcher holds the empty pattern, so only the empty text matches it.
    UPatternMatch none;
    EXPECT_TRUE(none.match(""));
    EXPECT_FALSE(none.match("a"));
}

TEST(DWORDMatch, ValuesAndRanges)
{
    // One value, or one low-high range with optional spaces, is accepted. A reversed range, a
    // missing bound, a second dash, a list, a lone dash or non-digits are refused with -1.
    expectAccepted<UDWORDMatch>({{"80", 0}, {"1000-2000", 0}, {" 80 - 90 ", 0}, {"90-80", -1}, {"-5", -1},
                                 {"5-", -1}, {"1-2-3", -1}, {"80,443", -1}, {"-", -1}, {"x", -1}});
    UDWORDMatch single("80");
    EXPECT_TRUE(single.match(80u));
    EXPECT_FALSE(single.match(81u));
    // Text is trimmed and compared as a number, so " 80 " matches while text that is not a number
    // does not.
    EXPECT_TRUE(single.match(" 80 "));
    EXPECT_FALSE(single.match("eighty"));
    UDWORDMatch range("1000-2000");
    EXPECT_TRUE(range.match(1000u));
    EXPECT_TRUE(range.match(2000u));
    EXPECT_FALSE(range.match(999u));
    EXPECT_FALSE(range.match(2001u));

    // setMinValue and setMaxValue limit which patterns are accepted. With bounds 1 and 0xFFFF, "0"
    // and "70000" are refused and 65535, the upper bound itself, is accepted.
    UDWORDMatch port;
    port.setMinValue(1);
    port.setMaxValue(0xFFFF);
    EXPECT_EQ(-1, port.setPattern("0"));
    EXPECT_EQ(-1, port.setPattern("70000"));
    EXPECT_EQ(0, port.setPattern("65535"));

    // Without a pattern nothing matches, not even 0.
    UDWORDMatch none;
    EXPECT_FALSE(none.match(0u));
    // Where setPattern answers -1, the constructor throws instead, with "invalid pattern, "
    // followed by the text.
    EXPECT_EQ("EXCEPTION - invalid pattern, 5-", thrownText([] { UDWORDMatch bad("5-"); }));
}

TEST(IPSubnetMatch, MaskedNetworks)
{
    expectMatches<UIPSubnetMatch>({
        {"10.1.2.3/8", "10.200.0.1", true},
        {"10.1.2.3/8", "11.0.0.1", false},
        {"192.168.1.0/255.255.255.0", "192.168.1.77", true},
        {"192.168.1.0/255.255.255.0", "192.168.2.77", false},
        {"192.168.1.0/24", "abc", false},
    });
    // The integer form is read in one byte order only: the same four bytes reversed fall outside
    // the subnet.
    UIPSubnetMatch subnet("192.168.1.0/255.255.255.0");
    EXPECT_TRUE(subnet.match(uint32_t{0xC0A8014D}));
    EXPECT_FALSE(subnet.match(uint32_t{0x4D01A8C0}));
    // A prefix over 32, an address without a mask, and a dotted mask whose one bits are not
    // contiguous are all refused.
    expectAccepted<UIPSubnetMatch>({{"10.0.0.0/33", -1}, {"10.0.0.0", -1}, {"10.0.0.0/255.0.255.0", -1}});
    EXPECT_EQ("EXCEPTION - invalid pattern, 10.0.0.0/33", thrownText([] { UIPSubnetMatch bad("10.0.0.0/33"); }));
}

TEST(IPSubnetMatch, RefusedTextsReachTheLogEscaped)
{
    CapturingErrorLog log;
    // The newline in the refused text reaches the exception message as \x0A. A failed IPv6 match
    // logs its input escaped the same way.
    EXPECT_EQ("EXCEPTION - invalid pattern, 10.0.0.0/3\\x0A3", thrownText([] { UIPSubnetMatch bad("10.0.0.0/3\n3"); }));
    EXPECT_FALSE(UIP6SubnetMatch("2001:0db8:0000:0000:0000:0000:0000:0000/32").match("x\ny"));
    EXPECT_TRUE(log.contains(", UIP6SubnetMatch::match(), invalid ip, x\\x0Ay\n"));
}

TEST(IP6SubnetMatch, ExpandedNetworks)
{
    CapturingErrorLog log;
    // The pattern's network is written in full as eight groups of four hex digits, while the
    // tested addresses may use "::". Text that does not parse fails the match and is logged,
    // together with a helper line the test checks for.
    expectMatches<UIP6SubnetMatch>({
        {"2001:0db8:0000:0000:0000:0000:0000:0000/32", "2001:db8::1", true},
        {"2001:0db8:0000:0000:0000:0000:0000:0000/32", "2001:db9::1", false},
        // Bits outside the mask: the network is kept as written and matches nothing.
        {"2001:0db8:0000:0000:0000:0000:0000:0001/32", "2001:db8::1", false},
        {"2001:0db8:0000:0000:0000:0000:0000:0000/32", "xyz", false},
    });
    EXPECT_TRUE(log.contains("1, /str_helper, "));
    EXPECT_TRUE(log.contains(", UIP6SubnetMatch::match(), invalid ip, xyz\n"));
    // A network written with "::" and a prefix over 128 are both refused.
    expectAccepted<UIP6SubnetMatch>({{"2001:db8::/32", -1}, {"2001:0db8:0000:0000:0000:0000:0000:0000/129", -1}});
    UIP6SubnetMatch none;
    EXPECT_FALSE(none.match("::1"));
    // A number given to an IPv6 subnet matcher is no match.
    EXPECT_FALSE(UIP6SubnetMatch("2001:0db8:0000:0000:0000:0000:0000:0000/32").match(0u));
}

TEST(TCPMatch, NetworksWithPorts)
{
    // A pattern without a port needs text that carries a port, and any port will do. A pattern
    // with a port or a range needs the text's port to equal it or lie inside the range. Text
    // without a port matches neither kind.
    expectMatches<UTCPMatch>({
        {"10.0.0.0/8:443", "10.1.1.1:443", true},
        {"10.0.0.0/8:443", "10.1.1.1:80", false},
        {"10.0.0.0/8:443", "10.1.1.1", false},
        {"10.0.0.0/8", "10.1.1.1:80", true},
        {"10.0.0.0/8", "10.1.1.1", false},
        {"10.0.0.0/8", "11.1.1.1:80", false},
        {"10.0.0.0/8:1-1024", "10.1.1.1:1024", true},
        {"10.0.0.0/8:1-1024", "10.1.1.1:1025", false},
    });
    CapturingErrorLog log;
    // An empty port part, port 0, a port list, a second colon and a prefix over 32 are all
    // refused. The log names the reason: "missing port part" for the empty part and "invalid port
    // part" for the list.
    expectAccepted<UTCPMatch>({{"10.0.0.0/8:", -1}, {"10.0.0.0/8:0", -1}, {"10.0.0.0/8:80,443", -1},
                               {"a:b:c", -1}, {"10.0.0.0/33:80", -1}});
    EXPECT_TRUE(log.contains("missing port part, 10.0.0.0/8:"));
    EXPECT_TRUE(log.contains("invalid port part, 10.0.0.0/8:80,443"));

    CString address, mask, ports;
    UTCPMatch::parse("10.1.2.3/16:80-90", address, mask, ports);
    EXPECT_STREQ("10.1.2.3", address);
    EXPECT_STREQ("255.255.0.0", mask);
    EXPECT_STREQ("80-90", ports);
}

TEST(TCP6Match, BracketedEndpoints)
{
    const char* pattern = "[2001:0db8:0000:0000:0000:0000:0000:0000/32]:443";
    // The network sits in brackets and is followed by a colon and ports. Spaces inside the
    // brackets of the text and around the pattern's colon are allowed. Text without a port does
    // not match.
    expectMatches<UTCP6Match>({
        {pattern, "[2001:db8::5]:443", true},
        {pattern, "[ 2001:db8::5 ]:443", true},
        {pattern, "[2001:db8::5]:80", false},
        {pattern, "[2001:db9::5]:443", false},
        {pattern, "[2001:db8::5]", false},
        {"[2001:0db8:0000:0000:0000:0000:0000:0000/32] : 1-100", "[2001:db8::5]:100", true},
    });
    // Text without its opening bracket makes match throw rather than answer false.
    UTCP6Match matcher(pattern);
    EXPECT_EQ("EXCEPTION - invalid network part format, 2001:db8::5]:443",
              thrownText([&] { matcher.match("2001:db8::5]:443"); }));
    CapturingErrorLog log;
    // A pattern without a port, a network written with "::" and extra characters after the port
    // are refused, and the log records "failed to parse".
    expectAccepted<UTCP6Match>({{"[2001:0db8:0000:0000:0000:0000:0000:0000/32]", -1},
                                {"[2001:db8::/32]:443", -1},
                                {"[2001:0db8:0000:0000:0000:0000:0000:0000/32]:443x", -1}});
    EXPECT_TRUE(log.contains("failed to parse"));
}

TEST(DNSMatch, HostNames)
{
    // A port part is accepted in the pattern, but the text is compared by name only, so
    // "srv.intra:443" fails where "SRV.INTRA" matches. Texts of either case match a lowercase
    // pattern, but a pattern with capitals matches neither.
    expectMatches<UDNSMatch>({
        {"*.intra:443", "SRV.INTRA", true},
        {"*.intra:443", "srv.intra:443", false},
        {"*.intra", "srv.intra", true},
        {"*.Intra", "srv.intra", false},
        {"*.Intra", "SRV.INTRA", false},
    });
    // A second colon, or a colon with nothing around it, is refused.
    expectAccepted<UDNSMatch>({{"a:b:c", -1}, {":", -1}});
    EXPECT_FALSE(UDNSMatch("*").match(1u));
}

TEST(ExpressionMatch, NormalizesAndBuildsOneMatcherPerItem)
{
    CapturingErrorLog log;
    // Normalizing expands a port list into one item per port, removes spaces and lowercases names.
    // An empty item stays in the expression text (a*;;b) but builds no matcher, so getPatterns
    // lists one line per built matcher: a* and b only.
    const struct {
        int type;
        const char* text;
        const char* expression;
        const char* patterns;
    } cases[] = {
        {UExpressionMatch::TypeTCP, "10.0.0.0/8:80,443; 192.168.1.0/24",
         "10.0.0.0/8:80;10.0.0.0/8:443;192.168.1.0/24", "10.0.0.0/8:80\n10.0.0.0/8:443\n192.168.1.0/24\n"},
        {UExpressionMatch::TypeTCP, "10.0.0.0/8 : 80, 443", "10.0.0.0/8:80;10.0.0.0/8:443",
         "10.0.0.0/8:80\n10.0.0.0/8:443\n"},
        {UExpressionMatch::TypeDNS, "Srv.Intra:80,443", "srv.intra:80;srv.intra:443", "srv.intra:80\nsrv.intra:443\n"},
        {UExpressionMatch::TypeDNS, "Srv.Intra", "srv.intra", "srv.intra\n"},
        {UExpressionMatch::TypePattern, "a*; ;b", "a*;;b", "a*\nb\n"},
        {UExpressionMatch::TypeTCP6, "[2001:0db8:0000:0000:0000:0000:0000:0000/32]:80, 443",
         "[2001:0db8:0000:0000:0000:0000:0000:0000/32]:80;[2001:0db8:0000:0000:0000:0000:0000:0000/32]:443",
         "[2001:0db8:0000:0000:0000:0000:0000:0000/32]:80\n[2001:0db8:0000:0000:0000:0000:0000:0000/32]:443\n"},
    };
    for (const auto& c : cases) {
        UExpressionMatch expression;
        ASSERT_EQ(0, expression.setExpression(c.text, c.type, ';')) << c.text;
        EXPECT_STREQ(c.expression, expression.getExpression());
        EXPECT_STREQ(c.patterns, expression.getPatterns());
        EXPECT_EQ(c.type, expression.getType());
    }

    UExpressionMatch tcp;
    tcp.setExpression("10.0.0.0/8:80,443; 192.168.1.0/24", UExpressionMatch::TypeTCP, ';');
    EXPECT_TRUE(tcp.match("10.2.3.4:443"));
    EXPECT_TRUE(tcp.match("192.168.1.9:22"));
    EXPECT_FALSE(tcp.match("10.2.3.4:22"));
}

TEST(ExpressionMatch, RefusedItemsAndMatchedLists)
{
    CapturingErrorLog log;
    // The constructor that takes only text builds a TypePattern expression.
    UExpressionMatch expression("x*;y");
    EXPECT_EQ(UExpressionMatch::TypePattern, expression.getType());

    // For an unknown type the call answers -1, builds no matchers, sets the type to -1 and logs
    // the type number.
    EXPECT_EQ(-1, expression.setExpression("a", 9, ';'));
    EXPECT_EQ(0, expression.getCount());
    EXPECT_EQ(-1, expression.getType());
    EXPECT_TRUE(log.contains("unknown type, 9"));

    // The matcher built before the refused item stays and is consulted; the text stays too.
    EXPECT_EQ(-1, expression.setExpression("80;x", UExpressionMatch::TypeDWORD, ';'));
    EXPECT_EQ(1, expression.getCount());
    EXPECT_EQ(-1, expression.getType());
    EXPECT_TRUE(expression.match(80u));
    EXPECT_STREQ("x*;y", expression.getExpression());

    // A TCP item that cannot be normalized fails the whole call and logs "normalize() failed".
    EXPECT_EQ(-1, expression.setExpression("a:b:c", UExpressionMatch::TypeTCP, ';'));
    EXPECT_TRUE(log.contains("normalize() failed"));

    ASSERT_EQ(0, expression.setExpression("a*;ab;*b;c", UExpressionMatch::TypePattern, ';'));
    // Before matching, the list is emptied, so "stale" is gone. It then receives the text of each
    // item that matched, in expression order: a*, ab and *b, but not c. After a failed match it is
    // left empty.
    UStrings matched;
    matched.add("stale");
    EXPECT_TRUE(expression.match("ab", matched));
    ASSERT_EQ(3, matched.getCount());
    EXPECT_STREQ("a*", matched.getAt(0));
    EXPECT_STREQ("ab", matched.getAt(1));
    EXPECT_STREQ("*b", matched.getAt(2));
    EXPECT_FALSE(expression.match("zz", matched));
    EXPECT_EQ(0, matched.getCount());

    // With ',' as the delimiter, "1-5" is one range item, so only the item "9" is reported for 9.
    ASSERT_EQ(0, expression.setExpression("1-5,9", UExpressionMatch::TypeDWORD, ','));
    EXPECT_TRUE(expression.match(9u, matched));
    EXPECT_EQ(1, matched.getCount());
    EXPECT_STREQ("9", matched.getAt(0));

    // createMatchObject throws for an unknown type. The type -1 appears in the message as
    // 4294967295, printed as unsigned.
    EXPECT_EQ("EXCEPTION - unknown type, 4294967295",
              thrownText([] { delete UExpressionMatch::createMatchObject(-1, "a"); }));
    // A null pattern still yields an object, and that object does not match a plain endpoint.
    std::unique_ptr<URootMatch> empty(UExpressionMatch::createMatchObject(UExpressionMatch::TypeTCP, nullptr));
    EXPECT_FALSE(empty->match("10.0.0.1:80"));
}

}  // namespace
