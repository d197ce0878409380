// Typed pattern matchers: a text or a 32-bit number tested against one pattern of a kind
// (wildcard text, number or range, IPv4 or IPv6 subnet, IPv4 or IPv6 TCP endpoint, DNS host
// name), and UExpressionMatch, a list of matchers of one kind built from an expression of
// several patterns.
//
// A matcher without pattern answers false to every match, except UPatternMatch, whose empty
// pattern matches only the empty text. setPattern (and normalize) answer 0 when accepted, else
// the failure's code (-1), and log the refusal; a refused pattern leaves the matcher without
// pattern. The constructors from a pattern and UExpressionMatch::createMatchObject throw
// UException ("invalid pattern", "unknown type") instead; UTCP6Match::match throws "invalid
// network part format" for a text that does not begin with '['.
//
// Log lines and exceptions name the file "/str_helper", whose service this family is.
//
// Not synchronised: a matcher is used by one thread at a time.
#pragma once

#include <cstdint>

#include "String.h"
#include "UList.h"
#include "UObject.h"
#include "UStrings.h"

class URootMatch : public UObject {
public:
    ~URootMatch() override = default;

    // Replaces the pattern: 0 when accepted, else the failure's code.
    virtual int setPattern(const char* pattern) = 0;
    // The accepted pattern text; "" when there is none.
    virtual const char* getPattern() = 0;
    virtual bool match(const char* text) = 0;
    virtual bool match(uint32_t value) = 0;
    // Rewrites one expression item into the items of this kind that setPattern accepts,
    // joined by the separator, into out: 0 on success. The default copies the item.
    virtual int normalize(const char* item, CString& out, char separator);
    virtual CString getPatternString() = 0;
};

// A matcher of one kind that keeps the pattern text it accepted: the three pattern accessors
// of every kind below, setPattern handing the text to the kind's own _setPattern.
class UKeptPatternMatch : public URootMatch {
public:
    int setPattern(const char* pattern) override { return _setPattern(pattern); }
    const char* getPattern() override { return m_pattern; }
    CString getPatternString() override { return m_pattern; }

    // The kind's own parser: stores the pattern text when it accepts it, else empties it.
    virtual int _setPattern(const char* pattern) = 0;

protected:
    CString m_pattern;
};

// '*' matches any run of bytes (also none); every other byte matches itself, case included.
class UPatternMatch : public UKeptPatternMatch {
public:
    UPatternMatch();
    // Never fails; a null pattern is the empty one.
    explicit UPatternMatch(const char* pattern);

    bool match(const char* text) override;
    // The number's unsigned decimal text.
    bool match(uint32_t value) override;

    int _setPattern(const char* pattern) override;

private:
    UStrings m_pieces;  // the pattern cut at every '*', each '*' a piece of its own
};

// 'n' or 'a-b' (decimal, blanks allowed around the numbers), within the bounds set.
class UDWORDMatch : public UKeptPatternMatch {
public:
    UDWORDMatch();
    explicit UDWORDMatch(const char* pattern);

    bool match(const char* text) override;
    bool match(uint32_t value) override;

    int _setPattern(const char* pattern) override;
    // Bounds that later patterns must keep; an accepted pattern is not checked again.
    void setMaxValue(uint32_t value) { m_max = value; }
    void setMinValue(uint32_t value) { m_min = value; }

private:
    enum { TypeNone = -1, TypeSingle = 1, TypeRange = 2 };

    int m_type;
    uint32_t m_low;
    uint32_t m_high;
    uint32_t m_max;
    uint32_t m_min;
};

// 'a.b.c.d/mask' (prefix length or dotted mask); the address is masked.
class UIPSubnetMatch : public UKeptPatternMatch {
public:
    UIPSubnetMatch();
    explicit UIPSubnetMatch(const char* pattern);

    // A dotted address.
    bool match(const char* text) override;
    // The address with its first octet in the most significant byte.
    bool match(uint32_t value) override;

    int _setPattern(const char* pattern) override;

private:
    int m_state;
    uint32_t m_network;
    uint32_t m_mask;
};

// 'address/mask' with eight explicit groups in the address (and the mask, unless it is a
// prefix length). The address is kept as written, so one with bits outside its mask matches
// nothing.
class UIP6SubnetMatch : public UKeptPatternMatch {
public:
    UIP6SubnetMatch();
    explicit UIP6SubnetMatch(const char* pattern);

