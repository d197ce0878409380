// Cost of a log site: one whose level is off (a pointer test and a level query) and one
// that writes its five-field line through a log that hands it to write(2), both against a
// plain write(2) of the same bytes to the same file. Prints both costs as ratios to it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>

#include "IUErrorLog.h"
#include "ratio_reporter.h"

namespace {

const char kFunction[] = "Bench::run";
const char kMessage[] = "connected to the gateway, waiting for its answer";

// A log that writes every line with one write(2), nothing more.
class WriteErrorLog : public IUErrorLog
{
public:
    explicit WriteErrorLog(int fd) : m_fd(fd) {}
    int Open(const char*, const char*) override { return 0; }
    int Close() override { return 0; }
    int WriteLogByte(const void*, int) override { return 0; }
    int WriteLabelledBytes(const char*, const void*, int) override { return 0; }
    int WriteLine(const char* line) override { return static_cast<int>(write(m_fd, line, strlen(line))); }
    const char* GetLogPath() override { return ""; }

private:
    int m_fd;
};

std::string g_path;

int openTarget()
{
    return open(g_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
}

void BM_PlainWrite(benchmark::State& state)
{
    int fd = openTarget();
    std::string line = ulog::makeLine(48, "/log_site_bench", 42, kFunction, kMessage);
    for (auto _ : state)
        benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
    close(fd);
}

// A detail site (threshold 47) under a log at the level of the argument: 47 = off, 63 = on.
void BM_Site(benchmark::State& state)
{
    int fd = openTarget();
    WriteErrorLog log(fd);
    log.SetLevel(static_cast<int>(state.range(0)));
    g_pErrorLog = &log;
    for (auto _ : state)
        ULOG_DETAIL(kFunction, kMessage);
    g_pErrorLog = nullptr;
    close(fd);
}

BENCHMARK(BM_PlainWrite);
BENCHMARK(BM_Site)->Name("BM_SiteOff")->Arg(47);
BENCHMARK(BM_Site)->Name("BM_SiteWritten")->Arg(63);

}  // namespace

int main(int argc, char** argv)
{
    const ScratchFolder folder("trelk-site-bench");
    if (!folder.ok())
        return 1;
    g_path = folder.file("lines.log");

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Costs against the plain write: the arguments are swapped so the quotient is ours / plain.
    reporter.PrintRatio("disabled log site / plain write (cost)", "BM_PlainWrite", "BM_SiteOff", true);
    reporter.PrintRatio("written log line / plain write (cost)", "BM_PlainWrite", "BM_SiteWritten", true);
    benchmark::Shutdown();
    return 0;
}
