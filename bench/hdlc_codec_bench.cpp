// The HDLC codec (TrelkToHDLC, HDLCToTrelk) and the channels built on it against a plain
// byte-loop RFC 1662 codec with the 256-entry FCS table, on 1500-byte frames of three
// patterns: random IP payload, LCP frames full of control bytes, all 0x7E. The channels run
// over an in-memory transport, on a link whose peer's character map is 0 (as the yardstick): the converter's streaming Read (Trelk frames to HDLC) and
// Write (HDLC to Trelk frames), the frame packetizer's HDLC-mode Read and Write. Printed as
// ratios to the yardstick of the same run.

#include "EventHandlerImplBase.h"
#include "HDLCCodec.h"
#include "UHDLCToTrelkConvertorChannel.h"
#include "UHashTable.h"
#include "UTrelkFramePacketizerChannel.h"
#include "plain_hdlc_codec.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// Times the HDLC codec under test and two channels built on it against the byte-loop codec of
// plain_hdlc_codec.h, on three 1500-byte payload patterns, and prints each pair as a ratio.
// makePatterns builds the payloads once. trelkFrame, hdlcStream and trelkStream turn them into
// each benchmark's input, and MemoryTransport feeds the streams to the channels from memory. main
// registers ten benchmarks per pattern under names made by name(), and CodecRatios looks up those
// same names after the run, so a name changed on one side only leaves its ratio unprinted or
// marked n/a.
UEventHandlerImplBase g_defaultEventHandler;

