// One listing of the running processes' names as a recurring process check makes it, with the
// command-line descriptors kept from the previous listing, against a fresh listing that opens
// each "/proc/<pid>/cmdline" by path (what a one-shot check does). Prints fresh time / kept
// time: above 1 means the kept listing is faster.
#include "ProcessCommandLines.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

namespace {

void BM_FreshListing(benchmark::State& state)
{
    CArray<CString> names;
    for (auto _ : state) {
        ProcessCommandLines commandLines;
        benchmark::DoNotOptimize(commandLines.List(names));
    }
    state.counters["processes"] = names.GetSize();
}

void BM_KeptListing(benchmark::State& state)
{
    CArray<CString> names;
    ProcessCommandLines commandLines;
    commandLines.List(names);
    for (auto _ : state)
        benchmark::DoNotOptimize(commandLines.List(names));
    state.counters["processes"] = names.GetSize();
}

BENCHMARK(BM_FreshListing);
BENCHMARK(BM_KeptListing);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("fresh process listing / kept listing", "BM_KeptListing", "BM_FreshListing", false);
    benchmark::Shutdown();
    return 0;
}
