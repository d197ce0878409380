// The HDLC codec (TrelkToHDLC, HDLCToTrelk) against a plain byte-loop RFC 1662 codec with the
// 256-entry FCS table, on 1500-byte frames of three patterns: random IP payload, LCP frames
// full of control bytes, all 0x7E. Printed as ratios to the yardstick of the same run.

#include "HDLCCodec.h"
#include "plain_hdlc_codec.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kPayload = 1500;

struct Pattern
{
    const char* name;
    std::vector<uint8_t> payload;  // FF 03 <protocol> ...
    bool lcp;
};

std::vector<Pattern> makePatterns()
{
    std::mt19937 rng(1662);
    std::vector<Pattern> patterns;
    std::vector<uint8_t> random(kPayload), control(kPayload), flags(kPayload, 0x7E);
    for (auto& b : random)
        b = static_cast<uint8_t>(rng());
    for (auto& b : control)
        b = static_cast<uint8_t>(rng() % 0x20);
    const uint8_t ip[] = {0xFF, 0x03, 0x00, 0x21}, lcp[] = {0xFF, 0x03, 0xC0, 0x21};
    std::copy(ip, ip + 4, random.begin());
    std::copy(lcp, lcp + 4, control.begin());
    std::copy(ip, ip + 4, flags.begin());
    patterns.push_back({"random", random, false});
    patterns.push_back({"lcp_control", control, true});
    patterns.push_back({"all_7e", flags, false});
    return patterns;
}

const std::vector<Pattern>& patterns()
{
    static const std::vector<Pattern> all = makePatterns();
    return all;
}

std::vector<char> trelkFrame(const Pattern& p)
{
    std::vector<char> frame = {'\xA7', 0, static_cast<char>(p.payload.size() >> 8),
                               static_cast<char>(p.payload.size() & 0xFF)};
    frame.insert(frame.end(), p.payload.begin(), p.payload.end());
    return frame;
}

void encodeOurs(benchmark::State& state, const Pattern* p)
{
    const std::vector<char> frame = trelkFrame(*p);
    std::vector<char> out(2 * frame.size());
    for (auto _ : state) {
        int n = TrelkToHDLC(frame.data(), static_cast<int>(frame.size()), out.data(), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p->payload.size()));
}

void encodePlain(benchmark::State& state, const Pattern* p)
{
    std::vector<uint8_t> out(2 * p->payload.size() + 8);
    for (auto _ : state) {
        size_t n = plainhdlc::encode(p->payload.data(), p->payload.size(), p->lcp, out.data());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p->payload.size()));
}

void decodeOurs(benchmark::State& state, const Pattern* p)
{
    std::vector<uint8_t> hdlc(2 * p->payload.size() + 8);
    hdlc.resize(plainhdlc::encode(p->payload.data(), p->payload.size(), p->lcp, hdlc.data()));
    std::vector<char> out(p->payload.size() + 64);
    for (auto _ : state) {
        unsigned consumed = 0;
        int n = HDLCToTrelk(reinterpret_cast<const char*>(hdlc.data()), static_cast<int>(hdlc.size()), out.data(),
                            static_cast<int>(out.size()), &consumed);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p->payload.size()));
}

void decodePlain(benchmark::State& state, const Pattern* p)
{
    std::vector<uint8_t> hdlc(2 * p->payload.size() + 8);
    hdlc.resize(plainhdlc::encode(p->payload.data(), p->payload.size(), p->lcp, hdlc.data()));
    std::vector<uint8_t> out(p->payload.size() + 64);
    for (auto _ : state) {
        size_t consumed = 0;
        long n = plainhdlc::decode(hdlc.data(), hdlc.size(), out.data(), out.size(), &consumed);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p->payload.size()));
}

std::string name(const char* what, const char* who, const Pattern& p)
{
    return std::string(what) + "/" + who + "/" + p.name;
}

// Yardstick time / ours: above 1 means faster than the plain codec.
class CodecRatios : public RatioReporter
{
public:
    void Finalize() override
    {
        RatioReporter::Finalize();
        for (const Pattern& p : patterns()) {
            for (const char* what : {"encode", "decode"}) {
                const std::string label = std::string(what) + " " + p.name + ": plain / ours";
                PrintRatio(label.c_str(), name(what, "ours", p).c_str(), name(what, "plain", p).c_str(), false);
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    for (const Pattern& p : patterns()) {
        benchmark::RegisterBenchmark(name("encode", "ours", p).c_str(), encodeOurs, &p);
        benchmark::RegisterBenchmark(name("encode", "plain", p).c_str(), encodePlain, &p);
        benchmark::RegisterBenchmark(name("decode", "ours", p).c_str(), decodeOurs, &p);
        benchmark::RegisterBenchmark(name("decode", "plain", p).c_str(), decodePlain, &p);
    }
    benchmark::Initialize(&argc, argv);
    CodecRatios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
