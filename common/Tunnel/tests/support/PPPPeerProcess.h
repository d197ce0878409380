// Runs tools/ppp_peer.py (the scripted PPP peer of the tests and the demo) as a child
// process listening on loopback, and reads back the frames it recorded.
//
//   PPPPeerProcess peer({"--framing", "trelk", "--behave", "reject-compress"});
//   ASSERT_TRUE(peer.ok()) << peer.error();
//   ... connect a socket channel to 127.0.0.1:peer.port() ...
//   peer.waitUp(2000);   // the peer saw the network protocols come up
//   peer.record()        // text2pcap input: every frame both ways
//
// The script path comes from TRELK_PPP_PEER (set by the test's CMake target).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ScratchFolder.h"

extern char** environ;

class PPPPeerProcess
{
public:
    explicit PPPPeerProcess(const std::vector<std::string>& extraArgs) : m_folder("trelk-ppp-peer")
    {
        if (!m_folder.ok()) {
            m_error = m_folder.error();
            return;
        }
        std::vector<std::string> args = {"python3", TRELK_PPP_PEER, "--listen", "127.0.0.1:0",
                                         "--record", recordPath(), "--duration", "20"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        int out[2];
        if (pipe(out) != 0) {
            m_error = "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        m_stdout = out[0];
        if (rc != 0) {
            m_error = "cannot start python3";
            m_pid = -1;
            return;
        }
        // A peer that fails ends, and the wait with it; the bound leaves room for a busy machine.
        const std::string line = readLine(60000);
        if (line.rfind("PORT ", 0) != 0) {
            m_error = "no port from the peer: " + line;
            return;
        }
        m_port = static_cast<unsigned short>(std::stoi(line.substr(5)));
    }

    ~PPPPeerProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_stdout >= 0)
            close(m_stdout);
    }

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    unsigned short port() const { return m_port; }
    /// True once the peer printed that its network protocols are up.
    bool waitUp(int timeoutMs) { return readLine(timeoutMs) == "UP"; }
    /// Waits for the peer to end (it does when the connection closes).
    void wait()
    {
        if (m_pid > 0) {
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    std::string record() const
    {
        std::ifstream in(recordPath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string recordPath() const { return m_folder.file("frames.txt"); }

private:
    std::string readLine(int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t newline = m_buffer.find('\n');
            if (newline != std::string::npos) {
                std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return "";
            pollfd p{m_stdout, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return "";
            char chunk[256];
            const ssize_t n = read(m_stdout, chunk, sizeof chunk);
            if (n <= 0)
                return "";
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    pid_t m_pid = -1;
    int m_stdout = -1;
    unsigned short m_port = 0;
    // The peer's record; the test owns it, so that it goes even when the peer is killed.
    ScratchFolder m_folder;
    std::string m_error;
    std::string m_buffer;
};
