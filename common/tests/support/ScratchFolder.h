// ScratchFolder: a folder of the test's own, "/tmp/<prefix>-XXXXXX" (mode 0700), that goes
// away with the test however it ends. The destructor removes it; should the program end
// without running it (a signal, a crash, an object in a static that is never deleted, the
// SIGKILL of ctest's time limit), scripts/remove-when-closed, started here and waiting in a
// process of its own on a pipe whose other end this program holds, removes it once the kernel
// has closed that end.
//
//   ScratchFolder folder("trelk-certs");   // ASSERT_TRUE(folder.ok()) << folder.error();
//   folder.path()                          // "/tmp/trelk-certs-Jq3x7A"
//   folder.file("ca.pem")                  // "/tmp/trelk-certs-Jq3x7A/ca.pem"
//   folder.write("answers.json", json)     // writes the file, returns its path
//
// Only the process that made the folder removes it: a forked child that runs exit() (a death
// test, say) leaves it to its parent. The script's path comes from TRELK_REMOVE_WHEN_CLOSED
// (set by the test-support targets). Not synchronised: one owner at a time.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

extern char** environ;

#ifndef TRELK_REMOVE_WHEN_CLOSED
#error "ScratchFolder needs TRELK_REMOVE_WHEN_CLOSED from the test target"
#endif

class ScratchFolder
{
public:
    explicit ScratchFolder(const std::string& prefix)
    {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            m_error = "mkdtemp " + pattern + ": " + std::strerror(errno);
            return;
        }
        m_path = pattern;
        if (!holdUntilClosed()) {
            removeTree();
            m_path.clear();
        }
    }

    ~ScratchFolder()
    {
        if (m_owner != ::getpid())
            return;
        // What cannot be removed here (a subfolder a test closed to this user) the script
        // tries again once the pipe is closed.
        if (!m_path.empty())
            removeTree();
        if (m_hold >= 0)
            ::close(m_hold);
    }

    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool ok() const { return !m_path.empty(); }
    const std::string& error() const { return m_error; }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

    // Writes `content` to the file `name` in the folder and returns its path, "" when it
    // could not be written.
    std::string write(const std::string& name, const std::string& content) const
    {
        const std::string path = file(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        out.close();
        return ok() && out ? path : std::string();
    }

private:
    // Starts scripts/remove-when-closed on the read end of a pipe whose write end, closed on
    // exec so that no program started from here holds it, stays with this object.
    bool holdUntilClosed()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            m_error = std::string("pipe: ") + std::strerror(errno);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
        char* argv[] = {const_cast<char*>(TRELK_REMOVE_WHEN_CLOSED), m_path.data(), nullptr};
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, TRELK_REMOVE_WHEN_CLOSED, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[0]);
        // The script returns as soon as its waiting process has left.
        int status = 0;
        pid_t collected = -1;
        if (spawned == 0) {
            do
                collected = ::waitpid(pid, &status, 0);
            while (collected < 0 && errno == EINTR);
        }
        if (collected != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ::close(ends[1]);
            m_error = std::string("cannot start ") + TRELK_REMOVE_WHEN_CLOSED +
                      (spawned != 0 ? std::string(": ") + std::strerror(spawned) : std::string());
            return false;
        }
        m_hold = ends[1];
        return true;
    }

    void removeTree()
    {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }

    std::string m_path;
    std::string m_error;
    int m_hold = -1;
    pid_t m_owner = ::getpid();
};
