// Times spawn-to-reply exchanges: posix_spawn a child with its standard input and output on
// two pipes, write the 4-byte version command, read the 24-byte reply. Three children alternate
// in batches (the daemon, the fixed-reply yardstick on the shared OpenSSL libraries the daemon
// loads, the same yardstick without them); the medians and the daemon's ratios to them are
// printed. Children are reaped after the timed loop.
//
//     daemon_spawn_probe <daemon> <fixed-reply child on libssl> <fixed-reply child> [exchanges per child]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/wait.h>

#include "spawn_exchange.h"

using spawnexchange::Exchange;
using spawnexchange::Median;

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <daemon> <fixed-reply child on libssl> <fixed-reply child> [exchanges]\n",
                     argv[0]);
        return 2;
    }
    const int exchanges = argc > 4 ? std::atoi(argv[4]) : 200;
    const int batch = 20;
    std::vector<int64_t> daemonTimes, sharedTimes, childTimes;
    std::vector<pid_t> children;
    for (int done = 0; done < exchanges; done += batch) {
        for (int i = 0; i < batch; ++i)
            childTimes.push_back(Exchange(argv[3], false, children));
        for (int i = 0; i < batch; ++i)
            sharedTimes.push_back(Exchange(argv[2], false, children));
        for (int i = 0; i < batch; ++i)
            daemonTimes.push_back(Exchange(argv[1], true, children));
    }
    // The daemon waits 4 seconds after its answer: end the answered children now.
    for (pid_t pid : children)
        kill(pid, SIGKILL);
    for (pid_t pid : children)
        waitpid(pid, nullptr, 0);
    const auto failed = [](const std::vector<int64_t>& times) { return std::count(times.begin(), times.end(), -1) > 0; };
    if (failed(daemonTimes) || failed(sharedTimes) || failed(childTimes)) {
        std::fprintf(stderr, "daemon_spawn: an exchange failed\n");
        return 1;
    }
    std::printf("spawn + version reply, median of %d: daemon %.0f us, fixed-reply C child on shared libssl and "
                "libcrypto %.0f us, without them %.0f us\n",
                static_cast<int>(daemonTimes.size()), Median(daemonTimes) / 1000, Median(sharedTimes) / 1000,
                Median(childTimes) / 1000);
    std::printf("%-58s %.2f\n", "daemon / fixed-reply child on libssl (goal <= 1.3)",
                Median(daemonTimes) / Median(sharedTimes));
    std::printf("%-58s %.2f\n", "daemon / fixed-reply child without libssl (reference)",
                Median(daemonTimes) / Median(childTimes));
    return 0;
}
