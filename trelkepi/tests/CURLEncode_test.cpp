/*
 * Tests the URL percent-encoding in CURLEncode. Tables of input and expected output pairs run
 * through Encode and Decode on one instance. The tests also check DecodeHexPair on its own, and
 * check URLEncode/URLDecode, which return heap copies that the caller must free.
 */
#include "trelk/CURLEncode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Builds the string with an explicit length so embedded zero bytes, as in the "a\0b" rows, survive
// the comparison instead of ending it early.
std::string Text(const CString& s) { return std::string(static_cast<const char*>(s), s.GetLength()); }

TEST(CURLEncode, EncodesUnsafeBytesAsLowerCaseEscapes)
{
    const CURLEncode encoder;
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {
        {"a b&c=d", "a%20b%26c%3dd"},
        {"AZaz09'()*-._", "AZaz09'()*-._"},
        {"~{|}", "%7e%7b%7c%7d"},
        {"\"<>%\\^[]`+$,@:;/!#?=&", "%22%3c%3e%25%5c%5e%5b%5d%60%2b%24%2c%40%3a%3b%2f%21%23%3f%3d%26"},
        {"\n\x7f\xe9", "%0a%7f%e9"},
        {std::string("a\0b", 3), "a%00b"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(encoder.Encode(CString(c.in.data(), static_cast<int>(c.in.size())))), c.out) << c.in;
    // The count equals the 21 punctuation bytes in the fourth row, each of which is expected as an
    // escape.
    EXPECT_EQ(CURLEncode::s_unsafeChars.GetLength(), 21);
}

TEST(CURLEncode, DecodesEscapesAndKeepsMalformedOnes)
{
    const CURLEncode decoder;
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"a%20b%26c%3dd", "a b&c=d"},
        {"%41", "A"},
        {"%4a%4A", "JJ"},
        {"no escapes", "no escapes"},
        {"100%", "100%"},
        {"ab%4", "ab%4"},
        {"%zz%4g%", "%zz%4g%"},
        {"%%41", "%A"},
        {"a%00b", std::string("a\0b", 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(decoder.Decode(CString(c.in))), c.out) << c.in;
    EXPECT_EQ(decoder.DecodeHexPair("fF"), 255);
    EXPECT_EQ(decoder.DecodeHexPair("g0"), -1);
    EXPECT_EQ(decoder.DecodeHexPair("1"), -1);
}

TEST(CURLEncode, CTextEntryPointsReturnAllocatedCopies)
{
    char* encoded = URLEncode("x y");
    ASSERT_NE(encoded, nullptr);
    EXPECT_STREQ(encoded, "x%20y");
    char* decoded = URLDecode(encoded);
    EXPECT_STREQ(decoded, "x y");
    free(encoded);
    free(decoded);
    // A null input gives null back rather than an allocation, so there is nothing to free.
    EXPECT_EQ(URLEncode(nullptr), nullptr);
}

}  // namespace
