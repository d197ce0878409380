// A test thread known to wait in the kernel before the test does what should wake it (a set,
// a stop), instead of one given a guessed head start:
//
//   std::atomic<pid_t> readerId{0};
//   std::thread reader([&] {
//       publishThreadId(readerId);
//       channel.Read(buffer, sizeof buffer);
//   });
//   ASSERT_TRUE(waitUntilAsleep(readerId, {SYS_recvfrom}));  // blocked in its receive
//   ... the stop ...
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

// Records the calling thread's kernel id for waitUntilAsleep; a waiter calls it right before
// its wait.
inline void publishThreadId(std::atomic<pid_t>& id)
{
    id = static_cast<pid_t>(::syscall(SYS_gettid));
}

// Whether the thread that published id sleeps in the kernel ('S' in its /proc stat) and, when
// calls are given, inside one of those system calls (by number, as its /proc syscall record
// names it): a wake after this reaches a thread that waits. False when that has not happened
// within ten seconds, which a test counts as its failure.
inline bool waitUntilAsleep(const std::atomic<pid_t>& id, std::initializer_list<long> calls = {})
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (const pid_t tid = id.load()) {
            const std::string task = "/proc/self/task/" + std::to_string(tid);
            // "<number> <arguments>" while in a call; "running" or "-1 ..." otherwise.
            std::ifstream record(task + "/syscall");
            long call = -1;
            const bool inCall = calls.size() == 0 ||
                                (record >> call && std::find(calls.begin(), calls.end(), call) != calls.end());
            std::ifstream stat(task + "/stat");
            std::string line;
            std::getline(stat, line);
            // The state follows the command name, which is in parentheses and may hold blanks.
            const size_t nameEnd = line.rfind(')');
            if (inCall && nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] == 'S')
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
