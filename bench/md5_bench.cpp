// MD5 throughput, each result printed as a ratio against OpenSSL measured in the same run:
//   CMD5 over a buffer                   against OpenSSL's EVP MD5 over the same buffer;
//   CSignature::GetFileDigest ("md5")    against `openssl dgst -md5` on the same 256 MiB file,
//                                        read from the page cache in both cases.
// A ratio is baseline time / our time: above 1 means faster than the yardstick.
#include "CMD5.h"
#include "CSignature.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace
{

constexpr size_t kBufferBytes = 4 << 20;
constexpr size_t kFileBytes = size_t(256) << 20;
constexpr int kFileIterations = 3;

std::string g_file;

const std::vector<unsigned char>& buffer()
{
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> v(kBufferBytes);
        unsigned x = 12345;
        for (auto& b : v)
            b = static_cast<unsigned char>((x = x * 1103515245 + 12345) >> 16);
        return v;
    }();
    return data;
}

void BM_CMD5(benchmark::State& state)
{
    const auto& data = buffer();
    unsigned char digest[CMD5::DIGEST_LENGTH];
    CMD5 md5;
    for (auto _ : state)
    {
        md5.Calculate(digest, reinterpret_cast<const char*>(data.data()), unsigned(data.size()));
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_OpenSSL_MD5(benchmark::State& state)
{
    const auto& data = buffer();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    for (auto _ : state)
    {
        EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_GetFileDigest(benchmark::State& state)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    for (auto _ : state)
    {
        if (!CSignature::GetFileDigest("md5", g_file, digest, &length))
            state.SkipWithError("GetFileDigest failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

void BM_OpensslDgstCommand(benchmark::State& state)
{
    runCommandPerIteration(state, {"openssl", "dgst", "-md5", g_file}, kFileBytes);
}

BENCHMARK(BM_CMD5);
BENCHMARK(BM_OpenSSL_MD5);
BENCHMARK(BM_GetFileDigest)->Iterations(kFileIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslDgstCommand)->Iterations(kFileIterations)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runFileBenchmarks(argc, argv, "md5_bench", buffer(), kFileBytes, g_file, [](const RatioReporter& reporter) {
        reporter.PrintRatio("CMD5 / OpenSSL EVP MD5, same buffer (CPU)", "BM_CMD5", "BM_OpenSSL_MD5", false);
        reporter.PrintGoalRatio("md5_bench", "GetFileDigest/openssl-dgst-speed", "BM_GetFileDigest",
                                "BM_OpensslDgstCommand", true, ">=", "0.9");
    });
}
