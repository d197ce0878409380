// Lines per second of a detail log line (formatMessage + UFileErrorLog::WriteLine at the
// default level 63) against one plain write(2) of the same finished line to a file in the
// same folder. Prints the ratio; the goal is at least 0.5.

#include "UFileErrorLog.h"
#include "UFormatter.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

std::string g_folder;

const char kMessage[] = "connected to the gateway, waiting for its answer";

void BM_PlainWrite(benchmark::State& state)
{
    std::string path = g_folder + "/plain.log";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // The same bytes a log line carries: prefix and five fields.
    std::string line = "2025-10-09, 9:05:03:042, 1200,1207,, 48, /file_log_bench, 42, Bench::run, ";
    line += kMessage;
    line += "\n";
    for (auto _ : state) {
        ssize_t written = write(fd, line.data(), line.size());
        benchmark::DoNotOptimize(written);
    }
    close(fd);
    unlink(path.c_str());
    state.SetItemsProcessed(state.iterations());
}

void BM_LogLine(benchmark::State& state)
{
    std::string path = g_folder + "/bench.log";
    UFileErrorLog log;
    if (log.Open(path.c_str(), "a") != 0) {
        state.SkipWithError("cannot open the log");
        return;
    }
    for (auto _ : state) {
        int written = log.WriteLine(
            formatMessage("%1, %2, %3, %4, %5\n", 48, "/file_log_bench", 42, "Bench::run", kMessage).str());
        benchmark::DoNotOptimize(written);
    }
    log.Close();
    unlink(path.c_str());
    unlink((path + ".bak").c_str());
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PlainWrite);
BENCHMARK(BM_LogLine);

} // namespace

int main(int argc, char** argv)
{
    const ScratchFolder folder("trelk-log-bench");
    if (!folder.ok())
        return 1;
    // The log reads its level from "trelkcorp.conf" under HOME: a fresh one holds the default 63.
    setenv("HOME", folder.path().c_str(), 1);
    g_folder = folder.path();

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintGoalRatio("file_log_bench", "log-line/plain-write-speed", "BM_LogLine", "BM_PlainWrite", false,
                            ">=", "0.5");
    benchmark::Shutdown();
    return 0;
}
