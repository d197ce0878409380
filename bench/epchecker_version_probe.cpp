// Times the desktop client's version query (EPChecker::GetPolicyServerVersion: spawn, request,
// reply, with its deadline and reaping) against the raw spawn-and-exchange of
// daemon_spawn_probe with the same daemon, in alternating batches; prints the medians and
// their ratio.
//
//     epchecker_version_probe <daemon> [exchanges per contender]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "goal_line.h"
#include "spawn_exchange.h"
#include "trelk/qt/ChildReaper.h"
#include "trelk/qt/EPChecker.h"

namespace {

// Children of this process (the client's daemons are not handed out by pid).
std::vector<pid_t> ownChildren()
{
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(entry->d_name);
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        if (pid <= 0 || !std::getline(stat, line))
            continue;
        const size_t close = line.rfind(')');
        pid_t parent = 0;
        char state = 0;
        if (close != std::string::npos && std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == getpid())
            pids.push_back(pid);
    }
    if (proc)
        closedir(proc);
    return pids;
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <daemon> [exchanges]\n", argv[0]);
        return 2;
    }
    const int exchanges = argc > 2 ? std::atoi(argv[2]) : 200;
    const int batch = 20;
    trelk::qt::EPChecker checker;
    checker.m_policyServerPath = argv[1];
    checker.m_gatewayUrl = "https://gateway.invalid/";
    checker.m_sessionId = "sid";

    std::vector<int64_t> clientTimes, rawTimes;
    std::vector<pid_t> rawChildren;
    bool ok = true;
    for (int done = 0; done < exchanges; done += batch) {
        for (int i = 0; i < batch; ++i)
            rawTimes.push_back(spawnexchange::Exchange(argv[1], true, rawChildren));
        for (int i = 0; i < batch; ++i) {
            std::string version;
            QElapsedTimer timer;
            timer.start();
            ok = checker.GetPolicyServerVersion(version) && ok;
            clientTimes.push_back(timer.nsecsElapsed());
        }
        // The daemons wait 4 seconds after their answer: end this batch's now.
        for (pid_t pid : ownChildren())
            kill(pid, SIGKILL);
        for (pid_t pid : rawChildren)
            waitpid(pid, nullptr, 0);
        rawChildren.clear();
        QElapsedTimer drain;
        drain.start();
        while (trelk::qt::ChildReaper::instance().pending() > 0 && drain.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    if (!ok || std::count(rawTimes.begin(), rawTimes.end(), -1)) {
        std::fprintf(stderr, "epchecker_version: an exchange failed\n");
        return 1;
    }
    const double client = spawnexchange::Median(clientTimes), raw = spawnexchange::Median(rawTimes);
    std::printf("version query, median of %d: EPChecker %.0f us, raw spawn and exchange %.0f us\n",
                static_cast<int>(clientTimes.size()), client / 1000, raw / 1000);
    PrintGoal("epchecker_version", "EPChecker/raw-exchange", client / raw, "<=", "1.2");
    return 0;
}
