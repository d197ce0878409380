// The log interface's own writers, its level rules, the level-checked writers and log sites.
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "IUErrorLog.h"
#include "UFormatter.h"
#include "support/CapturingErrorLog.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// One row: the log's level, a write to make, and the lines expected, each shaped "priority,,,,
// text".
struct LevelCase
{
    const char* name;
    int level;
    std::function<void(IUErrorLog&)> write;
    std::vector<std::string> expected;
};

// Plain text is written only at a level of 1 or more. A priority is written when it does not
// exceed the level, and priority 0 is also dropped at a negative level. WriteTextAlways and the
// priority-less WriteLog write at any level.
TEST(ErrorLog, WritersFollowTheLevel)
{
    // A null format held in a variable, to reach the writers' null-template message.
    const char* nullFormat = nullptr;
    const LevelCase cases[] = {
        {"text at a negative level", -1, [](IUErrorLog& l) { l.WriteText("a\n"); }, {}},
        {"level text at a negative level", -1, [](IUErrorLog& l) { l.WriteLevelText(5, "a\n"); }, {}},
        {"priority 0 at a negative level", -1, [](IUErrorLog& l) { l.WriteLog(0, "a\n"); }, {}},
        {"always at a negative level", -1, [](IUErrorLog& l) { l.WriteTextAlways("a\n"); }, {"0,,,, a\n"}},
        {"no priority at a negative level", -1, [](IUErrorLog& l) { l.WriteLog("a%d\n", 1); }, {"0,,,, a1\n"}},
        {"text at level 0", 0, [](IUErrorLog& l) { l.WriteText("a\n"); }, {}},
        {"text at level 1", 1, [](IUErrorLog& l) { l.WriteText("a\n"); }, {"0,,,, a\n"}},
        {"level text prints its number", 1, [](IUErrorLog& l) { l.WriteLevelText(7, "a\n"); }, {"7,,,, a\n"}},
        {"priority 48 at 47", 47, [](IUErrorLog& l) { l.WriteLog(48, "x %s\n", "y"); }, {}},
        {"priority 48 at 48", 48, [](IUErrorLog& l) { l.WriteLog(48, "x %s\n", "y"); }, {"48,,,, x y\n"}},
        {"priority 0 at level 1", 1, [](IUErrorLog& l) { l.WriteLog(0, "z\n"); }, {"0,,,, z\n"}},
        {"null format",
         63,
         [nullFormat](IUErrorLog& l) { l.WriteLog(nullFormat); },
         {"0,,,, IUErrorLog::WriteLog(LPCTSTR lpszMsg, ...) - template is NULL\n"}},
        {"null format with priority",
         63,
         [nullFormat](IUErrorLog& l) { l.WriteLog(2, nullFormat); },
         {"2,,,, IUErrorLog::WriteLog(int a_iPriority, LPCTSTR lpszMsg, ...) - template is NULL\n"}},
    };
    for (const LevelCase& c : cases) {
        CapturingErrorLog log(c.level);
        c.write(log);
        EXPECT_EQ(log.lines(), c.expected) << c.name;
    }
}

// A formatted write keeps at most 5119 characters, so 6000 'q's come out as 5119.
TEST(ErrorLog, FormattedWriteKeepsAtMost5119Characters)
{
    CapturingErrorLog log;
    std::string text(6000, 'q');
    log.WriteLog("%s", text.c_str());
    // No newline is added when the formatted text has none.
    EXPECT_THAT(log.lines(), ElementsAre("0,,,, " + text.substr(0, 5119)));
}

TEST(ErrorLog, SetLevelAnnouncesOnlyAChange)
{
    CapturingErrorLog log(63);
    log.SetLevel(63);
    EXPECT_THAT(log.lines(), IsEmpty());
    log.SetLevel(0);
    // A requested level of 0 is stored as 1.
    EXPECT_EQ(log.GetLevel(), 1);
    log.SetLevel(1);
    log.SetLevel(-4);  // stored as given; the announcement is below the new level
    EXPECT_EQ(log.GetLevel(), -4);
    // The single announcement comes from the change to 1; the repeats of an unchanged level add
    // nothing.
    EXPECT_THAT(log.lines(), ElementsAre("0,,,, log level has been changed to 1\n"));
}

// 33 bytes give one line of 32 cells and a second line with the last cell: byte 32 is 32 * 7 =
// 224, shown as " E0".
TEST(ErrorLog, HexDumpWritesLinesOf32Bytes)
{
    CapturingErrorLog log(63);
    unsigned char bytes[33];
    std::string first = "5,,,, ";
    for (int i = 0; i < 33; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 7);
        char cell[4];
        // Each cell is a space followed by the byte in two-wide uppercase hex.
        snprintf(cell, sizeof cell, " %2X", bytes[i]);
        if (i < 32)
            first += cell;
    }
    log.WriteHexDump(5, bytes, 33);
    log.WriteHexDump(5, bytes, 0);
    // Priority 5 above level 4 writes nothing, and a length of 0 writes nothing either.
    log.setLevelQuietly(4);
    log.WriteHexDump(5, bytes, 33);
    EXPECT_THAT(log.lines(), ElementsAre(first + "\n", "5,,,,  E0\n"));
}

