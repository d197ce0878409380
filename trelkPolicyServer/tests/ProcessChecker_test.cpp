// The process checker against processes started by the test.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CheckerType.h"
#include "ProcessChecker.h"
#include "support/CapturingErrorLog.h"

extern char** environ;

namespace {

// A sleeping child whose first argument is `name`; ended by its process id.
class NamedProcess {
public:
    explicit NamedProcess(const std::string& name)
    {
        std::string arg0 = name, seconds = "60";
        char* argv[] = {arg0.data(), seconds.data(), nullptr};
        if (posix_spawn(&m_pid, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) {
            m_pid = -1;
            return;
        }
        // posix_spawn returns while exec is still setting up the new image, whose command line
        // reads empty until then: wait until it shows.
        const std::string cmdline = "/proc/" + std::to_string(m_pid) + "/cmdline";
        for (int waited = 0; waited < 5000; ++waited) {
            std::ifstream in(cmdline);
            if (in.peek() != std::ifstream::traits_type::eof())
                break;
            ::usleep(1000);
        }
    }
    ~NamedProcess() { stop(); }
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// Names unique to this test run, so that other processes on the machine do not interfere.
std::string unique(const std::string& name)
{
    return name + "-" + std::to_string(getpid());
}

std::string check(const std::string& expression)
{
    ProcessChecker checker(std::vector<char>(expression.begin(), expression.end()));
    const bool passed = checker.Run();
    const std::string reply(checker.GetReply().begin(), checker.GetReply().end());
    EXPECT_EQ(reply, passed ? "result=1" : "result=0");
    return reply;
}

TEST(ProcessChecker, MatchesRunningProcesses)
{
    const std::string app = unique("my app");
    const std::string tool = unique("trelktool");
    NamedProcess byName(app);
    NamedProcess byPath("/usr/lib/" + unique("trelkdir") + "/" + tool);
    ASSERT_GT(byName.pid(), 0);
    ASSERT_GT(byPath.pid(), 0);

    struct {
        std::string expression;
        const char* reply;
    } cases[] = {
        {tool, "result=1"},                                    // last path element of the first argument
        {unique("trelkdir"), "result=0"},                      // not the folder
        {unique("TRELKTOOL"), "result=0"},                     // case-sensitive
        {"trelkto*-" + std::to_string(getpid()), "result=1"},  // wildcards
        {"%22my%20app-" + std::to_string(getpid()) + "%22", "result=1"}, // percent-decoded, then quoted
        {"  \"" + app + "\" AND " + tool + "  ", "result=1"},
        {"NOT \"" + app + "\"", "result=0"},
        {"\"" + app + "\" " + tool, "result=0"},               // no operator: bad expression
        {"\"" + app + "\"" + std::string("\0 OR x", 6), "result=1"}, // ends at a zero byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(check(c.expression), c.reply) << c.expression;
}

TEST(ProcessChecker, ListsProcessesAfreshOnEveryRun)
{
    NamedProcess process(unique("trelkrecur"));
    ASSERT_GT(process.pid(), 0);
    const std::string expression = unique("trelkrecur");
    CapturingErrorLog log;
    ProcessChecker checker(std::vector<char>(expression.begin(), expression.end()));
    EXPECT_EQ(checker.GetType(), CHECK_PROCESS);
    EXPECT_TRUE(checker.Run());
    process.stop();
    EXPECT_FALSE(checker.Run());
    EXPECT_EQ(std::string(checker.GetReply().begin(), checker.GetReply().end()), "result=0");

    const std::vector<std::string> lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "0,,,, Checking for processes...\n");
    EXPECT_TRUE(log.contains(", DoRun(), Passed\n"));
    EXPECT_TRUE(log.contains(", DoRun(), Failed\n"));
    EXPECT_TRUE(log.contains("48, /ProcessCheckerInspector, "));
}

// A kept checker reads each command line as it is now: a process that runs another program
// under the same process id is seen by its new name.
TEST(ProcessChecker, AKeptCheckerSeesANewProgramInTheSameProcess)
{
    const std::string renamed = unique("trelkexec");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Waits for the test, then becomes a sleep named `renamed`.
        char byte;
        close(go[1]);
        if (read(go[0], &byte, 1) == 1) {
            char* argv[] = {const_cast<char*>(renamed.c_str()), const_cast<char*>("60"), nullptr};
            execv("/bin/sleep", argv);
        }
        _exit(127);
    }
    close(go[0]);
    CapturingErrorLog log;
    ProcessChecker checker(std::vector<char>(renamed.begin(), renamed.end()));
    EXPECT_FALSE(checker.Run());
    ASSERT_EQ(write(go[1], "x", 1), 1);
    close(go[1]);
    bool seen = false;
    for (int waited = 0; waited < 5000 && !seen; ++waited) {
        seen = checker.Run();
        if (!seen)
            ::usleep(1000);
    }
    EXPECT_TRUE(seen);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_FALSE(checker.Run());
}

// Whether this test process has /proc/<pid>/cmdline open: a listing opens it for every process.
bool holdsCommandLineOf(pid_t pid)
{
    const std::string wanted = "/proc/" + std::to_string(pid) + "/cmdline";
    bool held = false;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(fds)) {
            char target[256];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
            held = held || (length > 0 && std::string(target, static_cast<size_t>(length)) == wanted);
        }
        closedir(fds);
    }
    return held;
}

