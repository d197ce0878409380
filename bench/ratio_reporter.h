// Console output of Google Benchmark plus, once all runs are done, one line per pair of
// benchmarks: the subject's time per iteration divided by its baseline's, both measured in
// the same run (above 1: the subject is slower).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

class PairRatioReporter : public benchmark::ConsoleReporter {
public:
    struct Pair {
        std::string label;
        std::string subject;
        std::string baseline;
    };

    explicit PairRatioReporter(std::vector<Pair> pairs) : m_pairs(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.iterations > 0)
                m_times[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const Pair& pair : m_pairs) {
            const auto subject = m_times.find(pair.subject);
            const auto baseline = m_times.find(pair.baseline);
            if (subject != m_times.end() && baseline != m_times.end() && baseline->second > 0)
                std::printf("%-44s %.2f\n", pair.label.c_str(), subject->second / baseline->second);
        }
    }

private:
    std::vector<Pair> m_pairs;
    std::map<std::string, double> m_times;
};