    // Any IPv6 text inet_pton reads (compressed forms too); another text is logged.
    bool match(const char* text) override;
    // Always false.
    bool match(uint32_t value) override;

    int _setPattern(const char* pattern) override;

private:
    int m_state;
    unsigned char m_network[16];
    unsigned char m_mask[16];
};

// 'a.b.c.d/mask' or 'a.b.c.d/mask:ports' (one port or one range, 1 to 65535); matches
// 'address:port' texts. In an expression the ports may be a ',' list.
class UTCPMatch : public UKeptPatternMatch {
public:
    UTCPMatch();
    explicit UTCPMatch(const char* pattern);

    bool match(const char* text) override;
    bool match(uint32_t value) override;
    // 'net : 80, 443' gives 'net:80<separator>net:443'; an item without ports stays.
    int normalize(const char* item, CString& out, char separator) override;

    int _setPattern(const char* pattern) override;
    // Splits a pattern into dotted address, dotted mask and the port text ("" without one).
    // Throws UException on a bad pattern.
    static void parse(const CString& pattern, CString& address, CString& mask, CString& ports);

private:
    UDWORDMatch m_ports;
    UIPSubnetMatch m_network;
    int m_mode;  // -1 none, 1 address only, 2 address and port
};

// '[address/mask]:ports', the ports required; matches '[address]:port' texts.
class UTCP6Match : public UKeptPatternMatch {
public:
    UTCP6Match();
    explicit UTCP6Match(const char* pattern);

    bool match(const char* text) override;
    bool match(uint32_t value) override;
    int normalize(const char* item, CString& out, char separator) override;

    int _setPattern(const char* pattern) override;

private:
    UDWORDMatch m_ports;
    UIP6SubnetMatch m_network;
    int m_mode;
};

// 'host-pattern' or 'host-pattern:ports' (the ports accepted and not used); matches bare host
// names without regard to case. The pattern keeps its case: one with capitals matches nothing
// unless it came through normalize, which lower-cases.
class UDNSMatch : public UKeptPatternMatch {
public:
    UDNSMatch();
    explicit UDNSMatch(const char* pattern);

    bool match(const char* text) override;
    bool match(uint32_t value) override;
    int normalize(const char* item, CString& out, char separator) override;

    int _setPattern(const char* pattern) override;

private:
    UPatternMatch m_host;
    int m_state;
};

// A list of matchers of one type built from an expression such as
// '10.0.0.0/8:80,443; 192.168.1.0/24' (type 3, separator ';').
class UExpressionMatch {
public:
    // Matcher types of createMatchObject and setExpression.
    enum {
        TypePattern = 0,  // UPatternMatch
        TypeDWORD = 1,    // UDWORDMatch
        TypeIPSubnet = 2, // UIPSubnetMatch
        TypeTCP = 3,      // UTCPMatch
        TypeDNS = 4,      // UDNSMatch
        TypeTCP6 = 5,     // UTCP6Match
    };

    UExpressionMatch();
    // setExpression(expression, TypePattern, ';').
    explicit UExpressionMatch(const char* expression);
    ~UExpressionMatch();
    UExpressionMatch(const UExpressionMatch&) = delete;
    UExpressionMatch& operator=(const UExpressionMatch&) = delete;

    // Replaces the list by one matcher per normalized item: 0, or the failure's code. When an
    // item is refused the matchers built before it stay (and match) while the type is -1 and
    // the expression text keeps its previous value.
    int setExpression(const char* text, int type, char separator);
    // A new matcher of the type (the caller owns it); a null pattern gives one without
    // pattern. Throws "unknown type", or the constructor's "invalid pattern".
    static URootMatch* createMatchObject(int type, const char* pattern);

    // Whether a matcher of the list matches (the first one that does ends the search).
    bool match(const char* text);
    bool match(uint32_t value);
    // The same, asking every matcher and listing the pattern of each one that matched.
    bool match(const char* text, UStrings& matched);
    bool match(uint32_t value, UStrings& matched);

    CString getExpression() const { return m_expression; }
    // Each matcher's pattern followed by a line feed, in list order.
    CString getPatterns();
    int getType() const { return m_type; }
    int getCount() const { return m_matchers.getCount(); }

private:
    URootMatch* matcherAt(int index) const;
    // Stops at the first match unless `matched` asks for the whole list.
    template <class Value>
    bool matchAny(Value value, UStrings* matched);

    int m_type;
    UList m_matchers;  // owns its URootMatch objects
    CString m_expression;
};
