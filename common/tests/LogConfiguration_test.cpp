// The per-user folder and "trelkcorp.conf": reading rules, template, rewrite, modes.

#include "ULogConfiguration.h"

#include "TestUserEnvironment.h"

#include <dirent.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// Adds a listing of the user folder to the scratch-home fixture, used to show that rewrites leave
// no extra files.
class LogConfigurationTest : public ScratchHomeTest
{
protected:
    // Returns the folder's entry names in readdir order, without "." and "..". Returns an empty
    // list when the folder does not exist.
    std::vector<std::string> FolderEntries()
    {
        std::vector<std::string> names;
        DIR* dir = opendir(Folder().c_str());
        if (dir == nullptr)
            return names;
        while (struct dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
        return names;
    }
};

// One level lookup: the file content, the module given to SGetLogLevel (nullptr allowed) and the
// expected level. A null content stands for the long-line case.
struct LevelCase {
    const char* content;
    const char* module;
    int level;
};

TEST_F(LogConfigurationTest, LevelLookup)
{
    // 255 characters fill one read piece exactly, so the key after them starts the next piece and
    // is found.
    const std::string longLine(255, 'x');
    // An overflowing value gives 63 like a missing key. A space after '=' is accepted, and a last
    // line needs no newline.
    const LevelCase cases[] = {
        {"default_log_level=20\npolicyserver_log_level=50\n", "policyserver", 50},
        {"default_log_level=20\npolicyserver_log_level=50\n", "epi", 20},
        {"default_log_level=20\npolicyserver_log_level=50\n", nullptr, 20},
        // A module line without a number drops the module's level again.
        {"default_log_level=20\npolicyserver_log_level=50\npolicyserver_log_level=abc\n", "policyserver", 20},
        // A default line without a number goes back to 63; the last line counts.
        {"default_log_level=20\ndefault_log_level=\n", "epi", 63},
        {"default_log_level=20\ndefault_log_level=30\n", "epi", 30},
        {"policyserver_log_level=5\npolicyserver_log_level=9\n", "policyserver", 9},
        // Comments match nothing; no range is enforced.
        {"#policyserver_log_level=5\ndefault_log_level=-4\n", "policyserver", -4},
        {"default_log_level=99999999999\n", "epi", 63},
        {"default_log_level= 12\n", "epi", 12},
        {"default_log_level=12", "epi", 12},
        // An empty module name reads the bare key.
        {"_log_level=8\ndefault_log_level=3\n", "", 8},
        {"nothing here\n", "epi", 63},
        // Lines are read in pieces of 255 characters, each compared from its start.
        {nullptr, "epi", 12},
    };
    for (const LevelCase& c : cases) {
        std::string content = c.content != nullptr ? c.content : longLine + "default_log_level=12\n";
        WriteConfig(content);
        // The module may be null, so the message prints "(null)" in its place.
        EXPECT_EQ(SGetLogLevel(c.module), c.level) << content << " / " << (c.module ? c.module : "(null)");
    }
}

TEST_F(LogConfigurationTest, DefaultLevelTakesTheFirstLine)
{
    WriteConfig("default_log_level=20\ndefault_log_level=30\n");
    // SGetDefaultLogLevel takes the first default line, giving 20 here, where SGetLogLevel took
    // the last and gave 30.
    EXPECT_EQ(SGetDefaultLogLevel(), 20);
    WriteConfig("default_log_level=x\ndefault_log_level=30\n");
    // A first line without a number gives 63 rather than falling through to the later 30.
    EXPECT_EQ(SGetDefaultLogLevel(), 63);
}

TEST_F(LogConfigurationTest, FileSize)
{
    const struct {
        const char* content;
        int size;
    } cases[] = {
        {"log_file_size=1048576\n", 1048576},
        {"log_file_size = 1048576\n", 0x500000},
        {"log_file_size=100\nlog_file_size=200\n", 100},
        {"log_file_size=abc\nlog_file_size=200\n", 0x500000},
        {"# log_file_size=100\n", 0x500000},
        // The key alone at the end of the file: no value to read.
        {"log_file_size", 0x500000},
        {"log_file_size=", 0x500000},
    };
    // Only "log_file_size=" without spaces matches. The first matching line decides, and an
    // unusable value there gives 0x500000 without looking further.
    for (const auto& c : cases) {
        WriteConfig(c.content);
        EXPECT_EQ(SGetLogFileSize(), c.size) << c.content;
    }
}

TEST_F(LogConfigurationTest, ReadersOfAMissingFileCreateNothingButTheTemplate)
{
    // Reading the size of a missing file creates neither the folder nor the file.
    EXPECT_EQ(SGetLogFileSize(), 0x500000);
    EXPECT_FALSE(Exists(Folder()));

    // Playing root, the level lookups answer 63 and still write nothing.
    env.playRoot = true;
    EXPECT_EQ(SGetLogLevel("policyserver"), 63);
    EXPECT_EQ(SGetDefaultLogLevel(), 63);
    EXPECT_FALSE(Exists(Folder())) << "root writes no configuration";

    env.playRoot = false;
    // A level lookup as the user writes the template, with the file at 0600 and the folder at
    // 0750.
    EXPECT_EQ(SGetLogLevel("policyserver"), 63);
    ASSERT_TRUE(Exists(ConfigPath()));
    EXPECT_EQ(ModeOf(ConfigPath()), 0600u);
    EXPECT_EQ(ModeOf(Folder()), 0750u);

    std::string text = ReadFile(ConfigPath());
    EXPECT_EQ(text.rfind(std::string(74, '#') + "\n# This file contain TrelkCorp client components settings\n", 0), 0u);
    EXPECT_NE(text.find("\n# default log level for all trelk components\ndefault_log_level=63\n\n\n\n# varnel core"),
              std::string::npos);
    EXPECT_NE(text.find("#varnel_plugin_log_level=63\n\n\n\n"), std::string::npos);
    EXPECT_NE(text.find("#eps_plugin_log_level=63\n\n\n\n"), std::string::npos);
    const std::string ending = "\n#solvane_client_log_level=63\n\n";
    ASSERT_GT(text.size(), ending.size());
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
    EXPECT_EQ(SGetLogLevel("varnel"), 63) << "the override keys stand commented out";
}

TEST_F(LogConfigurationTest, TemplateCarriesTheGivenLevel)
{
    // SWriteLogConfiguration puts its level only into default_log_level; the commented module
    // lines keep 63.
    SWriteLogConfiguration(17);
    EXPECT_EQ(SGetLogLevel("epi"), 17);
    EXPECT_NE(ReadFile(ConfigPath()).find("#solvane_client_log_level=63\n"), std::string::npos);
}

TEST_F(LogConfigurationTest, RewriteReplacesTheFirstDefaultLineWhole)
{
    // The first default line is replaced and later ones are kept. A missing final newline is
    // added. A file without a default line gets a blank line and the new line appended.
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        // A shorter value must leave no residue of the longer one.
        {"a=1\ndefault_log_level=1234567\nb=2\ndefault_log_level=5\n", "a=1\ndefault_log_level=7\nb=2\ndefault_log_level=5\n"},
        {"default_log_level=7", "default_log_level=7\n"},
        {"policyserver_log_level=50\n", "policyserver_log_level=50\n\ndefault_log_level=7\n"},
        {"", "\ndefault_log_level=7\n"},
    };
    for (const auto& c : cases) {
        WriteConfig(c.before);
        // Loosening the mode first shows that the rewrite sets it back to 0600.
        chmod(ConfigPath().c_str(), 0644);
        SSetDefaultLogLevel("ignored", 7);
        EXPECT_EQ(ReadFile(ConfigPath()), c.after) << c.before;
        EXPECT_EQ(ModeOf(ConfigPath()), 0600u);
        // The rewrite must leave only the configuration file in the folder.
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"trelkcorp.conf"}) << "no temporary file left";
    }
}

