// The positional formatter: placeholder rules, escaping, append mode, argument types, copies.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UFormatter.h"

namespace {

// Applies each value with one arg() call in order, as a caller would chain them, and returns the
// final text.
std::string Format(const char* pattern, const std::vector<const char*>& values)
{
    UFormatter formatter(pattern);
    for (const char* value : values)
        formatter.arg(value);
    return formatter.str();
}

TEST(UFormatter, PlaceholderRules)
{
    struct Case {
        const char* pattern;
        std::vector<const char*> values;
        const char* expected;
    };
    const char* nullText = nullptr;
    // Each arg() fills every copy of the lowest-numbered placeholder still left, so %9 %5 with n
    // then f gives f n. A placeholder is % plus one digit, so %10 is %1 followed by 0. %% becomes
    // a single %, a lone % or a % before a non-digit stays, and a placeholder with no value stays
    // as written. Inserted values are never scanned again, so a value of %2 or a%%b comes out
    // unchanged, and a null value or null pattern counts as empty.
    const Case cases[] = {
        {"a %1 b %1", {"x"}, "a x b x"},
        {"%2 then %1", {"A", "B"}, "B then A"},
        {"%10", {"x"}, "x0"},
        {"%0 %1", {"a", "b"}, "a b"},
        {"100%% of %1", {"x"}, "100% of x"},
        {"%%1", {"x"}, "%1"},
        {"%%%1", {"x"}, "%x"},
        {"%%%%", {}, "%%"},
        {"%%%", {}, "%%"},
        {"%a %1", {"x"}, "%a x"},
        {"50%", {"x"}, "50%"},
        {"%", {"x"}, "%"},
        {"%1 %2", {"%2", "y"}, "%2 y"},
        {"%1", {"a%%b"}, "a%%b"},
        {"%1", {"50%"}, "50%"},
        {"%1 %2", {"x"}, "x %2"},
        {"%1%1%2", {"", "z"}, "z"},
        {"%9 %5", {"n", "f"}, "f n"},
        {"%1", {nullText}, ""},
        {nullText, {"x"}, ""},
        {"a%%b", {}, "a%b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Format(c.pattern, c.values), c.expected) << (c.pattern ? c.pattern : "(null)");
}

TEST(UFormatter, FormatMessageAppendsLeftoverValues)
{
    const char* nullText = nullptr;
    // formatMessage fills placeholders as arg() does, but a value left over once no placeholder
    // remains is appended after a comma and a space, which is why an empty pattern with a gives ,
    // a.
    EXPECT_STREQ(formatMessage("Could not set file permissions", "denied").str(),
                 "Could not set file permissions, denied");
    EXPECT_STREQ(formatMessage("", "a").str(), ", a");
    EXPECT_STREQ(formatMessage("%1", "x", "y").str(), "x, y");
    EXPECT_STREQ(formatMessage("%1, %2", "Label:", 5).str(), "Label:, 5");
    EXPECT_STREQ(formatMessage("%1, %2", "Label:", nullText).str(), "Label:, ");
    EXPECT_STREQ(formatMessage("%1, %2", "Ignoring loopback device:", CString("lo")).str(),
                 "Ignoring loopback device:, lo");
    EXPECT_STREQ(formatMessage("Failed to update:", CString("pkg"), "100% broken").str(),
                 "Failed to update:, pkg, 100% broken");
    EXPECT_STREQ(formatMessage("%1, %2, %3, %4, %5\n", 2, "/src", 216, "f", "Failed (50%)").str(),
                 "2, /src, 216, f, Failed (50%)\n");
    EXPECT_STREQ(formatMessage("%1, %2, %3, %4, %5\n", 1, "", 7U, "g", CString("e")).str(),
                 "1, , 7, g, e\n");
    EXPECT_STREQ(formatMessage("Required MRU value is %1 which less than minumum (%2) for %3 transport. "
                               "Dropping value to MAX(ServerMRU=%4, ClientMRU=%5) since tunnel will "
                               "have fragmentation anyway",
                               static_cast<short>(1400), static_cast<short>(576), "TLS",
                               static_cast<short>(1500), static_cast<short>(1300))
                     .str(),
                 "Required MRU value is 1400 which less than minumum (576) for TLS transport. "
                 "Dropping value to MAX(ServerMRU=1500, ClientMRU=1300) since tunnel will have "
                 "fragmentation anyway");

    // Values written in place or borrowed, and patterns past the placeholders kept from the
    // first scan: the same text as one arg() per value.
    struct Case {
        std::string got;
        std::string expected;
    };
    // Builds a pattern of forty placeholders alternating %1 and %2, with a-b-a-b... as the
    // expected text; the second use adds a %3 after all of them.
    std::string manyPattern, manyExpected;
    for (int i = 0; i < 40; ++i) {
        manyPattern += i % 2 ? "%2-" : "%1-";
        manyExpected += i % 2 ? "b-" : "a-";
    }
    char modifiable[] = "mod";
    // Example: in %3 %1 %7 the values a, b and c fill %1, %3 and %7 in turn, giving b a c, and d
    // finds no placeholder left, so it follows as , d.
    const Case cases[] = {
        {formatMessage("%1 %2 %3", -2147483647 - 1, 4294967295U, -9223372036854775807LL - 1).str(),
         "-2147483648 4294967295 -9223372036854775808"},
        {formatMessage("%1 %2 %3", 18446744073709551615ULL, -1L, 0UL).str(), "18446744073709551615 -1 0"},
        {formatMessage("%1|%2|%3", true, false, modifiable).str(), "true|false|mod"},
        {formatMessage("%1 %2", static_cast<short>(-3), 'c').str(), "-3 c"},
        {formatMessage("%3 %1 %7", "a", "b", "c", "d").str(), "b a c, d"},
        {formatMessage("%9 and %2 %2", "x").str(), "%9 and x x"},
        {formatMessage("%%1 %1%% %%%2", "50%", "%%").str(), "%1 50%% %%%"},
        {formatMessage("%1", UFormatter("%1% done")).str(), "%1% done"},
        {formatMessage(manyPattern.c_str(), "a", "b").str(), manyExpected},
        {formatMessage((manyPattern + "%3").c_str(), "a", "b", "c").str(), manyExpected + "c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);

    // The returned copy has append mode off.
    UFormatter result = formatMessage("%1", "x");
    // No placeholder is left and append mode is off, so this value is dropped.
    result.arg("dropped");
    EXPECT_STREQ(result.str(), "x");
}

TEST(UFormatter, ArgumentTypes)
{
    struct Case {
        UFormatter formatter;
        const char* expected;
    };
    char modifiable[] = "mod";
    const int* nullPointer = nullptr;
    UFormatter inner("50%% done %1");
    inner.arg("now");
    // Booleans print as true and false, a null pointer as 0x with sixteen zero digits, and argHex
    // as lowercase hex after 0x; a formatter passed as a value contributes its finished text, with
    // %% already reduced to %.
    Case cases[] = {
        {UFormatter("%1").arg(true), "true"},
        {UFormatter("%1").arg(false), "false"},
        {UFormatter("%1").arg(nullPointer), "0x0000000000000000"},
        {UFormatter("%1").arg(static_cast<unsigned char>(200)), "200"},
        {UFormatter("%1").arg(static_cast<short>(-5)), "-5"},
        {UFormatter("%1").arg(static_cast<unsigned short>(65535)), "65535"},
        {UFormatter("%1").arg(-2147483647 - 1), "-2147483648"},
        {UFormatter("%1").arg(4294967295U), "4294967295"},
        {UFormatter("%1").arg(4294967296UL), "4294967296"},
        {UFormatter("%1").arg(-2147483649L), "-2147483649"},
        {UFormatter("%1").argHex(255), "0xff"},
        {UFormatter("%1").arg(modifiable), "mod"},
        {UFormatter("%1").arg(CString("cs")), "cs"},
        {UFormatter("[%1]").arg(inner), "[50% done now]"},
        {UFormatter(CString("%1-%2")).arg(1).arg(2), "1-2"},
    };
    for (Case& c : cases)
        EXPECT_STREQ(c.formatter.str(), c.expected);
}

TEST(UFormatter, CopyAndAssignment)
{
    UFormatter original("%1 and %2");
    original.arg("a");
    EXPECT_STREQ(original.str(), "a and %2");

    // The copy carries the pattern and the values already applied, then takes further values on
    // its own without touching the original.
    UFormatter copy(original);
    EXPECT_STREQ(copy.str(), "a and %2");
    copy.arg("b");
    EXPECT_STREQ(copy.str(), "a and b");
    EXPECT_STREQ(original.str(), "a and %2");

    // Equal final texts: the target keeps its own pattern, although the patterns differ.
    UFormatter escaped("%%1");
    UFormatter placeholder("%1");
    escaped = placeholder;
    escaped.arg("x");
    EXPECT_STREQ(escaped.str(), "%1");
    UFormatter target("%1");
    UFormatter source("other %1");
    // Here the final texts differ, %1 against other %1, so the source's pattern is taken and the
    // next arg fills it.
    target = source;
    target.arg("v");
    EXPECT_STREQ(target.str(), "other v");

    // Assignment keeps the target's append mode.
    UFormatter appending("x");
    appending.setAppend(true);
    appending = UFormatter("y");
    appending.arg("z");
    EXPECT_STREQ(appending.str(), "y, z");

    UFormatter self("s %1");
    const UFormatter& same = self;
    // After self-assignment the pattern must still be usable, so s %1 still takes a value.
    self = same;
    EXPECT_STREQ(self.arg(1).str(), "s 1");
}

TEST(UFormatter, LowestPlaceholderAndReplacement)
{
    struct Case {
        const char* pattern;
        int lowest;
        int count;
    };
    const Case cases[] = {
        {"", -1, 0},         {"no placeholder", -1, 0}, {"%3 %1 %1 %2", 1, 2}, {"%%1 %2", 2, 1},
        {"%", -1, 0},        {"%1%", 1, 1},             {"%0%0%0", 0, 3},      {"%%%%5", -1, 0},
    };
    for (const Case& c : cases) {
        // Returns the lowest placeholder digit, or -1 when there is none, together with how often
        // it occurs: %3 %1 %1 %2 gives 1 twice. Escaped %% pairs are skipped, so %%1 %2 gives 2
        // once and %%%%5 has none.
        const std::pair<int, int> found = UFormatter::findLowestPlaceholder(CString(c.pattern));
        EXPECT_EQ(found.first, c.lowest) << c.pattern;
        EXPECT_EQ(found.second, c.count) << c.pattern;
    }
    // Replaces every unescaped copy of the given number and leaves %% pairs as they are, so %%1
    // stays; no %% is reduced to % here.
    EXPECT_STREQ(UFormatter::replacePlaceholder(CString("%1%%1 %2 %1"), 1, CString("v")), "v%%1 %2 v");
    // Inner NUL bytes of a value are carried along.
    const CString replaced = UFormatter::replacePlaceholder(CString("<%1>"), 1, CString("a\0b", 3));
    EXPECT_EQ(std::string(static_cast<const char*>(replaced), replaced.GetLength()), std::string("<a\0b>", 5));
}

}  // namespace
