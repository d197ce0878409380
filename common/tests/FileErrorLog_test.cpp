// The file log: prefix, banner and header, levels, rotation, refused paths, threads; and
// the console log.

#include "UFileErrorLog.h"
#include "UOutputErrorLog.h"

#include "TestUserEnvironment.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <regex>
#include <set>
#include <sys/syscall.h>
#include <thread>
#include <vector>

namespace {

// The 74-character rule of '=' that opens and closes the system banner.
const std::string RULE(74, '=');

// Splits on '\n' and drops the separators. A trailing newline yields no empty last entry, while
// "a\n\nb" yields "a", "", "b", so blank header lines survive.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string ProgramPath()
{
    // readlink does not terminate its result, so the zeroed buffer and the size minus one keep a
    // terminating zero in place.
    char path[PATH_MAX] = {};
    EXPECT_GT(readlink("/proc/self/exe", path, sizeof path - 1), 0);
    return path;
}

// Fixes the clock at a known time so that each line's prefix can be predicted, and places the log
// file in the scratch home.
class FileErrorLogTest : public ScratchHomeTest
{
protected:
    void SetUp() override
    {
        ScratchHomeTest::SetUp();
        // 9 October 2025, 9:05:03.042 local time.
        struct tm local = {};
        local.tm_year = 2025 - 1900;
        // tm_mon counts from zero, so 9 is October; tm_isdst -1 lets mktime decide daylight
        // saving.
        local.tm_mon = 9;
        local.tm_mday = 9;
        local.tm_hour = 9;
        local.tm_min = 5;
        local.tm_sec = 3;
        local.tm_isdst = -1;
        env.now.tv_sec = mktime(&local);
        // 42999 microseconds show as 042 in the prefix, so the milliseconds are cut off, not
        // rounded to 043.
        env.now.tv_usec = 42999;
        // With the clock fixed, every line carries env.now, which lets Prefix() predict lines
        // exactly.
        env.fixedClock = true;
        path = home + "/test.log";
    }

    // The prefix this thread's lines get at the fixed time.
    std::string Prefix(const std::string& module = "") const
    {
        // The hour is padded with a space, not a zero, so ", 9:05" follows the date. The pid and
        // kernel thread id match only lines written from the calling thread.
        return "2025-10-09, 9:05:03:042, " + std::to_string(getpid()) + "," +
               std::to_string(syscall(SYS_gettid)) + "," + module + ", ";
    }

    // The lines of the log after the banner, with the prefix checked and cut off.
    std::vector<std::string> Bodies(const std::string& text, const std::string& module = "")
    {
        std::vector<std::string> bodies;
        for (const std::string& line : SplitLines(text)) {
            // rfind(x, 0) == 0 is a starts-with test. Banner lines, and lines from another module
            // or thread, lack the prefix and are dropped.
            if (line.rfind(Prefix(module), 0) == 0)
                bodies.push_back(line.substr(Prefix(module).size()));
        }
        return bodies;
    }

    // The lines each Open writes after the banner: seven at level 47 or below, plus a "current log
    // level" line from 48 up. quoted picks the version's quoting and pairs with SetHeaderStyle's
    // first argument.
    std::vector<std::string> Header(int level, bool quoted = true)
    {
        std::string version = quoted ? "\"7261.2025.1009.1\"" : "7261.2025.1009.1";
        std::vector<std::string> lines = {
            "0,,,,  ",
            "0,,,,  =====================================",
            "0,,,,  Location: " + ProgramPath(),
            "0,,,,  Version: " + version,
            "0,,,,  Locale: C",
            "0,,,,  =====================================",
            "0,,,,  ",
        };
        if (level > 47)
            lines.push_back("48,,,, current log level = " + std::to_string(level));
        return lines;
    }

