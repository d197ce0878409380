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

#include <sys/wait.h>

#include "spawn_exchange.h"

using spawnexchange::Exchange;
using spawnexchange::Median;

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
