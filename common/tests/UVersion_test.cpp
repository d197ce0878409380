/*
 * Checks how UVersion parses dotted version text into unsigned short elements, covering accepted
 * spellings, refused texts with their exact errors, and numeric comparison with isOlder. Each
 * parse case starts from the sentinel vector kUntouched, so a refused text can be shown to leave
 * the caller's vector unchanged. parseComponents is the throwing form, checked for its UException
 * code and its escaped message.
 */
#include "UVersion.h"
#include "UException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// {7, 7} is not the result of any accepted case, so any write to the vector shows.
const std::vector<unsigned short> kUntouched = {7, 7};
} // namespace

TEST(UVersion, AcceptedTexts)
{
    const struct
    {
        const char* text;
        unsigned long count;
        std::vector<unsigned short> elements;
    } cases[] = {
        {"1.2.3.4", 4, {1, 2, 3, 4}},
        {"1,2,3,4", 4, {1, 2, 3, 4}},
        {"1.2,3.4", 4, {1, 2, 3, 4}},
        {"01.002.3.4", 4, {1, 2, 3, 4}},
        {"1..2.3.4", 4, {1, 2, 3, 4}},
        {".1.2.3.4.", 4, {1, 2, 3, 4}},
        {"65535.0.0.0", 4, {65535, 0, 0, 0}},
        {"4.3.1200.0", 4, {4, 3, 1200, 0}},
        {"5.15.8", 3, {5, 15, 8}},
        {"7", 1, {7}},
        {"00000000000000000000001", 1, {1}},   // 23 characters
        {"1.2.3.4.5.6.7.8.9.0.1.2", 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2}},
    };
    for (const auto& c : cases)
    {
        std::vector<unsigned short> elements = kUntouched;
        CString error;
        // Dots and commas both separate, empty fields around separators are skipped, and leading
        // zeros are dropped; count is the number of elements required.
        EXPECT_TRUE(UVersion::parse(c.text, elements, error, c.count)) << c.text << ": " << (const char*)error;
        EXPECT_EQ(c.elements, elements) << c.text;
        EXPECT_TRUE(UVersion::isValid(c.text, c.count)) << c.text;
    }
}

TEST(UVersion, RefusedTextsKeepTheCallersVector)
{
    const struct
    {
        std::string text;
        unsigned long count;
        const char* error;
    } cases[] = {
        {"1.2.3.4", 0, "0 length strings are not allowed"},
        {"", 0, "0 length strings are not allowed"},
        {"1.2.3", 4, "wrong number of elements"},
        {"1.2.3.4.5", 4, "wrong number of elements"},
        {"...", 1, "wrong number of elements"},
        {"1.2.3.65536", 4, "element #3 is invalid"},
        {"99999.1.2.3", 4, "element #0 is invalid"},
        {"1.2.3.99999999999999999", 4, "element #3 is invalid"},
        {"1.2.3.4a", 4, "invalid characters"},
        {"1.2 .3.4", 4, "invalid characters"},
        {"-1.2.3.4", 4, "invalid characters"},
        {"", 4, "invalid characters"},
        {std::string("1.2\0.3", 6), 3, "invalid characters"},
        {"1.2.3.4.5.6.7.8.9.10.1.2", 12, "input value is too long"},   // 24 characters
        {"000000000000000000000001", 1, "input value is too long"},
    };
    // Count 0 is refused for any text, an element above 65535 is named by its index from 0, an
    // empty text with count 4 is refused for invalid characters, and 24 characters is too long
    // although 23 pass.
    for (const auto& c : cases)
    {
        // The text is built with an explicit length, so the NUL inside "1.2\0.3" reaches parse and
        // is refused instead of ending the text early.
        const CString text(c.text.data(), int(c.text.size()));
        std::vector<unsigned short> elements = kUntouched;
        CString error;
        EXPECT_FALSE(UVersion::parse(text, elements, error, c.count)) << c.text;
        EXPECT_STREQ(c.error, error) << c.text;
        EXPECT_EQ(kUntouched, elements) << c.text;
        EXPECT_FALSE(UVersion::isValid(text, c.count)) << c.text;
    }
}

TEST(UVersion, ComponentsCompareAsNumbers)
{
    EXPECT_EQ(UVersion::parseComponents("5.5.1", 3), (std::vector<unsigned short>{5, 5, 1}));
    EXPECT_EQ(UVersion::parseComponents("1,2,3,4", 4), (std::vector<unsigned short>{1, 2, 3, 4}));
    const struct
    {
        const char* a;
        const char* b;
        unsigned long count;
        bool older;
    } cases[] = {
        {"5.5.1", "5.10.0", 3, true},     // 10 is above 5 as a number
        {"5.10.0", "5.5.1", 3, false},
        {"1.2.3.9", "1.2.3.10", 4, true},
        {"1.2.3.4", "1.2.3.4", 4, false}, // equal is not older
        {"2.0.0.0", "1.9.9.9", 4, false},
    };
    // isOlder compares element by element as numbers: 5.5.1 against 5.10.0 is settled at the
    // second element, 5 < 10.
    for (const auto& c : cases)
        EXPECT_EQ(UVersion::isOlder(UVersion::parseComponents(c.a, c.count), UVersion::parseComponents(c.b, c.count)),
                  c.older)
            << c.a << " < " << c.b;
    // A wrong element count makes parseComponents throw with code -1 and the parse error added to
    // the message.
    try {
        UVersion::parseComponents("1.2.3", 4);
        ADD_FAILURE() << "no exception";
    } catch (const UException& e) {
        EXPECT_EQ(e.getCode(), -1);
        EXPECT_STREQ(e.getMessage(), "EXCEPTION - input data is not valid, 1.2.3, wrong number of elements");
    }
    // The text may come from outside: it reaches the log escaped.
    try {
        UVersion::parseComponents("1.2\n3", 2);
        ADD_FAILURE() << "no exception";
    } catch (const UException& e) {
        const std::string message = e.getMessage();
        // rfind with position 0 returns 0 only when the message starts with the prefix, and the
        // newline appears there as \x0A.
        EXPECT_EQ(message.rfind("EXCEPTION - input data is not valid, 1.2\\x0A3, ", 0), 0u) << message;
    }
}