    std::string path;
};

TEST_F(FileErrorLogTest, NewFileGetsBannerAndHeaderReopenOnlyTheHeader)
{
    WriteConfig("default_log_level=63\n");
    {
        UFileErrorLog log;
        ASSERT_EQ(log.Open(path.c_str(), "a"), 0);
        EXPECT_STREQ(log.GetLogPath(), path.c_str());
        // WriteLine returns the bytes of the given line without the prefix: "1,,,, first" is 11
        // characters, plus the newline makes 12.
        EXPECT_EQ(log.WriteLine("1,,,, first\n"), 12);
    }
    std::string first = ReadFile(path);
    EXPECT_EQ(first.rfind(std::string(SGetSystemBanner()), 0), 0u);
    std::vector<std::string> banner = SplitLines(std::string(SGetSystemBanner()));
    ASSERT_EQ(banner.size(), 7u);
    EXPECT_EQ(banner[0], RULE);
    EXPECT_EQ(banner[1].rfind("Kernel version: ", 0), 0u);
    EXPECT_EQ(banner[5].rfind("Node name: ", 0), 0u);
    EXPECT_EQ(banner[6], RULE);

    std::vector<std::string> expected = Header(63);
    expected.push_back("1,,,, first");
    EXPECT_EQ(Bodies(first), expected);

    {
        UFileErrorLog log;
        ASSERT_EQ(log.Open(path.c_str(), "a"), 0);
    }
    std::string second = ReadFile(path);
    // The reopened file must begin with the whole first content, so "a" appends rather than
    // truncates, and the added part holds only a header.
    ASSERT_EQ(second.rfind(first, 0), 0u);
    EXPECT_EQ(Bodies(second.substr(first.size())), Header(63)) << "no second banner";
    EXPECT_EQ(ModeOf(path), 0600u);
}

TEST_F(FileErrorLogTest, LevelDecidesTheHeadersLastLine)
{
    // 47 is the last level without the level line, and 48 is the first with it.
    for (int level : {47, 48, 63}) {
        WriteConfig("default_log_level=" + std::to_string(level) + "\n");
        // Removing the file lets each round start from an empty log.
        unlink(path.c_str());
        UFileErrorLog log;
        ASSERT_EQ(log.Open(path.c_str(), "a"), 0);
        EXPECT_EQ(log.GetLevel(), level);
        log.Close();
        EXPECT_EQ(Bodies(ReadFile(path)), Header(level)) << level;
    }
}

TEST_F(FileErrorLogTest, HeaderHookForTheDesktopProgram)
{
    WriteConfig("default_log_level=47\n");
    UFileErrorLog log;
    // The hook runs while Open writes the header, so it must be set before Open. false drops the
    // quotes around the version.
    log.SetHeaderStyle(false, [](IUErrorLog& target) { target.WriteLog(" Qt version: %s\n", "5.15.8"); });
    ASSERT_EQ(log.Open(path.c_str(), "a"), 0);
    log.Close();
    std::vector<std::string> expected = Header(47, false);
    // Index 5 puts the hook's line after Locale and before the closing rule.
    expected.insert(expected.begin() + 5, "0,,,,  Qt version: 5.15.8");
    EXPECT_EQ(Bodies(ReadFile(path)), expected);
}

TEST_F(FileErrorLogTest, ModuleNameReachesThePrefixAtOnceAndTheLevelAtTheNextOpen)
{
    WriteConfig("default_log_level=40\nmod_log_level=50\n");
    UFileErrorLog log;
    ASSERT_EQ(log.Open(path.c_str(), "a"), 0);
    EXPECT_EQ(log.GetLevel(), 40);
    // An unknown property leaves the log as it is. module_name changes the prefix of the next line
    // at once, but the level stays 40 until Open reads mod_log_level=50 again.
    log.SetProperty("other", "x");
    log.SetProperty("module_name", "mod");
    log.WriteLine("1,,,, named\n");
    EXPECT_EQ(log.GetLevel(), 40);
    EXPECT_EQ(Bodies(ReadFile(path), "mod"), std::vector<std::string>{"1,,,, named"});

    log.Close();
    ASSERT_EQ(log.Open(path.c_str(), "a"), 0);
    EXPECT_EQ(log.GetLevel(), 50);
}

TEST_F(FileErrorLogTest, ClosedLogAndRepeatedOpen)
{
    WriteConfig("default_log_level=63\n");
    UFileErrorLog log;
    // Before Open, every writer returns -1.
    EXPECT_EQ(log.WriteLine("x\n"), -1);
    EXPECT_EQ(log.WriteLabelledBytes("l", "b", 1), -1);
    EXPECT_EQ(log.WriteLogByte("b", 1), -1);

    ASSERT_EQ(log.Open(path.c_str(), "a"), 0);
    std::string other = home + "/other.log";
    // A second Open on an open log reports success, keeps the first file and never creates the
    // second.
    EXPECT_EQ(log.Open(other.c_str(), "a"), 0);
    EXPECT_STREQ(log.GetLogPath(), path.c_str()) << "an open log keeps its file";
    EXPECT_FALSE(Exists(other));

    EXPECT_EQ(log.Close(), 0);
    EXPECT_EQ(log.WriteLine("x\n"), -1);

    // An empty path opens "log.txt" in the current folder.
    char cwd[PATH_MAX];
    // The empty path is resolved against the working folder, so the test moves into the scratch
    // home and moves back before any check on the result.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(home.c_str()), 0);
    int opened = log.Open("", "a");
    log.Close();
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(opened, 0);
    EXPECT_STREQ(log.GetLogPath(), "log.txt");
    EXPECT_TRUE(Exists(home + "/log.txt"));
}

TEST_F(FileErrorLogTest, BytesAreWrittenWhateverTheLevel)
{
    // Level -1 filters every text line, yet the byte writers ignore the level.
    WriteConfig("default_log_level=-1\n");
    UFileErrorLog log;
    ASSERT_EQ(log.Open(path.c_str(), "a"), 0);
    size_t before = ReadFile(path).size();
    EXPECT_EQ(log.WriteText("hidden\n"), 0);
    // The embedded zero byte is kept. The label and all three bytes land on one prefixed line at
    // level 4, and the call returns the 3 bytes written.
    EXPECT_EQ(log.WriteLabelledBytes("label:", "a\0b", 3), 3);
    EXPECT_EQ(log.WriteLogByte("xyz", 3), 3);
    log.Close();
    // WriteLogByte's bytes appear without a prefix, and the tail after them is compared whole.
    EXPECT_EQ(ReadFile(path).substr(before), Prefix() + "4,,,, label:" + std::string("a\0b", 3) + "\nxyz\n\n");
}

TEST_F(FileErrorLogTest, RotationAtTheFiftiethWritePastTheLimit)
{
    const unsigned limit = 4000;
    WriteConfig("default_log_level=47\nlog_file_size=" + std::to_string(limit) + "\n");
    // Past the limit by one byte rotates; exactly at the limit does not.
    for (unsigned over : {0u, 1u}) {
        unlink(path.c_str());
        unlink((path + ".bak").c_str());
        UFileErrorLog log;
        // Writes to a closed log fail and do not count toward the writes that lead to rotation.
        for (int i = 0; i < 60; ++i)
            log.WriteLine("closed writes do not count\n");
        ASSERT_EQ(log.Open(path.c_str(), "a"), 0);
        // The header made 7 writes at level 47; 42 more make 49.
        for (int i = 0; i < 42; ++i)
            ASSERT_GT(log.WriteLine("1,,,, filler line\n"), 0);
        size_t size = ReadFile(path).size();
        // room is sized so the next line brings the file to exactly limit + over bytes. For
        // example, with size 3500 and a 40-byte prefix, room is 460 for over 0 and 461 for over 1.
        size_t room = limit + over - size - Prefix().size();
        // Keeps room well above zero, so the unsigned room - 1 cannot wrap and the line has at
        // least some 'z' characters.
        ASSERT_LT(size + Prefix().size() + 10, limit);
        std::string last = std::string(room - 1, 'z') + "\n";
        // The return value is the line's own length, room, without the prefix.
        ASSERT_EQ(log.WriteLine(last.c_str()), static_cast<int>(room));

        std::string current = ReadFile(path);
        if (over == 0) {
            // At exactly 4000 bytes the file stays as it is and no backup appears.
            EXPECT_EQ(current.size(), limit);
            EXPECT_FALSE(Exists(path + ".bak"));
            continue;
        }
        std::string rotated = ReadFile(path + ".bak");
        // Past the limit, the whole 4001-byte file, ending with the last line, becomes the ".bak"
        // file. The new file starts with the banner and header at mode 0600.
        EXPECT_EQ(rotated.size(), limit + 1);
        EXPECT_EQ(rotated.substr(rotated.size() - last.size()), last);
        EXPECT_EQ(current.rfind(std::string(SGetSystemBanner()), 0), 0u) << "a new file with banner";
        EXPECT_EQ(Bodies(current), Header(47));
        EXPECT_EQ(ModeOf(path), 0600u);
    }
}

TEST_F(FileErrorLogTest, RefusedPathsAreNeverWrittenThrough)
{
    WriteConfig("default_log_level=63\n");
    std::string target = home + "/target";
    const struct {
        const char* name;
        const char* mode;
        int (*make)(const std::string& target, const std::string& path);
        int error;
    } cases[] = {
        {"symbolic link", "a", [](const std::string& t, const std::string& p) { return symlink(t.c_str(), p.c_str()); }, ELOOP},
        {"symbolic link", "w", [](const std::string& t, const std::string& p) { return symlink(t.c_str(), p.c_str()); }, ELOOP},
        {"hard link", "a", [](const std::string& t, const std::string& p) { return link(t.c_str(), p.c_str()); }, EMLINK},
        {"hard link", "w", [](const std::string& t, const std::string& p) { return link(t.c_str(), p.c_str()); }, EMLINK},
        {"named pipe", "a", [](const std::string&, const std::string& p) { return mkfifo(p.c_str(), 0600); }, ENXIO},
        {"folder", "a", [](const std::string&, const std::string& p) { return mkdir(p.c_str(), 0700); }, EISDIR},
    };
    for (const auto& c : cases) {
        // unlink clears links and the pipe, rmdir clears the folder case; each simply fails on the
        // other kinds.
        unlink(path.c_str());
        rmdir(path.c_str());
        // Each round recreates the target with known content and mode 0640, so any write or chmod
        // through the planted path would show.
        WriteFile(target, "precious\n");
        ASSERT_EQ(chmod(target.c_str(), 0640), 0);
        ASSERT_EQ(c.make(target, path), 0) << c.name;

        UFileErrorLog log;
        // Open returns the error code: ELOOP for a symbolic link in either mode, EMLINK for a
        // second hard link, ENXIO for a named pipe and EISDIR for a folder. The log stays closed
        // afterwards.
        EXPECT_EQ(log.Open(path.c_str(), c.mode), c.error) << c.name << " " << c.mode;
        EXPECT_EQ(log.WriteLine("1,,,, must not land\n"), -1);
        EXPECT_EQ(ReadFile(target), "precious\n") << c.name << " " << c.mode;
        EXPECT_EQ(ModeOf(target), 0640u) << c.name;
    }
    UFileErrorLog log;
    // A mode other than "a" or "w" is refused with EINVAL.
    EXPECT_EQ(log.Open(target.c_str(), "x"), EINVAL) << "unknown mode";
}

TEST_F(FileErrorLogTest, FileModeAndOwner)
{
    WriteConfig("default_log_level=63\n");
    // A world-writable file is tightened to 0600 on Open, and its old content is kept.
    WriteFile(path, "old\n");
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    {
        UFileErrorLog log;
        ASSERT_EQ(log.Open(path.c_str(), "a"), 0);
    }
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ReadFile(path).rfind("old\n", 0), 0u) << "appended, not replaced";

