// CString append, copy and Format, and formatMessage, against std::string and snprintf on the
// same inputs, printed as ratios to the standard-library yardstick of the same run.

#include "String.h"
#include "UFormatter.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// Six characters without the terminator, so the 64 appends build a 384-character string each
// iteration.
const char kWord[] = "token,";
constexpr int kWords = 64;
const char kMessage[] = "connected to the gateway, waiting for its answer";
// 200 characters, beyond the short-string buffer of common std::string implementations, so both
// copies must allocate.
const std::string kLongText(200, 'x');

void BM_AppendCString(benchmark::State& state)
{
    for (auto _ : state) {
        CString s;
        for (int i = 0; i < kWords; ++i)
            s += kWord;
        // Using the length keeps the compiler from discarding the appends.
        benchmark::DoNotOptimize(s.GetLength());
    }
}

// The same with the room reserved first, as loops that append are meant to do.
void BM_AppendCStringReserved(benchmark::State& state)
{
    for (auto _ : state) {
        CString s;
        // Asks for 64 × 6 = 384 characters (sizeof kWord − 1 leaves out the terminator);
        // ReleaseBuffer(0) then sets the length back to empty so the appends start from nothing.
        s.GetBuffer(kWords * (sizeof kWord - 1));
        s.ReleaseBuffer(0);
        for (int i = 0; i < kWords; ++i)
            s += kWord;
        benchmark::DoNotOptimize(s.GetLength());
    }
}

void BM_AppendStdString(benchmark::State& state)
{
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < kWords; ++i)
            s += kWord;
        benchmark::DoNotOptimize(s.size());
    }
}

void BM_CopyCString(benchmark::State& state)
{
    // Built once outside the loop, so only the copy constructor is timed.
    const CString text(kLongText.c_str());
    for (auto _ : state) {
        CString copy(text);
        benchmark::DoNotOptimize(copy.GetLength());
    }
}

void BM_CopyStdString(benchmark::State& state)
{
    for (auto _ : state) {
        std::string copy(kLongText);
        benchmark::DoNotOptimize(copy.size());
    }
}

void BM_FormatCString(benchmark::State& state)
{
    int n = 0;
    for (auto _ : state) {
        CString s;
        // The pre-incremented counter gives each call a different number to format.
        s.Format("%s-%d-%08x-%.2f", "session", ++n, 0xBEEFu, 2.5);
        benchmark::DoNotOptimize(s.GetLength());
    }
}

void BM_FormatSnprintf(benchmark::State& state)
{
    int n = 0;
    for (auto _ : state) {
        char buffer[128];
        const int len = snprintf(buffer, sizeof buffer, "%s-%d-%08x-%.2f", "session", ++n, 0xBEEFu, 2.5);
        // A negative snprintf result is clamped to 0, and the text is copied into a std::string so
        // that the yardstick also ends with a string object.
        std::string s(buffer, len > 0 ? len : 0);
        benchmark::DoNotOptimize(s.size());
    }
}

void BM_FormatMessage(benchmark::State& state)
{
    int line = 0;
    for (auto _ : state) {
        // The positional markers %1 to %5 take the same five values that BM_LogLineSnprintf passes
        // to its format, so both build the same log line.
        UFormatter f = formatMessage("%1, %2, %3, %4, %5\n", 48, "/string_bench", ++line, "Bench::run", kMessage);
        benchmark::DoNotOptimize(f.str());
    }
}

void BM_LogLineSnprintf(benchmark::State& state)
{
    int line = 0;
    for (auto _ : state) {
        char buffer[256];
        const int len = snprintf(buffer, sizeof buffer, "%d, %s, %d, %s, %s\n", 48, "/string_bench", ++line,
                                 "Bench::run", kMessage);
        std::string s(buffer, len > 0 ? len : 0);
        benchmark::DoNotOptimize(s.size());
    }
}

BENCHMARK(BM_AppendCString);
BENCHMARK(BM_AppendCStringReserved);
BENCHMARK(BM_AppendStdString);
BENCHMARK(BM_CopyCString);
BENCHMARK(BM_CopyStdString);
BENCHMARK(BM_FormatCString);
BENCHMARK(BM_FormatSnprintf);
BENCHMARK(BM_FormatMessage);
BENCHMARK(BM_LogLineSnprintf);

}  // namespace

namespace {

// Ratios as std::string or snprintf time / ours: above 1 means faster than the yardstick.
class StringRatios : public RatioReporter
{
public:
    // The ratios print after the base reporter has finished its own end of the run; each
    // PrintRatio call names the measured benchmark first and its yardstick second.
    void Finalize() override
    {
        RatioReporter::Finalize();
        PrintRatio("std::string append / CString append", "BM_AppendCString", "BM_AppendStdString", false);
        PrintRatio("std::string append / CString append, reserved", "BM_AppendCStringReserved",
                   "BM_AppendStdString", false);
        PrintRatio("std::string copy / CString copy", "BM_CopyCString", "BM_CopyStdString", false);
        PrintRatio("snprintf / CString::Format", "BM_FormatCString", "BM_FormatSnprintf", false);
        PrintRatio("snprintf log line / formatMessage", "BM_FormatMessage", "BM_LogLineSnprintf", false);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Passing this reporter to the run makes the ratios print once all benchmarks are done.
    StringRatios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
