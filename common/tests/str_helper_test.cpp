// The free text helpers: URL and path splitting, stripping, encodings, values as text, wipes.
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "str_helper.h"

namespace {

std::string Text(const CString& s)
{
    // Copies GetLength bytes, so inner NULs survive where a C-string conversion would stop.
    return std::string(static_cast<const char*>(s), static_cast<size_t>(s.GetLength()));
}

TEST(SParseURL, SplitsKnownSchemes)
{
    struct Case {
        const char* url;
        bool allowOther;
        int result;
        int protocol;
        const char* host;
        int port;
        const char* path;
    };
    // Protocols come back as 1 http, 2 https, 3 ftp, 4 file and -1 for an allowed other scheme.
    // Scheme case and outer blanks are ignored and text up to the last '@' is dropped. Missing
    // ports default to 80, 443 or 21, to 0 for other schemes and file; a non-numeric port gives 0
    // and out-of-range ports clamp to INT_MAX or INT_MIN. For file URLs slashes become
    // backslashes, and with no host the whole path becomes the host.
    const Case cases[] = {
        {"  HTTP://user:pw@Host7:8080/A/b?x=1 ", false, 1, 1, "Host7", 8080, "/A/b?x=1"},
        {"https://gw.example", false, 1, 2, "gw.example", 443, "/"},
        {"ftp://files/pub", false, 1, 3, "files", 21, "/pub"},
        {"http://[fe80::1]:8443/x", false, 1, 1, "[fe80::1]", 8443, "/x"},
        {"http://[fe80::1]/", false, 1, 1, "[fe80::1]", 80, "/"},
        {"http://fe80::1/", false, 1, 1, "fe80:", 1, "/"},  // unbracketed: split at the last ":"
        {"http://host:abc/", false, 1, 1, "host", 0, "/"},
        {"http://host:/", false, 1, 1, "host", 80, "/"},
        // Out of range stays out of range (2^32 + 80 must not wrap to 80).
        {"http://host:4294967376/", false, 1, 1, "host", INT_MAX, "/"},
        {"http://host:-99999999999/", false, 1, 1, "host", INT_MIN, "/"},
        {"http://a@b@ host /p@q", false, 1, 1, "host", 80, "/p@q"},
        {"file:///etc/hosts", false, 1, 4, "\\etc\\hosts", 0, ""},
        {"file://server/share/x", false, 1, 4, "server", 0, "\\share\\x"},
        {"gopher://h:70/x", true, 1, -1, "h", 70, "/x"},
        {"gopher://h/x", true, 1, -1, "h", 0, "/x"},
    };
    for (const Case& c : cases) {
        // Outputs start as 99 and "unset" so each case proves every output is written.
        int protocol = 99;
        int port = 99;
        CString host("unset");
        CString path("unset");
        EXPECT_EQ(SParseURL(c.url, &protocol, &host, &path, &port, c.allowOther), c.result) << c.url;
        EXPECT_EQ(protocol, c.protocol) << c.url;
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_STREQ(path, c.path) << c.url;
    }
}

TEST(SParseURL, RefusedSchemesTouchNothing)
{
    const char* const refused[][2] = {
        {"gopher://h/x", "other schemes not allowed"},
        {"://h/x", "separator at the start"},
        {"no scheme at all", "no separator"},
        {"", "empty"},
    };
    for (const auto& r : refused) {
        int protocol = 99;
        int port = 99;
        CString host("unset");
        CString path("unset");
        // The flag is true for all but the first URL, so the other three are refused whatever it
        // says.
        EXPECT_EQ(SParseURL(r[0], &protocol, &host, &path, &port, std::strcmp(r[1], "other schemes not allowed") != 0), 0)
            << r[1];
        EXPECT_EQ(protocol, 99) << r[1];
        EXPECT_EQ(port, 99) << r[1];
        EXPECT_STREQ(host, "unset") << r[1];
        EXPECT_STREQ(path, "unset") << r[1];
    }
}

TEST(StringHelpers, SplitAtNameValueAndPath)
{
    struct SplitCase {
        const char* text;
        char separator;
        char keep;
        char useLast;
        int result;
        const char* head;
        const char* tail;
    };
    // A missing separator returns -1, with the trimmed text in head and an empty tail; keep set to
    // 1 leaves the blanks around both parts, and useLast splits at the last separator instead of
    // the first.
    const SplitCase splits[] = {
        {" a : b ", ':', 0, 0, 3, "a", "b"},
        {" a : b ", ':', 1, 0, 3, " a ", " b "},
        {"a:b:c", ':', 0, 1, 3, "a:b", "c"},
        {"a:b:c", ':', 0, 0, 1, "a", "b:c"},
        {" none ", ':', 0, 0, -1, "none", ""},
        {"", ':', 0, 0, -1, "", ""},
    };
    for (const SplitCase& c : splits) {
        CString head("x");
        CString tail("y");
        EXPECT_EQ(SSplitAt(c.text, &head, &tail, c.separator, c.keep, c.useLast), c.result) << c.text;
        EXPECT_STREQ(head, c.head) << c.text;
        EXPECT_STREQ(tail, c.tail) << c.text;
    }
    // head may be the string whose characters are split.
    CString same("k = v");
    CString tail;
    EXPECT_EQ(SSplitAt(same, &same, &tail, '=', 0, 0), 2);
    EXPECT_STREQ(same, "k");
    EXPECT_STREQ(tail, "v");

    CString name("n0");
    CString value("v0");
    // Only the first '=' separates, so the value keeps "a=b"; blanks around both parts are
    // trimmed.
    EXPECT_EQ(SParseNameValue(" key = a=b ", &name, &value), 1);
    EXPECT_STREQ(name, "key");
    EXPECT_STREQ(value, "a=b");
    for (const char* refused : {"novalue", "=v"}) {
        name = "n0";
        value = "v0";
        // A text with no '=' or an empty name returns 0 and leaves both outputs unchanged.
        EXPECT_EQ(SParseNameValue(refused, &name, &value), 0) << refused;
        EXPECT_STREQ(name, "n0") << refused;
        EXPECT_STREQ(value, "v0") << refused;
    }

    // '/' and '\\' both separate; the folder keeps its last separator, a backslash there being
    // written as '/', while a path ending in "." or ".." is all folder.
    const char* const paths[][3] = {
        {"/usr/lib/x.so", "/usr/lib/", "x.so"},
        {"x.so", "", "x.so"},
        {"/tmp/..", "/tmp/..", ""},
        {"a/.", "a/.", ""},
        {"C:\\dir\\f.txt", "C:\\dir/", "f.txt"},
        {"/a\\b/c", "/a\\b/", "c"},
        {"/", "/", ""},
    };
    for (const auto& p : paths) {
        CString folder("x");
        CString file("y");
        EXPECT_EQ(SSplitPath(p[0], &folder, &file), 1);
        EXPECT_STREQ(folder, p[1]) << p[0];
        EXPECT_STREQ(file, p[2]) << p[0];
    }
}

TEST(StringHelpers, Stripping)
{
    struct Case {
        CString got;
        const char* expected;
    };
    // The count caps how many characters go from each end ("//a//" with 1 gives "/a/"), and either
    // end may lack its character ("x]" gives "x"). SAddTrailingSlash adds '/' unless the text
    // already ends in '/' or '\\'; empty text gets "/".
    const Case cases[] = {
        {SStripChars("\"quoted\"", '"'), "quoted"},
        {SStripChars("[x]", '[', ']'), "x"},
        {SStripChars("x]", '[', ']'), "x"},
        {SStripChars("\"", '"'), ""},
        {SStripChars("//a//", '/', '\0', 5), "a"},
        {SStripChars("//a//", '/', '\0', 1), "/a/"},
        {SStripLeading("000123", '0', 2), "0123"},
        {SStripTrailing("abccc", 'c', 10), "ab"},
        {SStripTrailing("ccc", 'c', 3), ""},
        {SStripLeading("abc", 'x', 3), "abc"},
        {SAddTrailingSlash("dir"), "dir/"},
        {SAddTrailingSlash("dir\\"), "dir\\"},
        {SAddTrailingSlash(""), "/"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.got, c.expected);
    EXPECT_TRUE(SEndsWithSlash("a/"));
    EXPECT_TRUE(SEndsWithSlash("a\\"));
    EXPECT_FALSE(SEndsWithSlash("a"));
    EXPECT_FALSE(SEndsWithSlash(""));
}

TEST(StringHelpers, Encodings)
{
    struct Case {
        CString got;
        std::string expected;
        const char* what;
    };
    CString appended("pre:");
    // URLEncode escapes blanks, '/' and non-ASCII bytes in upper-case hex and keeps inner NULs as
    // %00; SPercentEncodeAll escapes every byte. SHexEncode writes upper case, SHexDump lower
    // case, with flag 1 adding a blank after each byte. Base64 pads to a multiple of four with
    // '='.
    const Case cases[] = {
        {URLEncode(CString("a b/\xc3\xa9")), "a%20b%2F%C3%A9", "URL encoding"},
        {URLEncode(CString("a\0b", 3)), "a%00b", "URL encoding keeps inner NULs"},
        {SPercentEncodeAll("a/"), "%61%2F", "percent everything"},
        {SHexEncode("\x01\xff"), "01FF", "hex"},
        {Base64EncodeText("Man"), "TWFu", "base64 of three bytes"},
        {Base64EncodeText("Ma"), "TWE=", "base64 of two bytes"},
        {Base64EncodeText("M"), "TQ==", "base64 of one byte"},
        {Base64EncodeText(nullptr), "", "base64 of null"},
        {SHexDump("\x00\xab\x10", 3, 0), "00ab10", "dump"},
        {SHexDump("\x00\xab\x10", 3, 1), "00 ab 10 ", "dump with blanks"},
        {SHexDump("abc", 0, 2), "", "dump of nothing"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(c.got), c.expected) << c.what;

    // Base64Encode appends to the given string and returns the number of characters added; zero
    // length appends nothing.
    EXPECT_EQ(Base64Encode("\xfb\xff", 2, &appended), 4);
    EXPECT_STREQ(appended, "pre:+/8=");
    EXPECT_EQ(Base64Encode("x", 0, &appended), 0);
    EXPECT_STREQ(appended, "pre:+/8=");
}

TEST(StringHelpers, HexDumpLines)
{
    const char bytes[] = "0123456789abcdef\x01" "ABC";
    // Each line holds 16 bytes: hex in two groups of eight, then the bytes as text with
    // non-printables as '.', 73 characters with the newline. The last line pads the missing bytes
    // with blanks so its text column lines up.
    const std::string dump = Text(SHexDump(bytes, 20, HEXDUMP_LINES));
    const size_t firstBreak = dump.find('\n');
    ASSERT_NE(firstBreak, std::string::npos);
    EXPECT_EQ(firstBreak + 1, 73u);
    EXPECT_EQ(dump.substr(0, firstBreak),
              "30 31 32 33 34 35 36 37   38 39 61 62 63 64 65 66     01234567 89abcdef ");
    EXPECT_EQ(dump.substr(firstBreak + 1),
              "01 41 42 43" + std::string(41, ' ') + "  .ABC\n");
    // Lines flag ignores the blank flag.
    EXPECT_EQ(Text(SHexDump(bytes, 20, HEXDUMP_LINES | HEXDUMP_SPACED)), dump);
}

TEST(StringHelpers, HexDigitsToBytes)
{
    // A hex digit returns 1 and writes its value; anything else returns 0 and leaves the output
    // alone.
    unsigned char value = 77;
    EXPECT_EQ(SHexDigitValue('f', &value), 1);
    EXPECT_EQ(value, 15);
    EXPECT_EQ(SHexDigitValue('G', &value), 0);
    EXPECT_EQ(value, 15);

    struct Case {
        const char* hex;
        unsigned size;
        bool reversed;
        int result;
        std::vector<unsigned char> bytes;
    };
    // size is the room in bytes, two digits per byte and a last odd digit ignored. Input needing
    // more room returns -1 and writes nothing; a bad digit returns -2 after the bytes already
    // converted ("01zz" leaves 0x01). Reversed writes the bytes last to first; unwritten bytes
    // keep the 0xEE fill.
    const Case cases[] = {
        {"0aFF", 2, false, 0, {0x0A, 0xFF, 0xEE}},
        {"0aFF", 2, true, 0, {0xFF, 0x0A, 0xEE}},
        {"0aFF1", 2, false, 0, {0x0A, 0xFF, 0xEE}},  // a last odd digit is ignored
        {"0aFF", 1, false, -1, {0xEE, 0xEE, 0xEE}},
        {"0g", 2, false, -2, {0xEE, 0xEE, 0xEE}},
        {"01zz", 3, false, -2, {0x01, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        unsigned char buffer[3] = {0xEE, 0xEE, 0xEE};
        const int result = c.reversed ? SHexToBytesReversed(c.hex, reinterpret_cast<char*>(buffer), c.size)
                                      : SHexToBytes(c.hex, reinterpret_cast<char*>(buffer), c.size);
        EXPECT_EQ(result, c.result) << c.hex;
        EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 3), c.bytes) << c.hex;
    }
}

TEST(StringHelpers, ValuesAsText)
{
    struct Case {
        CString got;
        const char* expected;
    };
    const char* nullText = nullptr;
    const std::string standard("std");
    // Integers print in decimal at full width, a null pointer as 0x with 16 zeros, char as itself
    // ('\0' gives empty), bool as "true" or "false", floating point with six decimals. toString of
    // text with a count keeps at most that many characters, 0 meaning all; null text gives the
    // fallback, or empty when none is given.
    const Case cases[] = {
        {toString(4294967296UL), "4294967296"},
        {toString(-5000000001L), "-5000000001"},
        {toString(static_cast<const void*>(nullptr)), "0x0000000000000000"},
        {toString(static_cast<unsigned char>(200)), "200"},
        {toString(static_cast<unsigned short>(65535)), "65535"},
        {toString(static_cast<short>(-5)), "-5"},
        {toString(-7), "-7"},
        {toString(4000000000U), "4000000000"},
        {toString('x'), "x"},
        {toString('\0'), ""},
        {toString(true), "true"},
        {toString(false), "false"},
        {toString(1.5), "1.500000"},
        {toString(0.25f), "0.250000"},
        {toString(18446744073709551615ULL), "18446744073709551615"},
        {toString(-9223372036854775807LL - 1), "-9223372036854775808"},
        {toHexString(255UL), "0xff"},
        {toString("abc", 2), "ab"},
        {toString("abc", 10), "abc"},
        {toString("abc", 0), "abc"},
        {toString(nullText, 3, "none"), "none"},
        {toString(nullText, 3, nullptr), ""},
        {toString(nullText), ""},
        {toString(nullptr, "abc", 1, ""), "a"},
        {toStringMax("abcdef", 3), "abc"},
        {toStringMax("ab", 3), "ab"},
        {toString(standard), "std"},
        {DWORDtoStrIP(0x0100A8C0UL), "192.168.0.1"},
        {SFormat("%s-%d", "a", 5), "a-5"},
        {SReplace(CString("a.b.c"), '.', '/'), "a/b/c"},
        {SReplace(CString("a.b.c"), ".", "::"), "a::b::c"},
        {SRemoveLineBreaks("a\r\nb\nc\r"), "abc"},
        {SGetErrnoText(ENOENT), "No such file or directory"},
        {SGetPlatform(), "Linux"},
        {SGetCPUType(), "x64"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.got, c.expected);

    const int dummy = 0;
    EXPECT_EQ(Text(toString(static_cast<const void*>(&dummy))).substr(0, 2), "0x");
    const CString shared("s");
    // toString of a CString hands back the same buffer, not a copy.
    EXPECT_EQ(static_cast<const char*>(toString(shared)), static_cast<const char*>(shared));
    CString number("n=");
    // SAppendInt and SAppendUInt return the string they appended to, so calls chain.
    EXPECT_STREQ(SAppendUInt(SAppendInt(number, -3), 4000000000U), "n=-34000000000");
    // A std::string with an inner NUL keeps all three bytes.
    EXPECT_EQ(Text(toString(std::string("a\0b", 3))), std::string("a\0b", 3));
}

TEST(StringHelpers, CompareAndCase)
{
    // Comparison folds only ASCII letters and otherwise returns the difference of the first
    // differing bytes, so "[" against "{" gives '[' - '{'; a shorter prefix compares less.
    EXPECT_LT(_tcsicmp("ABC", "abd"), 0);
    EXPECT_EQ(_tcsicmp("HeLLo", "hello"), 0);
    EXPECT_GT(_tcsicmp("abc", "ab"), 0);
    EXPECT_LT(_tcsicmp("ab", "abc"), 0);
    EXPECT_NE(_tcsicmp("\xc3\x89", "\xc3\xa9"), 0);  // only ASCII letters fold
    EXPECT_EQ(_tcsicmp("[", "{"), '[' - '{');

    char lower[] = "MiXeD 1";
    // Only letters change; digits and blanks stay.
    EXPECT_STREQ(SStrLower(lower), "mixed 1");
    char upper[] = "MiXeD 1";
    EXPECT_STREQ(SStrUpper(upper), "MIXED 1");
}

TEST(StringHelpers, ReplaceWide)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* find;
        const wchar_t* replacement;
        int result;
        const wchar_t* expected;
    };
    // Each occurrence is replaced left to right in the caller's buffer; replacing "a" by "a" ends
    // after one pass, and an empty search text leaves the text alone and returns 0.
    const Case cases[] = {
        {L"a--b--c", L"--", L"+", 0, L"a+b+c"},
        {L"aaa", L"a", L"a", 0, L"aaa"},
        {L"abab", L"ab", L"", 0, L""},
        {L"ab", L"a", L"xyz", -1, L"ab"},  // longer than the text: left unchanged
        {L"abc", L"", L"x", 0, L"abc"},
    };
    for (const Case& c : cases) {
        std::wstring buffer(c.text);
        // The result is compared up to its first NUL, since replacing can shorten the text inside
        // the same buffer.
        EXPECT_EQ(SReplaceWide(&buffer[0], c.find, c.replacement), c.result);
        EXPECT_EQ(std::wstring(buffer.c_str()), std::wstring(c.expected));
    }
}

TEST(StringHelpers, WipesSecrets)
{
    CString secret("password");
    CString holder(secret);
    // The wipe zeroes the whole allocated block, empties the string and returns 1; the copy made
    // before it still reads "password", so only this holder's data is wiped.
    EXPECT_EQ(SZeroString(secret), 1);
    EXPECT_EQ(secret.GetLength(), 0);
    EXPECT_STREQ(holder, "password");  // another holder keeps its text
    const char* block = secret;
    for (int i = 0; i < secret.GetData()->nAllocLength; ++i)
        EXPECT_EQ(block[i], '\0');

    // What an earlier, longer text left in the room is wiped too.
    CString reused;
    strcpy(reused.GetBuffer(16), "long old secret");
    reused.ReleaseBuffer(3);
    SZeroString(reused);
    // The 16 bytes read here reach past the length 3 that ReleaseBuffer set.
    EXPECT_EQ(std::string(static_cast<const char*>(reused), 16), std::string(16, '\0'));

    CString released("cookie");
    // After SZeroStringAndRelease the string holds the shared empty data afxDataNil, and wiping an
    // empty string leaves it there.
    SZeroStringAndRelease(released);
    EXPECT_EQ(released.GetData(), afxDataNil);
    CString empty;
    SZeroString(empty);
    EXPECT_EQ(empty.GetData(), afxDataNil);

    char text[] = "abc";
    // For a char array every byte before the terminator is zeroed.
    SZeroString(text);
    EXPECT_EQ(std::string(text, 3), std::string(3, '\0'));
    unsigned char raw[4] = {1, 2, 3, 4};
    // SZeroMemory clears only the given count of bytes and returns 1.
    EXPECT_EQ(SZeroMemory(raw, 3), 1);
    EXPECT_EQ(raw[2], 0);
    EXPECT_EQ(raw[3], 4);
}

TEST(StringHelpers, UserAgent)
{
    EXPECT_STREQ(SGetUserAgent(),
                 "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.1; Trident/6.0; Trelk Corp Client)");
}

}  // namespace