TEST_F(LogConfigurationTest, RewriteLeavesAnUnusableFileAndRootAlone)
{
    // Something in the file's place that cannot be opened is not replaced by the template.
    ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
    // A folder in the configuration's place cannot be opened as a file and stays the only entry.
    ASSERT_EQ(mkdir(ConfigPath().c_str(), 0700), 0);
    SWriteLogConfiguration(5);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"trelkcorp.conf"});
    rmdir(ConfigPath().c_str());

    // Playing root, the rewrite leaves an existing file unchanged.
    WriteConfig("default_log_level=1\n");
    env.playRoot = true;
    SWriteLogConfiguration(5);
    EXPECT_EQ(ReadFile(ConfigPath()), "default_log_level=1\n");
}

TEST_F(LogConfigurationTest, OnlyAPlainFileIsRead)
{
    // A named pipe would block the reader for ever, "/dev/zero" would feed it without end, and a
    // link may lead anywhere: none is read, none is replaced, the defaults hold.
    ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
    WriteFile(home + "/elsewhere.conf", "default_log_level=7\nlog_file_size=1000\n");
    const struct {
        const char* what;
        std::function<int()> plant;
    } cases[] = {
        {"named pipe", [&] { return mkfifo(ConfigPath().c_str(), 0600); }},
        {"link to a device", [&] { return symlink("/dev/zero", ConfigPath().c_str()); }},
        {"link to a file", [&] { return symlink((home + "/elsewhere.conf").c_str(), ConfigPath().c_str()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears whatever the previous round planted.
        unlink(ConfigPath().c_str());
        ASSERT_EQ(c.plant(), 0);
        EXPECT_EQ(SGetLogLevel("policyserver"), 63);
        EXPECT_EQ(SGetDefaultLogLevel(), 63);
        EXPECT_EQ(SGetLogFileSize(), LOG_CONFIG_DEFAULT_FILE_SIZE);
        struct stat planted;
        // lstat looks at the planted entry itself, so a replacement by a plain file would show as
        // S_ISREG.
        EXPECT_EQ(lstat(ConfigPath().c_str(), &planted), 0);
        EXPECT_FALSE(S_ISREG(planted.st_mode)) << "replaced";
    }
    unlink(ConfigPath().c_str());

    // Of a large file only the first 64 KiB count.
    WriteConfig(std::string(64 * 1024, '\n') + "default_log_level=7\n");
    EXPECT_EQ(SGetLogLevel("epi"), 63);
}

TEST_F(LogConfigurationTest, FolderPathFromHomeSources)
{
    // SGetUserFolder(false) only builds the path. It uses the password home without HOME, the root
    // "/" without either, and HOME when both exist.
    env.hasHomeVariable = false;
    env.hasPasswordHome = true;
    env.passwordHome = "/home/someone";
    EXPECT_STREQ(SGetUserFolder(false), "/home/someone/.TrelkCorp");
    env.hasPasswordHome = false;
    EXPECT_STREQ(SGetUserFolder(false), "/.TrelkCorp");
    env.hasHomeVariable = true;
    env.homeVariable = "/elsewhere";
    env.hasPasswordHome = true;
    EXPECT_STREQ(SGetUserFolder(false), "/elsewhere/.TrelkCorp");
}

TEST_F(LogConfigurationTest, FolderCreation)
{
    EXPECT_EQ(std::string(SGetUserFolder(false)), Folder());
    EXPECT_FALSE(Exists(Folder())) << "a plain look-up creates nothing";

    // With true, the folder is made with mode 0750 and gets the owner and group of the home
    // folder.
    EXPECT_EQ(std::string(SGetUserFolder(true)), Folder());
    struct stat made = {}, homeStatus = {};
    ASSERT_EQ(stat(Folder().c_str(), &made), 0);
    ASSERT_EQ(stat(home.c_str(), &homeStatus), 0);
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    EXPECT_EQ(made.st_mode & 07777, 0750u);
    EXPECT_EQ(made.st_uid, homeStatus.st_uid);
    EXPECT_EQ(made.st_gid, homeStatus.st_gid);

    // An existing folder keeps its mode.
    ASSERT_EQ(chmod(Folder().c_str(), 0755), 0);
    SGetUserFolder(true);
    EXPECT_EQ(ModeOf(Folder()), 0755u);
}

TEST_F(LogConfigurationTest, PreparedFolderNeedsAHome)
{
    // The desktop program's form: the folder made as SGetUserFolder(true) makes it...
    std::string folder = "untouched";
    // SPrepareUserFolder fills its argument with the folder path, makes the folder at 0750 and
    // returns true.
    ASSERT_TRUE(SPrepareUserFolder(folder));
    EXPECT_EQ(folder, Folder());
    EXPECT_EQ(ModeOf(Folder()), 0750u);

    // ...and, without any home folder, no answer and no folder at the root.
    env.hasHomeVariable = false;
    env.hasPasswordHome = false;
    // The root may already hold such a folder, so the check compares with the state before rather
    // than expecting absence.
    const bool rootFolderBefore = Exists("/.TrelkCorp");
    folder = "untouched";
    EXPECT_FALSE(SPrepareUserFolder(folder));
    EXPECT_EQ(folder, "untouched");
    EXPECT_EQ(Exists("/.TrelkCorp"), rootFolderBefore);
}

TEST_F(LogConfigurationTest, FolderOwnershipAsRoot)
{
    if (!RunningAsRoot())
        GTEST_SKIP() << "needs root to own files for other users";
    const uid_t nobody = 65534;

    // A new folder goes to the home folder's owner.
    ASSERT_EQ(chown(home.c_str(), nobody, nobody), 0);
    // With the home folder owned by uid 65534, a new user folder is owned by 65534 with mode 0750.
    SGetUserFolder(true);
    struct stat made = {};
    ASSERT_EQ(stat(Folder().c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, nobody);
    EXPECT_EQ(made.st_gid, nobody);
    EXPECT_EQ(made.st_mode & 07777, 0750u);

    // An existing folder of another user is left as it is.
    ASSERT_EQ(chown(home.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(Folder().c_str(), 0700), 0);
    // With the home folder back at root, the folder already exists, so neither its owner nor its
    // mode 0700 changes.
    SGetUserFolder(true);
    ASSERT_EQ(stat(Folder().c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, nobody);
    EXPECT_EQ(made.st_mode & 07777, 0700u);
}

TEST_F(LogConfigurationTest, UserFileMode)
{
    std::string file = home + "/file";
    std::string target = home + "/target";
    WriteFile(file, "x");
    WriteFile(target, "x");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(symlink(target.c_str(), (home + "/link").c_str()), 0);

    // SSetUserFileMode sets 0600 for a user and 0644 when playing root.
    SSetUserFileMode(file.c_str());
    EXPECT_EQ(ModeOf(file), 0600u);
    env.playRoot = true;
    SSetUserFileMode(file.c_str());
    EXPECT_EQ(ModeOf(file), 0644u);

    SSetUserFileMode((home + "/link").c_str());
    EXPECT_EQ(ModeOf(target), 0640u) << "a link is not followed";
    // A missing path and a null pointer are both accepted with no effect the test can see.
    SSetUserFileMode((home + "/missing").c_str());
    SSetUserFileMode(nullptr);
}

} // namespace
