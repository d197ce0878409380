// Bulk throughput of the tunnel's data pump: 256 MiB (or what 10 s carry) from a loopback
// source to a loopback sink through UTunnel with two socket channels, against a plain C pump
// (poll, read, write) with the same 8192-byte buffer and against socat -b 8192 in the same
// run; the C pump with 64 KiB buffers is printed for reference. The source writes 64 KiB at a
// time, and, for the pump against the C pump again, 1500 and 8192 bytes at a time (a packet,
// a buffer). tunnel_pump.sh runs it.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "EventHandlerImplBase.h"
#include "IUErrorLog.h"
#include "UHashTable.h"
#include "USocket.h"
#include "USocketChannel.h"
#include "UTunnel.h"
#include "goal_line.h"
#include "support/LoopbackListener.h"

extern char** environ;

UEventHandlerImplBase g_defaultEventHandler;

namespace {

using Clock = std::chrono::steady_clock;
const size_t kTotal = 256u << 20;
const double kLimitSeconds = 10.0;
const size_t kSourceBlock = 65536;
const size_t kSmallSourceBlocks[] = {1500, 8192};
const int kRounds = 7;

// The plain C pump: one buffer, poll, read, write, half-closes passed on.
void CPump(int a, int b, size_t bufferSize)
{
    std::vector<char> buffer(bufferSize);
    const int one = 1;
    setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool aOpen = true, bOpen = true;
    while (aOpen || bOpen) {
        pollfd fds[2] = {{aOpen ? a : -1, POLLIN, 0}, {bOpen ? b : -1, POLLIN, 0}};
        if (poll(fds, 2, 3000) < 0)
            return;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const int from = i ? b : a, to = i ? a : b;
            const ssize_t n = read(from, buffer.data(), buffer.size());
            if (n <= 0) {
                ::shutdown(to, SHUT_WR);
                (i ? bOpen : aOpen) = false;
                continue;
            }
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = write(to, buffer.data() + done, static_cast<size_t>(n - done));
                if (w <= 0)
                    return;
                done += w;
            }
        }
    }
}

// Runs the source and the sink around `middle` (given the two listening ports, it connects
// to both and moves the bytes); answers the sink's bytes per second.
double Run(const std::function<void(int sourcePort, int sinkPort)>& middle, size_t sourceBlock = kSourceBlock)
{
    const LoopbackListener sourceListener, sinkListener;
    const int sourcePort = sourceListener.port(), sinkPort = sinkListener.port();
    std::atomic<size_t> received{0};
    std::atomic<bool> sinkDone{false};
    Clock::time_point end;
    const Clock::time_point start = Clock::now();
    std::thread source([&] {
        const int fd = sourceListener.accept();
        std::vector<char> block(sourceBlock, 'p');
        for (size_t sent = 0; sent < kTotal;) {
            if (std::chrono::duration<double>(Clock::now() - start).count() > kLimitSeconds)
                break;
            const ssize_t n = write(fd, block.data(), block.size());
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        char drain[256];
        while (read(fd, drain, sizeof drain) > 0) {
        }
        close(fd);
    });
    std::thread sink([&] {
        const int fd = sinkListener.accept();
        std::vector<char> buffer(1 << 20);
        for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;)
            received += static_cast<size_t>(n);
        end = Clock::now();
        sinkDone = true;
        close(fd);
    });
    middle(sourcePort, sinkPort);
    source.join();
    sink.join();
    const double seconds = std::chrono::duration<double>(end - start).count();
    return seconds > 0 ? static_cast<double>(received) / seconds : 0;
}

