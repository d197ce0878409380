// Times spawn-to-reply exchanges: posix_spawn a child with its standard input and output on
// two pipes, write the 4-byte version command, read the 24-byte reply. Three children alternate
// in batches: the daemon; the yardstick, a C++ child with a fixed reply on the daemon's shared
// libraries (fixed_reply_cxx_child.cpp); and, for reference, a C child with the same reply on
// none. Prints the medians, the daemon's goal against the yardstick (at most 1.3 times its
// median) and its ratio to the C child. Children are reaped after the timed loop.
//
//     daemon_spawn_probe <daemon> <fixed-reply C++ child> <fixed-reply C child> [exchanges per child]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/wait.h>

#include "goal_line.h"
#include "spawn_exchange.h"

using spawnexchange::Exchange;
using spawnexchange::Median;

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <daemon> <fixed-reply C++ child> <fixed-reply C child> [exchanges]\n", argv[0]);
        return 2;
    }
    const int exchanges = argc > 4 ? std::atoi(argv[4]) : 200;
    const int batch = 20;
    std::vector<int64_t> daemonTimes, cxxTimes, childTimes;
    std::vector<pid_t> children;
    for (int done = 0; done < exchanges; done += batch) {
        for (int i = 0; i < batch; ++i)
            childTimes.push_back(Exchange(argv[3], false, children));
        for (int i = 0; i < batch; ++i)
            cxxTimes.push_back(Exchange(argv[2], false, children));
        for (int i = 0; i < batch; ++i)
            daemonTimes.push_back(Exchange(argv[1], true, children));
    }
    // The daemon waits 4 seconds after its answer: end the answered children now.
    for (pid_t pid : children)
        kill(pid, SIGKILL);
    for (pid_t pid : children)
        waitpid(pid, nullptr, 0);
    const auto failed = [](const std::vector<int64_t>& times) { return std::count(times.begin(), times.end(), -1) > 0; };
    if (failed(daemonTimes) || failed(cxxTimes) || failed(childTimes)) {
        std::fprintf(stderr, "daemon_spawn: an exchange failed\n");
        return 1;
    }
    const double daemon = Median(daemonTimes), cxx = Median(cxxTimes), child = Median(childTimes);
    std::printf("spawn + version reply, median of %d exchanges each:\n", static_cast<int>(daemonTimes.size()));
    std::printf("  %-48s %6.0f us\n", "daemon", daemon / 1000);
    std::printf("  %-48s %6.0f us\n", "fixed-reply C++ child, the daemon's libraries", cxx / 1000);
    std::printf("  %-48s %6.0f us\n", "fixed-reply C child, no libraries", child / 1000);
    PrintGoal("daemon_spawn", "daemon/fixed-reply-cxx-child", daemon / cxx, "<=", "1.3");
    std::printf("%-50s %.2f\n", "daemon / fixed-reply C child (reference)", daemon / child);
    return 0;
}