// While the process that matched keeps its name, a kept checker reads that process alone; once
// it is gone, the next run lists /proc again.
TEST(ProcessChecker, AKeptCheckerReadsTheProcessThatMatchedUntilItIsGone)
{
    const std::string name = unique("trelkstays");
    NamedProcess matched(name);
    ASSERT_GT(matched.pid(), 0);
    CapturingErrorLog log;
    ProcessChecker checker(std::vector<char>(name.begin(), name.end()));
    EXPECT_TRUE(checker.Run());
    NamedProcess later(unique("trelklater"));
    ASSERT_GT(later.pid(), 0);
    EXPECT_TRUE(checker.Run());
    EXPECT_FALSE(holdsCommandLineOf(later.pid())) << "listed /proc although the match still held";
    matched.stop();
    EXPECT_FALSE(checker.Run());
    EXPECT_TRUE(holdsCommandLineOf(later.pid())) << "did not list /proc once the match was gone";
}

// A process that matched, then took another name in place (the same process id): the next run
// does not take it for a match.
TEST(ProcessChecker, AKeptCheckerSeesTheProcessThatMatchedTakeAnotherName)
{
    const std::string before = unique("trelkbefore"), after = unique("trelkafter");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(go[0], 0);
        close(go[0]);
        close(go[1]);
        const std::string script = "read line; exec -a " + after + " sleep 60";
        execl("/bin/bash", before.c_str(), "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(go[0]);
    CapturingErrorLog log;
    ProcessChecker asBefore(std::vector<char>(before.begin(), before.end()));
    bool seen = false;
    for (int waited = 0; waited < 5000 && !seen; ++waited) {
        seen = asBefore.Run();
        if (!seen)
            ::usleep(1000);
    }
    ASSERT_TRUE(seen);
    ASSERT_EQ(write(go[1], "\n", 1), 1);
    close(go[1]);
    ProcessChecker asAfter(std::vector<char>(after.begin(), after.end()));
    bool renamed = false;
    for (int waited = 0; waited < 5000 && !renamed; ++waited) {
        renamed = asAfter.Run();
        if (!renamed)
            ::usleep(1000);
    }
    EXPECT_TRUE(renamed);
    EXPECT_FALSE(asBefore.Run());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The descriptors a checker keeps leave three quarters of the process's limit to the rest.
TEST(ProcessChecker, KeptDescriptorsStayWithinAQuarterOfTheLimit)
{
    auto openDescriptors = [] {
        int count = 0;
        if (DIR* fds = opendir("/proc/self/fd")) {
            while (readdir(fds) != nullptr)
                ++count;
            closedir(fds);
        }
        return count;
    };
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // 64 descriptors at most: 16 kept, with many more processes listed than that.
        const int before = openDescriptors();
        struct rlimit limit {64, 64};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(2);
        const std::string expression = "*";
        ProcessChecker checker(std::vector<char>(expression.begin(), expression.end()));
        const bool found = checker.Run() && checker.Run();
        _exit(found && openDescriptors() - before <= 16 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessChecker, KernelThreadsContributeNoName)
{
    std::ifstream comm("/proc/2/comm");
    std::string name;
    std::getline(comm, name);
    std::ifstream cmdline("/proc/2/cmdline");
    if (name != "kthreadd" || cmdline.peek() != std::ifstream::traits_type::eof())
        GTEST_SKIP() << "no kernel thread visible";
    EXPECT_EQ(check("kthreadd"), "result=0");
}

} // namespace
