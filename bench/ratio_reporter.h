// Shared by the benchmarks that print their results as ratios against a yardstick measured in
// the same run, and that read a large file from the page cache.
#pragma once

#include <benchmark/benchmark.h>

#include "goal_line.h"
#include "support/ScratchFolder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

// Keeps the best time per iteration of every benchmark for the ratios: CPU time for in-process
// pairs (steadier on a busy machine), wall time where the yardstick is a child.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            keepBest(m_real, run.run_name.function_name, run.GetAdjustedRealTime());
            keepBest(m_cpu, run.run_name.function_name, run.GetAdjustedCPUTime());
        }
    }

    // Baseline time / our time: above 1 means faster than the yardstick. NaN when either did
    // not run to its end.
    double Ratio(const char* ours, const char* baseline, bool wallTime) const
    {
        const auto& times = wallTime ? m_real : m_cpu;
        auto o = times.find(ours);
        auto b = times.find(baseline);
        return o != times.end() && b != times.end() && o->second > 0 ? b->second / o->second : NAN;
    }

    // Prints Ratio() as a figure for reference.
    void PrintRatio(const char* what, const char* ours, const char* baseline, bool wallTime) const
    {
        const double ratio = Ratio(ours, baseline, wallTime);
        if (std::isfinite(ratio))
            printf("ratio %-48s %.3g\n", what, ratio);
        fflush(stdout);
    }

    // Prints Ratio() as the goal line of benchmark's goal label: "n/a" when it could not be
    // measured.
    void PrintGoalRatio(const char* benchmark, const char* label, const char* ours, const char* baseline,
                        bool wallTime, const char* op, const char* bound) const
    {
        PrintGoal(benchmark, label, Ratio(ours, baseline, wallTime), op, bound);
    }

private:
    static void keepBest(std::map<std::string, double>& times, const std::string& name, double t)
    {
        auto it = times.find(name);
        if (it == times.end() || t < it->second)
            times[name] = t;
    }

    std::map<std::string, double> m_real;
    std::map<std::string, double> m_cpu;
};

// Writes the file `path` of `bytes` bytes (data repeated) and reads it once, so that every
// contender finds it in the page cache.
inline bool makeCachedFile(const std::string& path, const std::vector<unsigned char>& data, size_t bytes)
{
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = true;
    for (size_t written = 0; ok && written < bytes; written += data.size())
        ok = write(fd, data.data(), data.size()) == ssize_t(data.size());
    std::vector<char> sink(1 << 20);
    ok = ok && lseek(fd, 0, SEEK_SET) == 0;
    while (ok && read(fd, sink.data(), sink.size()) > 0)
    {
    }
    close(fd);
    return ok;
}

// Runs the command (found on PATH, its output thrown away) once per iteration, as a yardstick
// that digests `bytes` bytes each time.
inline void runCommandPerIteration(benchmark::State& state, std::vector<std::string> args, size_t bytes)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    for (auto _ : state)
    {
        pid_t pid = 0;
        int status = 0;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError((args[0] + " failed").c_str());
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// The main() of a benchmark over one cached file: writes it (see makeCachedFile) in a scratch
// folder named after prefix, sets path to it, runs the benchmarks, removes it and hands the
// reporter to printRatios.
template <class PrintRatios>
int runFileBenchmarks(int argc, char** argv, const char* prefix, const std::vector<unsigned char>& data,
                      size_t bytes, std::string& path, PrintRatios printRatios)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const ScratchFolder folder(prefix);
    path = folder.file("data");
    if (!folder.ok() || !makeCachedFile(path, data, bytes))
    {
        fprintf(stderr, "%s: cannot write the test file %s\n", prefix, folder.error().c_str());
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    fflush(stdout);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