    // Playing root, Open with "w" truncates the file, writes the banner again and sets mode 0644.
    env.playRoot = true;
    {
        UFileErrorLog log;
        ASSERT_EQ(log.Open(path.c_str(), "w"), 0);
    }
    EXPECT_EQ(ModeOf(path), 0644u);
    EXPECT_EQ(ReadFile(path).rfind(RULE, 0), 0u) << "\"w\" starts afresh with the banner";

    // Only a real root can give the file to uid 65534. Open then refuses another user's file with
    // EPERM.
    if (!RunningAsRoot())
        return;
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    UFileErrorLog log;
    EXPECT_EQ(log.Open(path.c_str(), "a"), EPERM) << "another user's file";
}

TEST_F(FileErrorLogTest, OpenAsRootMakesTheFolderButWritesNoConfiguration)
{
    // As root with no configuration, the level falls back to 63 and the user folder is made at
    // 0750, but no configuration file is written.
    env.playRoot = true;
    UFileErrorLog log;
    ASSERT_EQ(log.Open(path.c_str(), "a"), 0);
    EXPECT_EQ(log.GetLevel(), 63);
    EXPECT_EQ(ModeOf(Folder()), 0750u);
    EXPECT_FALSE(Exists(ConfigPath()));
    EXPECT_EQ(ModeOf(path), 0644u);
}

