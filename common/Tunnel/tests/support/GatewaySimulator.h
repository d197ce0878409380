// Runs tools/gateway_simulator.py (the scripted gateway of the tests and the demo) as a child
// process on loopback and reads back what it recorded.
//
//   GatewaySimulator gateway({"/vdesk/trelk_recurring_check.eui=200,404"}, &ca.leaf(TestCA::Valid));
//   ASSERT_TRUE(gateway.ok()) << gateway.error();
//   ... requests to 127.0.0.1:gateway.httpPort() or gateway.httpsPort() ...
//   gateway.requests()  // every request head, byte for byte, in arrival order
//   gateway.events()    // one line per request ("0001 https GET /x -> 200", handshake failures)
//   gateway.connections()  // per request: the connection it came on and how its TLS began
//
// The script path comes from TRELK_GATEWAY_SIMULATOR (set by the test's CMake target).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestCA.h"
#include "support/ScratchFolder.h"

extern char** environ;

class GatewaySimulator
{
public:
    // `answers`: the --answer scripts ("PREFIX=ITEM,ITEM,..."). Plain HTTP always; HTTPS too
    // when `leaf` is given. `extraArgs` go on the command line as they are (--script FILE).
    explicit GatewaySimulator(const std::vector<std::string>& answers, const TestCA::Leaf* leaf = nullptr,
                              const std::vector<std::string>& extraArgs = {})
        : m_record("trelk-gateway")
    {
        if (!m_record.ok()) {
            m_error = m_record.error();
            return;
        }
        std::vector<std::string> args = {"python3", TRELK_GATEWAY_SIMULATOR, "--http", "0", "--record", recordDir()};
        if (leaf) {
            args.insert(args.end(), {"--https", "0", "--cert", leaf->cert, "--key", leaf->key});
        }
        for (const std::string& answer : answers)
            args.insert(args.end(), {"--answer", answer});
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        start(args);
    }

    ~GatewaySimulator()
    {
        if (m_stdin >= 0)
            close(m_stdin);
        if (m_stdout >= 0)
            close(m_stdout);
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }

    GatewaySimulator(const GatewaySimulator&) = delete;
    GatewaySimulator& operator=(const GatewaySimulator&) = delete;

    bool ok() const { return m_httpPort > 0; }
    const std::string& error() const { return m_error; }
    int httpPort() const { return m_httpPort; }
    int httpsPort() const { return m_httpsPort; }

    // The request heads received so far, in arrival order.
    std::vector<std::string> requests() const
    {
        std::vector<std::string> result;
        for (int n = 1;; ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "/%04d.req", n);
            std::ifstream file(recordDir() + name, std::ios::binary);
            if (!file)
                return result;
            std::ostringstream bytes;
            bytes << file.rdbuf();
            result.push_back(bytes.str());
        }
    }

    // The body of each request so far ("" when it had none), in arrival order.
    std::vector<std::string> requestBodies() const
    {
        std::vector<std::string> result;
        const size_t count = requests().size();
        for (size_t n = 1; n <= count; ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "/%04zu.body", n);
            std::ifstream file(recordDir() + name, std::ios::binary);
            std::ostringstream bytes;
            if (file)
                bytes << file.rdbuf();
            result.push_back(bytes.str());
        }
        return result;
    }

    // The record folder (the simulator's files).
    const std::string& recordDir() const { return m_record.path(); }

    // The event lines so far.
    std::vector<std::string> events() const
    {
        std::vector<std::string> result;
        std::ifstream file(recordDir() + "/events");
        for (std::string line; std::getline(file, line);)
            result.push_back(line);
        return result;
    }

    // Per request so far: the number of the connection it came on (from 1, in accept order)
    // and how that connection's TLS began ("full", "resumed", or "-" for plain HTTP).
    std::vector<std::pair<int, std::string>> connections() const
    {
        std::vector<std::pair<int, std::string>> result;
        std::ifstream file(recordDir() + "/connections");
        std::string number, handshake;
        int connection = 0;
        while (file >> number >> connection >> handshake)
            result.emplace_back(connection, handshake);
        return result;
    }

    // The request line of every request so far.
    std::vector<std::string> requestLines() const
    {
        std::vector<std::string> result;
        for (const std::string& head : requests())
            result.push_back(head.substr(0, head.find("\r\n")));
        return result;
    }

private:
    void start(const std::vector<std::string>& args)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            m_error = "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
        if (rc != 0) {
            m_pid = -1;
            m_error = "cannot start python3";
            return;
        }
        // "http <port>", "https <port>", then "ready". A simulator that fails ends, and the
        // wait with it; the bound leaves room for a busy machine.
        std::string text;
        while (text.find("ready\n") == std::string::npos) {
            pollfd fd{m_stdout, POLLIN, 0};
            if (poll(&fd, 1, 60000) <= 0) {
                m_error = "the simulator did not start: " + text;
                return;
            }
            char buffer[256];
            const ssize_t n = read(m_stdout, buffer, sizeof buffer);
            if (n <= 0) {
                m_error = "the simulator ended: " + text;
                return;
            }
            text.append(buffer, static_cast<size_t>(n));
        }
        std::istringstream lines(text);
        for (std::string scheme; lines >> scheme;) {
            if (scheme == "ready")
                break;
            int port = 0;
            lines >> port;
            (scheme == "https" ? m_httpsPort : m_httpPort) = port;
        }
    }

    // The simulator's record; the test owns it, so that it goes even when the simulator is
    // killed.
    ScratchFolder m_record;
    std::string m_error;
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_httpPort = 0;
    int m_httpsPort = 0;
};