namespace {

// Size of every payload, address and control bytes included; buffers are sized from it, e.g. 2 *
// 1500 + 8 = 3008 bytes, above the plain encoder's worst case of 2n + 6 = 3006.
constexpr size_t kPayload = 1500;

struct Pattern
{
    const char* name;
    std::vector<uint8_t> payload;  // FF 03 <protocol> ...
    // Makes the plain encoder escape every byte below 0x20 as well, which is where the control
    // pattern gets its extra escapes.
    bool lcp;
};

std::vector<Pattern> makePatterns()
{
    // A fixed seed, so every run times the same bytes and runs can be compared.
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
    // The header overwrites the first four flags, so in this pattern only the remaining 1496 bytes
    // are 0x7E, each of which the plain encoder escapes.
    std::copy(ip, ip + 4, flags.begin());
    patterns.push_back({"random", random, false});
    patterns.push_back({"lcp_control", control, true});
    patterns.push_back({"all_7e", flags, false});
    return patterns;
}

const std::vector<Pattern>& patterns()
{
    // Built on first use and kept for the whole program, because main passes pointers to these
    // elements to RegisterBenchmark; the vector must never be rebuilt.
    static const std::vector<Pattern> all = makePatterns();
    return all;
}

std::vector<char> trelkFrame(const Pattern& p)
{
    // A four-byte header, then the payload. Byte 1 stays zero, and bytes 2 and 3 hold the payload
    // length high byte first, so 1500 gives 0x05 0xDC.
    std::vector<char> frame(4 + p.payload.size());
    frame[0] = '\xA7';
    frame[2] = static_cast<char>(p.payload.size() >> 8);
    frame[3] = static_cast<char>(p.payload.size() & 0xFF);
    std::copy(p.payload.begin(), p.payload.end(), frame.begin() + 4);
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
    // Only payload bytes are counted, as in encodePlain, so the two throughput figures compare
    // directly.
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
    // The input is encoded once with the plain encoder and trimmed to its real length, so both
    // decoders read identical bytes.
    hdlc.resize(plainhdlc::encode(p->payload.data(), p->payload.size(), p->lcp, hdlc.data()));
    // The plain decoder stores the two FCS bytes before it returns, 1502 bytes for this payload,
    // so the output gets 64 bytes of slack.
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

constexpr int kStreamFrames = 16;
// Caps each transport read and each converter Write, and sizes the channels' read buffers, so a
// longer stream takes several calls.
constexpr int kChunk = 16384;

// Hands out its stream once in reads of up to kChunk bytes, then nothing; swallows writes.
class MemoryTransport : public IUChannelImpl
{
public:
    std::string stream;
    size_t pos = 0;

    int Open() override
    {
        m_bOpened = true;
        return 0;
    }
    int Read(char* buffer, int size) override
    {
        // Takes the least of the caller's size, kChunk and what is left; once pos reaches the end
        // it copies nothing and answers 0.
        const size_t n = std::min({static_cast<size_t>(size), static_cast<size_t>(kChunk), stream.size() - pos});
        std::memcpy(buffer, stream.data() + pos, n);
        pos += n;
        return static_cast<int>(n);
    }
    // Reports every byte as taken without storing any, so the write benchmarks count no transport
    // copy.
    int Write(const char*, int, int length) override { return length; }
    int getType() override { return 0; }
    bool exhausted() const { return pos == stream.size(); }
};

std::string hdlcStream(const Pattern& p)
{
    std::vector<uint8_t> one(2 * p.payload.size() + 8);
    // One frame is encoded with the plain encoder and repeated 16 times, so the channel reads and
    // streamDecodePlain see the same bytes.
    one.resize(plainhdlc::encode(p.payload.data(), p.payload.size(), p.lcp, one.data()));
    std::string stream;
    for (int i = 0; i < kStreamFrames; ++i)
        stream.append(one.begin(), one.end());
    return stream;
}

std::string trelkStream(const Pattern& p)
{
    const std::vector<char> frame = trelkFrame(p);
    std::string stream;
    for (int i = 0; i < kStreamFrames; ++i)
        stream.append(frame.begin(), frame.end());
    return stream;
}

void fastSettings(IUChannel& channel, bool fast)
{
    UPropertyList settings;
    // Both properties are set before the channel is opened on the last line; converter benchmarks
    // pass true and packetizer benchmarks pass false.
    settings.setProperty("FastPPPMode", fast ? "1" : "0");
    settings.setProperty("tunnel_dtls", "0");
    channel.setProperties(settings);
    channel.Open();
}

// An LCP Configure-Ack of map 0 (FF 03 C0 21 02 01 00 0A 02 06 00 00 00 00): the link as a
// gateway negotiates it, escaping what the yardstick escapes.
const char kAckMap0[] = "\xFF\x03\xC0\x21\x02\x01\x00\x0A\x02\x06\x00\x00\x00\x00";
// sizeof counts the literal's closing zero, hence minus 1, giving 14. strlen would stop at the
// first embedded zero.
constexpr size_t kAckMap0Size = sizeof kAckMap0 - 1;

std::string trelkAckMap0()
{
    // The trelkFrame layout around the ack, with the length 14 in a single byte. The
    // explicit-length strings keep the embedded zero bytes.
    return std::string("\xA7\x00\x00", 3) + static_cast<char>(kAckMap0Size) + std::string(kAckMap0, kAckMap0Size);
}

void setStreamBytes(benchmark::State& state, const Pattern* p)
{
    // Payload bytes times 16 frames per iteration, the same count as the stream yardsticks use.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p->payload.size() * kStreamFrames));
}

// Reads the whole stream through `channel`.
void drain(IUChannel& channel, MemoryTransport& transport, std::vector<char>& out)
{
    // Rewinds the transport so that each call reads the whole stream again.
    transport.pos = 0;
    int n;
    // Keeps reading while a call yields bytes or input remains, so a 0 returned mid-stream does
    // not end the drain; it ends at the first non-positive result after the stream is used up.
    do {
        n = channel.Read(out.data(), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(n);
    } while (n > 0 || !transport.exhausted());
}

void converterReadOurs(benchmark::State& state, const Pattern* p)
{
    MemoryTransport transport;
    UHDLCToTrelkConvertorChannel converter(&transport);
    fastSettings(converter, true);
    std::vector<char> out(kChunk);
    // The map-0 ack is read through the converter before timing, so only the frame stream is timed
    // on the link the opening comment describes.
    transport.stream = trelkAckMap0();
    drain(converter, transport, out);
    transport.stream = trelkStream(*p);
    for (auto _ : state)
        drain(converter, transport, out);
    setStreamBytes(state, p);
}

void converterWriteOurs(benchmark::State& state, const Pattern* p)
{
    MemoryTransport transport;
    UHDLCToTrelkConvertorChannel converter(&transport);
    fastSettings(converter, true);
    const std::string stream = hdlcStream(*p);
    for (auto _ : state) {
        // Feeds the stream in kChunk pieces; Write takes the start offset as its second argument
        // instead of an advanced pointer.
        for (size_t at = 0; at < stream.size(); at += kChunk) {
            int n = converter.Write(stream.data(), static_cast<int>(at),
                                    static_cast<int>(std::min<size_t>(kChunk, stream.size() - at)));
            benchmark::DoNotOptimize(n);
        }
    }
    setStreamBytes(state, p);
}

void packetizerReadOurs(benchmark::State& state, const Pattern* p)
{
    MemoryTransport transport;
    transport.stream = hdlcStream(*p);
    UTrelkFramePacketizerChannel packetizer(&transport);
    fastSettings(packetizer, false);
    std::vector<char> out(kChunk);
    for (auto _ : state)
        drain(packetizer, transport, out);
    setStreamBytes(state, p);
}

void packetizerWriteOurs(benchmark::State& state, const Pattern* p)
{
    MemoryTransport transport;
    UTrelkFramePacketizerChannel packetizer(&transport);
    fastSettings(packetizer, false);
    const std::string ack = trelkAckMap0();
    // The ack is written once before timing, as converterReadOurs does for its read side.
    packetizer.Write(ack.data(), 0, static_cast<int>(ack.size()));
    const std::vector<char> frame = trelkFrame(*p);
    for (auto _ : state) {
        for (int i = 0; i < kStreamFrames; ++i) {
            int n = packetizer.Write(frame.data(), 0, static_cast<int>(frame.size()));
            benchmark::DoNotOptimize(n);
        }
    }
    setStreamBytes(state, p);
}

// The yardsticks of the channel runs: the plain codec over the same frames.
void streamEncodePlain(benchmark::State& state, const Pattern* p)
{
    std::vector<uint8_t> out(2 * p->payload.size() + 8);
    for (auto _ : state) {
        for (int i = 0; i < kStreamFrames; ++i) {
            size_t n = plainhdlc::encode(p->payload.data(), p->payload.size(), p->lcp, out.data());
            benchmark::DoNotOptimize(n);
            benchmark::ClobberMemory();
        }
    }
    setStreamBytes(state, p);
}

void streamDecodePlain(benchmark::State& state, const Pattern* p)
{
    const std::string stream = hdlcStream(*p);
    const auto* in = reinterpret_cast<const uint8_t*>(stream.data());
    std::vector<uint8_t> out(p->payload.size() + 64);
    for (auto _ : state) {
        size_t at = 0;
        while (at < stream.size()) {
            size_t consumed = 0;
            long n = plainhdlc::decode(in + at, stream.size() - at, out.data(), out.size(), &consumed);
            benchmark::DoNotOptimize(n);
            benchmark::ClobberMemory();
            // Each decode reports in consumed how far it read, and advancing by it steps through
            // the 16 frames in turn.
            at += consumed;
        }
    }
    setStreamBytes(state, p);
}

std::string name(const char* what, const char* who, const Pattern& p)
{
    // Gives names such as encode/ours/random; main registers under these strings and CodecRatios
    // looks them up.
    return std::string(what) + "/" + who + "/" + p.name;
}

// Yardstick time / ours: above 1 means faster than the plain codec.
class CodecRatios : public RatioReporter
{
public:
    void Finalize() override
    {
        // Lets the base reporter finish its output first; the ratios follow it.
        RatioReporter::Finalize();
        for (const Pattern& p : patterns()) {
            for (const char* what : {"encode", "decode"}) {
                // Random data has the fewest bytes to escape: the most room for a faster loop.
                const std::string label = std::string(what) + "-" + p.name + "/plain-speed";
                // false selects CPU time, since both sides run in this process.
                PrintGoalRatio("hdlc_codec_bench", label.c_str(), name(what, "ours", p).c_str(),
                               name(what, "plain", p).c_str(), false, ">=",
                               std::strcmp(p.name, "random") == 0 ? "3" : "2");
            }
            // Pairs each channel benchmark with the plain run doing the same direction of work: to
            // HDLC with stream_encode, from HDLC with stream_decode.
            const struct {
                const char* ours;
                const char* plain;
                const char* label;
            } channels[] = {
                {"converter_read", "stream_encode", "converter Read (to HDLC)"},
                {"converter_write", "stream_decode", "converter Write (from HDLC)"},
                {"packetizer_read", "stream_decode", "frame packetizer Read (from HDLC)"},
                {"packetizer_write", "stream_encode", "frame packetizer Write (to HDLC)"},
            };
            for (const auto& c : channels) {
                const std::string label = std::string(c.label) + " " + p.name + ": plain / ours";
                // PrintRatio prints nothing for a pair that lacks a time, such as one left out by
                // a benchmark filter.
                PrintRatio(label.c_str(), name(c.ours, "ours", p).c_str(), name(c.plain, "plain", p).c_str(), false);
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    for (const Pattern& p : patterns()) {
        // The pointer refers into the static vector of patterns(), so it stays valid for every
        // run.
        benchmark::RegisterBenchmark(name("encode", "ours", p).c_str(), encodeOurs, &p);
        benchmark::RegisterBenchmark(name("encode", "plain", p).c_str(), encodePlain, &p);
        benchmark::RegisterBenchmark(name("decode", "ours", p).c_str(), decodeOurs, &p);
        benchmark::RegisterBenchmark(name("decode", "plain", p).c_str(), decodePlain, &p);
        benchmark::RegisterBenchmark(name("converter_read", "ours", p).c_str(), converterReadOurs, &p);
        benchmark::RegisterBenchmark(name("converter_write", "ours", p).c_str(), converterWriteOurs, &p);
        benchmark::RegisterBenchmark(name("packetizer_read", "ours", p).c_str(), packetizerReadOurs, &p);
        benchmark::RegisterBenchmark(name("packetizer_write", "ours", p).c_str(), packetizerWriteOurs, &p);
        benchmark::RegisterBenchmark(name("stream_encode", "plain", p).c_str(), streamEncodePlain, &p);
        benchmark::RegisterBenchmark(name("stream_decode", "plain", p).c_str(), streamDecodePlain, &p);
    }
    // The benchmarks are registered before Initialize, so a filter given on the command line
    // chooses among all of them.
    benchmark::Initialize(&argc, argv);
    CodecRatios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
