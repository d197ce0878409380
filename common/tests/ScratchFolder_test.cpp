// A scratch folder goes with the program that made it, whichever way that program ends: each
// case makes one (with a file and a subfolder in it) in a forked child, which ends as the case
// says while this process waits for the folder to go.
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

bool exists(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// Whether the path is gone within the bound (generous: remove-when-closed runs after the
// child has ended, on a machine that may be busy).
bool goneWithin(const std::string& path, std::chrono::seconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (exists(path)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Runs `end` in a forked child after it made a folder and sent its path up a pipe; answers
// that path ("" when none came) and the child's wait status.
template <class End>
std::string folderOfChildThat(End end, int& status)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return "";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        auto* folder = new ScratchFolder("trelk-scratch-test");
        std::ofstream(folder->file("file")) << "content";
        ::mkdir(folder->file("sub").c_str(), 0700);
        std::ofstream(folder->file("sub/inner")) << "content";
        const std::string line = folder->path() + "\n";
        if (!folder->ok() || ::write(ends[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            ::_exit(90);
        ::close(ends[1]);
        end(folder);
        ::_exit(91);
    }
    ::close(ends[1]);
    std::string path;
    char c;
    pollfd readable{ends[0], POLLIN, 0};
    while (::poll(&readable, 1, 60000) == 1 && ::read(ends[0], &c, 1) == 1 && c != '\n')
        path += c;
    ::close(ends[0]);
    ::waitpid(child, &status, 0);
    return path;
}

TEST(ScratchFolder, GoesHoweverTheProgramEnds)
{
    struct Case {
        const char* how;
        void (*end)(ScratchFolder* folder);
        bool signalled;
    } cases[] = {
        {"the owner deletes it", [](ScratchFolder* folder) { delete folder; ::_exit(0); }, false},
        {"exit without deleting it (a static never deleted)", [](ScratchFolder*) { std::exit(0); }, false},
        {"_exit after a failure", [](ScratchFolder*) { ::_exit(1); }, false},
        {"SIGTERM", [](ScratchFolder*) { ::raise(SIGTERM); }, true},
        {"SIGKILL (ctest's time limit)", [](ScratchFolder*) { ::raise(SIGKILL); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        int status = 0;
        const std::string path = folderOfChildThat(c.end, status);
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(c.signalled, WIFSIGNALED(status)) << status;
        EXPECT_TRUE(goneWithin(path, std::chrono::seconds(30))) << path;
    }
}

TEST(ScratchFolder, TheOwnersDestructorRemovesItBeforeItReturns)
{
    std::string path;
    {
        const ScratchFolder folder("trelk-scratch-test");
        ASSERT_TRUE(folder.ok()) << folder.error();
        path = folder.path();
        EXPECT_EQ(0u, path.rfind("/tmp/trelk-scratch-test-", 0)) << path;
        struct stat status;
        ASSERT_EQ(0, ::stat(path.c_str(), &status));
        EXPECT_EQ(0700u, status.st_mode & 07777);
        EXPECT_EQ(path + "/a.txt", folder.write("a.txt", "text"));
        ::mkdir(folder.file("sub").c_str(), 0700);
        EXPECT_FALSE(folder.write("sub/b.txt", "text").empty());
        EXPECT_TRUE(folder.write("missing/c.txt", "text").empty());
    }
    EXPECT_FALSE(exists(path));
}

// A forked child that runs exit() destroys the statics it inherited; the folder of one is
// still its parent's.
TEST(ScratchFolder, AForkedChildLeavesItsParentsFolder)
{
    static const ScratchFolder folder("trelk-scratch-test");
    ASSERT_TRUE(folder.ok()) << folder.error();
    const pid_t child = ::fork();
    if (child == 0)
        std::exit(0);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(exists(folder.file(".")));
}

}  // namespace