void ThroughTunnel(int sourcePort, int sinkPort)
{
    USocketBlocking serverSocket, tunnelSocket;
    USocketChannel server(&serverSocket), tunnelSide(&tunnelSocket);
    UPropertyList serverProperties, tunnelProperties;
    serverProperties.setProperty("TunnelHost", "127.0.0.1");
    serverProperties.setProperty("TunnelPort", std::to_string(sourcePort).c_str());
    tunnelProperties.setProperty("TunnelHost", "127.0.0.1");
    tunnelProperties.setProperty("TunnelPort", std::to_string(sinkPort).c_str());
    server.setProperties(serverProperties);
    tunnelSide.setProperties(tunnelProperties);
    UTunnel tunnel;
    tunnel.setServerSideChannel(&server);
    tunnel.setTunnelSideChannel(&tunnelSide);
    tunnel.Open();
    tunnel.wakeUp();
    // The pass ends when both sides are down; the worker then waits again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    while (tunnel.isOpen())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    tunnel.Close();
}

void ThroughCPump(int sourcePort, int sinkPort, size_t bufferSize)
{
    const int a = ConnectToLoopback(sourcePort), b = ConnectToLoopback(sinkPort);
    CPump(a, b, bufferSize);
    close(a);
    close(b);
}

void ThroughSocat(int sourcePort, int sinkPort)
{
    const std::string left = "TCP:127.0.0.1:" + std::to_string(sourcePort);
    const std::string right = "TCP:127.0.0.1:" + std::to_string(sinkPort);
    const char* argv[] = {"socat", "-b", "8192", left.c_str(), right.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "socat", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return;
    int status = 0;
    waitpid(pid, &status, 0);
}

}  // namespace

int main()
{
    signal(SIGPIPE, SIG_IGN);
    // Rounds interleave the contenders, so that a busy moment of the machine does not fall on
    // one alone; each keeps its best round.
    double tunnel = 0, cpump = 0, cpump64 = 0, socat = 0;
    double smallTunnel[2] = {}, smallCPump[2] = {};
    for (int round = 0; round < kRounds; ++round) {
        tunnel = std::max(tunnel, Run(ThroughTunnel));
        cpump = std::max(cpump, Run([](int s, int d) { ThroughCPump(s, d, 8192); }));
        cpump64 = std::max(cpump64, Run([](int s, int d) { ThroughCPump(s, d, 65536); }));
        socat = std::max(socat, Run(ThroughSocat));
        for (int i = 0; i < 2; ++i) {
            smallTunnel[i] = std::max(smallTunnel[i], Run(ThroughTunnel, kSmallSourceBlocks[i]));
            smallCPump[i] =
                std::max(smallCPump[i], Run([](int s, int d) { ThroughCPump(s, d, 8192); }, kSmallSourceBlocks[i]));
        }
    }
    printf("throughput UTunnel pump (8 KiB)          %8.0f MB/s\n", tunnel / 1e6);
    printf("throughput plain C pump (8 KiB)          %8.0f MB/s\n", cpump / 1e6);
    printf("throughput plain C pump (64 KiB)         %8.0f MB/s\n", cpump64 / 1e6);
    printf("throughput socat -b 8192                 %8.0f MB/s\n", socat / 1e6);
    // A contender that moved nothing has a throughput of 0: its ratio is "n/a", a missed goal.
    const auto ratio = [](double ours, double yardstick) { return yardstick > 0 ? ours / yardstick : NAN; };
    PrintGoal("tunnel_pump", "UTunnel/c-pump-8k-throughput", ratio(tunnel, cpump), ">=", "0.9");
    PrintGoal("tunnel_pump", "UTunnel/socat-throughput", ratio(tunnel, socat), ">", "1");
    if (cpump > 0)
        printf("ratio %-48s %.3g\n", "C pump 64 KiB / C pump 8 KiB (reference)", cpump64 / cpump);
    for (int i = 0; i < 2; ++i) {
        printf("throughput, %zu-byte writes: UTunnel pump %.0f MB/s, plain C pump %.0f MB/s\n", kSmallSourceBlocks[i],
               smallTunnel[i] / 1e6, smallCPump[i] / 1e6);
        const std::string label = "UTunnel/c-pump-" + std::to_string(kSmallSourceBlocks[i]) + "-byte-writes";
        PrintGoal("tunnel_pump", label.c_str(), ratio(smallTunnel[i], smallCPump[i]), ">=", "0.9");
    }
    return 0;
}
