// The raw spawn-to-reply exchange with a child on two pipes, shared by the probes that time
// the daemon's start-up against a yardstick.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

extern char** environ;

namespace spawnexchange {

// Loops because a pipe read may return fewer bytes than asked; it answers false as soon as read
// reports end of file (0) or an error before `length` bytes have come, e.g. a child that exits
// after writing 10 of the 24 reply bytes.
inline bool ReadAll(int fd, char* to, size_t length)
{
    size_t got = 0;
    while (got < length) {
        const ssize_t n = read(fd, to + got, length - got);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// One exchange; the child's pid goes to `children`. Nanoseconds, or -1 on failure.
inline int64_t Exchange(const char* program, bool daemon, std::vector<pid_t>& children)
{
    // `in` carries the command to the child's standard input and `out` carries its standard output
    // back.
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The file actions run in order, so after the two dup2 calls the child closes all four pipe
    // ends and keeps only descriptors 0 and 1.
    for (int fd : {in[0], in[1], out[0], out[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    char* const daemonArgs[] = {const_cast<char*>(program), const_cast<char*>("run"),
                                const_cast<char*>("https://gateway.invalid/"), const_cast<char*>("sid"), nullptr};
    char* const childArgs[] = {const_cast<char*>(program), nullptr};

    // The clock starts before posix_spawn, so the time covers process creation as well as the
    // whole reply.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program, &actions, nullptr, daemon ? daemonArgs : childArgs, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends so that ReadAll sees end of file, and returns false, if
    // the child exits without answering.
    close(in[0]);
    close(out[1]);
    const uint32_t command = 2;
    char reply[24];
    const bool ok = rc == 0 && write(in[1], &command, sizeof command) == sizeof command &&
                    ReadAll(out[0], reply, sizeof reply);
    const auto end = std::chrono::steady_clock::now();
    close(in[1]);
    close(out[0]);
    // The pid is kept whenever the spawn succeeded, even when the exchange then failed, so the
    // caller holds every child it started.
    if (rc == 0)
        children.push_back(pid);
    return ok ? std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() : -1;
}

// Takes the vector by value so sorting leaves the caller's copy alone; expects at least one value
// and picks the upper middle for an even count, e.g. {1, 2, 3, 4} gives 3.
inline double Median(std::vector<int64_t> values)
{
    std::sort(values.begin(), values.end());
    return static_cast<double>(values[values.size() / 2]);
}

}  // namespace spawnexchange
