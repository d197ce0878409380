/*
 * Lets each test point the process-wide user environment at a double whose home lookups, user and
 * group ids, and clock the test sets through plain fields. The fixture installs the double with
 * SSetUserEnvironment in SetUp and puts back the previous environment in TearDown, so code under
 * test that reads the environment in between sees the double. The remaining helpers build paths
 * under the scratch home and write, read, check and stat files there.
 */
#pragma once
// A scratch home folder with a user environment the test controls: the home folder
// sources, the effective user (to play root without being root) and the clock.

#include "UUserEnvironment.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class TestUserEnvironment : public UUserEnvironment
{
public:
    // Substituted for a real id of 0, so that a suite run as root still sees an ordinary user.
    static constexpr unsigned NOBODY = 65534;

    // Each lookup copies its string out and reports whether it was found; with these defaults only
    // the home variable is found, and SetUp fills it with the scratch home.
    bool hasHomeVariable = true;
    std::string homeVariable;
    bool hasPasswordHome = false;
    std::string passwordHome;
    bool playRoot = false;
    // Returned by GetTime only while fixedClock is set; otherwise the real clock is read.
    struct timeval now = {};
    bool fixedClock = false;

    bool GetHomeVariable(std::string& home) override
    {
        home = homeVariable;
        return hasHomeVariable;
    }
    bool GetPasswordHome(std::string& home) override
    {
        home = passwordHome;
        return hasPasswordHome;
    }
    // An ordinary user unless playing root, even when the tests run as root.
    uid_t GetEffectiveUid() override
    {
        uid_t real = UUserEnvironment::GetEffectiveUid();
        // Example: a real uid of 1000 gives 1000, a real uid of 0 gives NOBODY, and playRoot gives
        // 0 in both cases.
        return playRoot ? 0 : (real != 0 ? real : NOBODY);
    }
    gid_t GetEffectiveGid() override
    {
        gid_t real = UUserEnvironment::GetEffectiveGid();
        return playRoot ? 0 : (real != 0 ? real : NOBODY);
    }
    void GetTime(struct timeval& time) override
    {
        if (fixedClock)
            time = now;
        else
            UUserEnvironment::GetTime(time);
    }
};

// Gives every test a fresh home folder and removes it afterwards.
class ScratchHomeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed fatal assertion returns from SetUp early, so the double is never installed when
        // the scratch folder could not be made.
        ASSERT_TRUE(homeFolder.ok()) << homeFolder.error();
        env.homeVariable = home;
        previous = SSetUserEnvironment(&env);
    }

    void TearDown() override { SSetUserEnvironment(previous); }

    std::string Folder() const { return home + "/.TrelkCorp"; }
    std::string ConfigPath() const { return Folder() + "/trelkcorp.conf"; }

    void WriteConfig(const std::string& content)
    {
        // The mkdir result is ignored, so a folder that already exists is not an error; a new
        // folder is owner-only.
        mkdir(Folder().c_str(), 0700);
        WriteFile(ConfigPath(), content);
    }

    static void WriteFile(const std::string& path, const std::string& content)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        // An ASSERT in a void helper only leaves this helper; the calling test goes on but is
        // marked failed.
        ASSERT_TRUE(out.good()) << path;
    }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    static bool Exists(const std::string& path)
    {
        struct stat status;
        // lstat does not follow links, so a dangling symlink still counts as existing.
        return lstat(path.c_str(), &status) == 0;
    }

    static mode_t ModeOf(const std::string& path)
    {
        struct stat status = {};
        EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
        // Keeps the permission, set-id and sticky bits and drops the file-type bits.
        return status.st_mode & 07777;
    }

    static bool RunningAsRoot() { return geteuid() == 0; }

    TestUserEnvironment env;
    UUserEnvironment* previous = nullptr;
    const ScratchFolder homeFolder{"trelk-home"};
    // Initialised from homeFolder, which works only because homeFolder is declared before it.
    const std::string home = homeFolder.path();
};
