// Times spawn-to-reply exchanges: posix_spawn a child with its standard input and output on
// two pipes, write the 4-byte version command, read the 24-byte reply. Two children alternate
// in batches (the daemon and the fixed-reply yardstick); the medians and their ratio are
// printed. Children are reaped after the timed loop.
//
//     daemon_spawn_probe <daemon> <fixed-reply child> [exchanges per child]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

bool ReadAll(int fd, char* to, size_t length)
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
int64_t Exchange(const char* program, bool daemon, std::vector<pid_t>& children)
{
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    char* const daemonArgs[] = {const_cast<char*>(program), const_cast<char*>("run"),
                                const_cast<char*>("https://gateway.invalid/"), const_cast<char*>("sid"), nullptr};
    char* const childArgs[] = {const_cast<char*>(program), nullptr};

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program, &actions, nullptr, daemon ? daemonArgs : childArgs, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    const uint32_t command = 2;
    char reply[24];
    const bool ok = rc == 0 && write(in[1], &command, sizeof command) == sizeof command &&
                    ReadAll(out[0], reply, sizeof reply);
    const auto end = std::chrono::steady_clock::now();
    close(in[1]);
    close(out[0]);
    if (rc == 0)
        children.push_back(pid);
    return ok ? std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() : -1;
}

double Median(std::vector<int64_t> values)
{
    std::sort(values.begin(), values.end());
    return static_cast<double>(values[values.size() / 2]);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <daemon> <fixed-reply child> [exchanges]\n", argv[0]);
        return 2;
    }
    const int exchanges = argc > 3 ? std::atoi(argv[3]) : 200;
    const int batch = 20;
    std::vector<int64_t> daemonTimes, childTimes;
    std::vector<pid_t> children;
    for (int done = 0; done < exchanges; done += batch) {
        for (int i = 0; i < batch; ++i)
            childTimes.push_back(Exchange(argv[2], false, children));
        for (int i = 0; i < batch; ++i)
            daemonTimes.push_back(Exchange(argv[1], true, children));
    }
    // The daemon waits 4 seconds after its answer: end the answered children now.
    for (pid_t pid : children)
        kill(pid, SIGKILL);
    for (pid_t pid : children)
        waitpid(pid, nullptr, 0);
    if (std::count(daemonTimes.begin(), daemonTimes.end(), -1) || std::count(childTimes.begin(), childTimes.end(), -1)) {
        std::fprintf(stderr, "daemon_spawn: an exchange failed\n");
        return 1;
    }
    std::printf("spawn + version reply, median of %d: daemon %.0f us, fixed-reply C child %.0f us\n",
                static_cast<int>(daemonTimes.size()), Median(daemonTimes) / 1000, Median(childTimes) / 1000);
    std::printf("%-44s %.2f\n", "daemon / fixed-reply child (goal <= 1.5)", Median(daemonTimes) / Median(childTimes));
    return 0;
}
