// Outside values in log lines: control bytes escaped, length capped.

#include "ULogEscape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Control bytes such as newline, tab, zero, escape and 0x7F become \x with two uppercase hex
// digits, so a value cannot start a new line. UTF-8 and backslashes pass unchanged, and a null
// pointer gives "".
TEST(LogEscape, ControlBytesCannotForgeALine)
{
    const struct {
        std::string value;
        std::string logged;
    } cases[] = {
        {"/etc/hosts", "/etc/hosts"},
        {"a\n12:00:00 forged, line", "a\\x0A12:00:00 forged, line"},
        {std::string("\r\t\0\x1b\x7f", 5), "\\x0D\\x09\\x00\\x1B\\x7F"},
        {"caf\xc3\xa9 100% \\n", "caf\xc3\xa9 100% \\n"}, // other bytes stay as they are
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SEscapeForLog(c.value), c.logged) << c.value;
    EXPECT_EQ(SEscapeForLog(static_cast<const char*>(nullptr)), "");
}

TEST(LogEscape, LongValuesAreCut)
{
    // A value of exactly LOG_VALUE_MAX_LENGTH is kept; one character more is cut to that length
    // and "..." is added.
    const std::string longest(LOG_VALUE_MAX_LENGTH, 'x');
    EXPECT_EQ(SEscapeForLog(longest), longest);
    EXPECT_EQ(SEscapeForLog(longest + "y"), longest + "...");
}

} // namespace
