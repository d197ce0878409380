// Shared by the benchmarks that print their results as ratios against a yardstick measured in
// the same run, and that read a large file from the page cache.
#pragma once

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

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

    // Prints baseline time / our time: above 1 means faster than the yardstick.
    void PrintRatio(const char* what, const char* ours, const char* baseline, bool wallTime) const
    {
        const auto& times = wallTime ? m_real : m_cpu;
        auto o = times.find(ours);
        auto b = times.find(baseline);
        if (o != times.end() && b != times.end() && o->second > 0)
            printf("ratio %-48s %.2f\n", what, b->second / o->second);
        fflush(stdout);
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

// Writes a temporary file of `bytes` bytes (data repeated) under $TMPDIR or /tmp and reads it
// once, so that every contender finds it in the page cache. Sets path even on failure, when
// a file was made, so that the caller can remove it.
inline bool makeCachedFile(const char* prefix, const std::vector<unsigned char>& data, size_t bytes, std::string& path)
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    path = name.data();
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