TEST_F(FileErrorLogTest, ConcurrentWritersKeepEveryLineWhole)
{
    WriteConfig("default_log_level=1\n");
    UFileErrorLog log;
    ASSERT_EQ(log.Open(path.c_str(), "a"), 0);
    // Real time lets stamps vary across threads; the regex below accepts any date and time.
    env.fixedClock = false;
    const int threads = 8;
    const int lines = 400;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&log, t] {
            for (int n = 0; n < lines; ++n) {
                std::string line = "1,,,, T" + std::to_string(t) + " L" + std::to_string(n) + "\n";
                log.WriteLine(line.c_str());
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    log.Close();

    // A line cut or merged by another thread's write fails this full match. The hour may be space
    // padded, and the module field is empty.
    const std::regex whole(R"(\d{4}-\d\d-\d\d,[ \d]\d:\d\d:\d\d:\d{3}, \d+,\d+,, 1,,,, T(\d+) L(\d+))");
    std::set<std::pair<int, int>> seen;
    for (const std::string& line : SplitLines(ReadFile(path))) {
        std::smatch match;
        // Header lines and anything else without the thread marker are skipped.
        if (line.find(", 1,,,, T") == std::string::npos)
            continue;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
        // A duplicate (thread, line) pair fails the insert, and the final count of 8 × 400 = 3200
        // catches lost lines.
        EXPECT_TRUE(seen.insert({std::stoi(match[1]), std::stoi(match[2])}).second) << line;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(threads * lines));
}

TEST_F(FileErrorLogTest, ProcessLogIsInstalledBeforeMain)
{
    // The global pointer already refers to the global file log before any test runs.
    EXPECT_EQ(g_pErrorLog, static_cast<IUErrorLog*>(&g_errorLog));
}

TEST_F(FileErrorLogTest, ConsoleLog)
{
    UOutputErrorLog log;
    // The console log ignores its path, reports success and has no file path.
    EXPECT_EQ(log.Open("ignored", "a"), 0);
    EXPECT_EQ(log.GetLogPath(), nullptr);
    // The console stamp holds only the space-padded time and the thread id in parentheses.
    const std::string stamp = " 9:05:03:042, (" + std::to_string(syscall(SYS_gettid)) + ")  ";
    const struct {
        const char* line;
        std::string printed;
    } cases[] = {
        {"text", stamp + "text\r\n\n"},
        {"text\n", stamp + "text\n\n"},
    };
    // A line without its own newline gets "\r\n", one with a newline keeps it, and both end with
    // an extra "\n". WriteLine returns 0 here, unlike the file log's byte count.
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(log.WriteLine(c.line), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
}

} // namespace
