// A file check of one 256 MiB file (existence, size, time and MD5, as the daemon runs it)
// against `md5sum` on the same file, both reading it from the page cache. The ratio is
// md5sum's time / the check's time: the goal is at least 0.9.
#include "FileChecker.h"
#include "ratio_reporter.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{

constexpr size_t kFileBytes = size_t(256) << 20;
constexpr int kIterations = 3;

std::string g_file;

const std::vector<unsigned char>& block()
{
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> v(4 << 20);
        unsigned x = 54321;
        for (auto& b : v)
            b = static_cast<unsigned char>((x = x * 1103515245 + 12345) >> 16);
        return v;
    }();
    return data;
}

// Every byte but letters and digits as %XX, as the gateway sends names.
std::string encoded(const std::string& text)
{
    std::string out;
    char hex[4];
    for (unsigned char c : text)
    {
        if (isalnum(c))
            out += char(c);
        else
        {
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

void BM_FileCheck(benchmark::State& state)
{
    const std::string request = "x&count=1&name1=" + encoded(g_file) + "&size1=" + std::to_string(kFileBytes);
    for (auto _ : state)
    {
        FileChecker checker(std::vector<char>(request.begin(), request.end()));
        if (!checker.Run())
            state.SkipWithError("the file check failed");
        benchmark::DoNotOptimize(checker.GetReply().data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

void BM_Md5sumCommand(benchmark::State& state)
{
    runCommandPerIteration(state, {"md5sum", g_file}, kFileBytes);
}

BENCHMARK(BM_FileCheck)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5sumCommand)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runFileBenchmarks(argc, argv, "file_check_bench", block(), kFileBytes, g_file,
                             [](const RatioReporter& reporter) {
                                 reporter.PrintGoalRatio("file_check_bench", "file-check/md5sum-speed", "BM_FileCheck",
                                                         "BM_Md5sumCommand", true, ">=", "0.9");
                             });
}
