// Cost of the TCP socket channel on a loopback connection, printed as a ratio against the
// plain system calls on the same connection in the same run (above 1: the channel is slower).
// One iteration: the client sends a 16 KiB block, the server reads it and sends it back,
// the client reads it whole.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "EventHandlerImplBase.h"
#include "UHashTable.h"
#include "USocket.h"
#include "USocketChannel.h"
#include "ratio_reporter.h"

UEventHandlerImplBase g_defaultEventHandler;

namespace {

constexpr int kBlock = 16 * 1024;

// A connected loopback pair: the client through a socket channel, the server a plain descriptor.
struct Connection
{
    Connection()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof sa;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&sa), length) != 0 || ::listen(listener, 1) != 0)
            std::abort();
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &length);
        UPropertyList properties;
        properties.setProperty("TunnelHost", "127.0.0.1");
        properties.setProperty("TunnelPort", std::to_string(ntohs(sa.sin_port)).c_str());
        channel.setProperties(properties);
        if (channel.Open() != 0)
            std::abort();
        server = ::accept(listener, nullptr, nullptr);
        ::close(listener);
    }
    ~Connection() { ::close(server); }

    USocketEx socket;
    USocketChannel channel{&socket};
    int server = -1;
};

void echo(int server, std::vector<char>& buffer)
{
    int got = 0;
    while (got < kBlock) {
        const ssize_t n = ::recv(server, buffer.data() + got, kBlock - got, 0);
        if (n <= 0)
            std::abort();
        got += static_cast<int>(n);
    }
    if (::send(server, buffer.data(), kBlock, 0) != kBlock)
        std::abort();
}

void BM_ChannelRoundTrip(benchmark::State& state)
{
    Connection c;
    std::vector<char> out(kBlock, 'x'), in(kBlock), serverBuffer(kBlock);
    for (auto _ : state) {
        if (c.channel.Write(out.data(), 0, kBlock) != kBlock)
            std::abort();
        echo(c.server, serverBuffer);
        for (int got = 0; got < kBlock;) {
            c.channel.isAvailable(1000);
            const int n = c.channel.Read(in.data() + got, kBlock - got);
            if (n < 0)
                std::abort();
            got += n;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kBlock);
}

void BM_PlainRoundTrip(benchmark::State& state)
{
    Connection c;
    const int fd = c.socket.getSocket();
    std::vector<char> out(kBlock, 'x'), in(kBlock), serverBuffer(kBlock);
    for (auto _ : state) {
        if (::send(fd, out.data(), kBlock, 0) != kBlock)
            std::abort();
        echo(c.server, serverBuffer);
        for (int got = 0; got < kBlock;) {
            const ssize_t n = ::recv(fd, in.data() + got, kBlock - got, 0);
            if (n <= 0)
                std::abort();
            got += static_cast<int>(n);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kBlock);
}

BENCHMARK(BM_ChannelRoundTrip);
BENCHMARK(BM_PlainRoundTrip);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("plain calls / socket channel round trip", "BM_ChannelRoundTrip", "BM_PlainRoundTrip", true);
    benchmark::Shutdown();
    return 0;
}