// Unlike WriteLog, the level macros keep a 10000-character text whole, and a null format gives a
// fixed message.
TEST(ErrorLog, LevelWritersFormatAnyLengthWhole)
{
    CapturingErrorLog log(47);
    std::string longText(10000, 'w');
    const char* nullFormat = nullptr;
    // Priority 48 above level 47 is hidden.
    ERRORLOGLEVEL48("hidden %d", 1);
    ERRORLOGLEVEL1("%s", longText.c_str());
    ERRORLOGLEVEL2(nullFormat);
    EXPECT_THAT(log.lines(), ElementsAre("1,,,, " + longText, "2,,,, ERRORLOGLEVEL2() wrong parameter"));
}

// With no global log, the macros must do nothing and not crash; the saved log is put back so later
// tests still have one.
TEST(ErrorLog, NothingHappensWithoutALog)
{
    IUErrorLog* saved = g_pErrorLog;
    g_pErrorLog = nullptr;
    EXPECT_EQ(ERRORLOGLEVEL1("x"), 0);
    ULOG_ERROR("f", "x");
    g_pErrorLog = saved;
}

// A site writes only when the log level exceeds its threshold, and the line's first field is the
// threshold plus one. The text "50% done" comes through unchanged, so it is not used as a format.
TEST(LogSite, WritesFiveFieldsAboveItsThreshold)
{
    struct SiteCase
    {
        int level;
        int threshold;
        bool written;
    };
    const SiteCase cases[] = {{0, ulog::kError, false},  {1, ulog::kError, true},   {1, ulog::kWarning, false},
                              {2, ulog::kWarning, true}, {47, ulog::kDetail, false}, {48, ulog::kDetail, true}};
    for (const SiteCase& c : cases) {
        CapturingErrorLog log(c.level);
        // The line number the macro records is that of the ULOG_SITE call just below.
        int line = __LINE__ + 1;
        ULOG_SITE(c.threshold, "UList::addObject", std::string("50% done"));
        std::vector<std::string> expected;
        if (c.written)
            expected.push_back(std::to_string(c.threshold + 1) + ", /ErrorLog_test, " + std::to_string(line) +
                               ", UList::addObject, 50% done\n");
        EXPECT_EQ(log.lines(), expected) << "level " << c.level << " threshold " << c.threshold;
    }
}

// The five fields as the formatter writes them, whatever the numbers and with absent texts.
TEST(LogSite, LineMatchesTheFormatter)
{
    struct Case
    {
        int level;
        long line;
        const char* file;
        const char* function;
        const char* text;
    };
    // Extreme numbers and null texts: makeLine must still equal the formatter's output field for
    // field.
    const Case cases[] = {
        {48, 42, "/UClasses", "f", "50% done"}, {-1, -9223372036854775807L - 1, nullptr, nullptr, nullptr},
        {0, 0, "", "", ""},                     {2147483647, 9223372036854775807L, "/a", "g", "x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ulog::makeLine(c.level, c.file, c.line, c.function, c.text),
                  formatMessage("%1, %2, %3, %4, %5\n", c.level, c.file, c.line, c.function, c.text).str());
}

TEST(LogSite, TextIsBuiltOnlyWhenWritten)
{
    CapturingErrorLog log(0);
    bool built = false;
    // Sets the flag only if the macro actually evaluates its text argument.
    auto text = [&] {
        built = true;
        return std::string("t");
    };
    ULOG_ERROR("f", text());
    // At level 0 an error site is skipped without building its text.
    EXPECT_FALSE(built);
    log.setLevelQuietly(1);
    ULOG_AT(ulog::kError, "", "main", text());
    EXPECT_TRUE(built);
    // An empty file name leaves the second field empty; only the digits of the line are matched.
    EXPECT_THAT(log.lines(), ElementsAre(testing::MatchesRegex("1, , [0-9]+, main, t\n")));
}

TEST(LogSite, SourceTagIsSlashAndBaseName)
{
    // The tag is a slash plus the last path component without its extension; a dot in a directory
    // name does not count, and an empty or null path gives "/".
    const std::pair<const char*, const char*> cases[] = {
        {"/work/main/common/src/UClasses.cpp", "/UClasses"},
        {"m_sync.cpp", "/m_sync"},
        {"dir.d/noext", "/noext"},
        {"", "/"},
        {nullptr, "/"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ulog::SourceTag(c.first).c_str(), c.second) << (c.first ? c.first : "null");
}

}  // namespace
