// The harness's lingering close over a real loopback TCP connection: each end of the wait
// as the peer's behaviour makes it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "LingeringClose.h"
#include "SocketEnds.h"
#include "support/LoopbackListener.h"

namespace {

using namespace std::chrono_literals;

// A connected loopback pair: `ours` lingers, `peer` plays the local client.
struct Connection
{
    int ours = -1;
    int peer = -1;
    explicit Connection(int peerReceiveBuffer = 0)
    {
        const LoopbackListener listener(1);
        peer = ConnectToLoopback(listener.port(), peerReceiveBuffer);
        if (peer >= 0)
            ours = listener.accept();
        const int large = 4 << 20;
        setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &large, sizeof large);
    }
    ~Connection()
    {
        if (ours >= 0)
            close(ours);
        if (peer >= 0)
            close(peer);
    }
    // Queues `size` bytes towards the peer without waiting for it to read: what a tunnel
    // leaves behind when it lets the connection go.
    size_t queue(size_t size)
    {
        const std::string block(65536, 'q');
        size_t queued = 0;
        while (queued < size) {
            const ssize_t n = send(ours, block.data(), std::min(block.size(), size - queued), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0)
                break;
            queued += static_cast<size_t>(n);
        }
        return queued;
    }
};

// Reads the peer's side `piece` bytes at a time with `pause` between reads, up to its end:
// the bytes read, or -1 for a reset. `longestGap`, when given, gets the longest time between
// two of its takes (from its start to its first), as the machine let it go: the pause, and
// however long it was held back besides.
long long ReadSlowly(int fd, size_t piece, std::chrono::milliseconds pause,
                     std::chrono::steady_clock::duration* longestGap = nullptr)
{
    long long total = 0;
    std::string buffer(piece, '\0');
    auto lastTake = std::chrono::steady_clock::now();
    for (;;) {
        const ssize_t n = recv(fd, &buffer[0], piece, 0);
        const auto now = std::chrono::steady_clock::now();
        if (longestGap != nullptr)
            *longestGap = std::max(*longestGap, now - lastTake);
        lastTake = now;
        if (n == 0)
            return total;
        if (n < 0)
            return -1;
        total += n;
        std::this_thread::sleep_for(pause);
    }
}

class StopEvent
{
public:
    StopEvent() : m_fd(eventfd(0, EFD_CLOEXEC)) {}
    ~StopEvent() { close(m_fd); }
    int fd() const { return m_fd; }
    void signal()
    {
        const uint64_t one = 1;
        (void)!write(m_fd, &one, sizeof one);
    }

private:
    int m_fd;
};

}  // namespace

// The limit bounds a stall, not a slow reader: one that takes the tail a little at a time,
// far longer in all than the limit, gets all of it and the FIN.
TEST(LingeringClose, AReaderThatMovesIsServedPastTheLimit)
{
    // The reader takes a piece every tenth of the limit. A loaded machine may hold it back
    // longer than that: a try whose reader went half a limit between two takes and was cut
    // shows nothing (the cut may be right), and the next try gives the reader four times as
    // long. The row is judged on the first try that shows something.
    const auto longestLimit = 3200ms;
    for (auto limit = 200ms;; limit *= 4) {
        SCOPED_TRACE("limit " + std::to_string(limit.count()) + " ms");
        Connection connection(8192);
        const size_t queued = connection.queue(384 * 1024);
        ASSERT_GT(queued, 200u * 1024);
        StopEvent stop;
        long long read = 0;
        std::chrono::steady_clock::duration gap{};
        std::thread reader([&] { read = ReadSlowly(connection.peer, 4096, limit / 10, &gap); });
        const auto start = std::chrono::steady_clock::now();
        const LingerOutcome outcome = lingerBeforeClose(connection.ours, limit, stop.fd());
        const auto took = std::chrono::steady_clock::now() - start;
        reader.join();
        const bool heldBack = gap >= limit / 2;
        if (outcome.end == LingerOutcome::End::Stalled && heldBack && limit < longestLimit)
            continue;
        EXPECT_FALSE(outcome.end == LingerOutcome::End::Stalled && heldBack)
            << "the machine held the reader back half a limit in every try, at last "
            << std::chrono::duration_cast<std::chrono::milliseconds>(gap).count() << " ms";
        EXPECT_EQ(LingerOutcome::End::Drained, outcome.end);
        EXPECT_EQ(static_cast<long long>(queued), read);
        EXPECT_GT(took, 3 * limit);  // the row means nothing if the reader was fast
        EXPECT_FALSE(isSetToReset(connection.ours));
        break;
    }
}

// The peer's reset and a stop end the wait at once, whatever the limit; a peer that takes
// nothing for the whole limit is cut, whatever it sends meanwhile (read and dropped). A cut or
// a stop closes with a reset.
TEST(LingeringClose, AResetAStopOrAStallEndIt)
{
    enum class Peer { Resets, ResetAfterItsFin, SendsLate, Stopped, TakesNothing };
    const struct
    {
        const char* name;
        Peer peer;
        LingerOutcome::End end;
        bool closesWithReset;
    } rows[] = {
        {"the peer resets", Peer::Resets, LingerOutcome::End::Reset, false},
        // Linux reports a reset that came after the peer's FIN as EPIPE.
        {"the peer reset after its FIN, before the wait", Peer::ResetAfterItsFin, LingerOutcome::End::Reset, false},
        {"the peer sends and takes nothing", Peer::SendsLate, LingerOutcome::End::Stalled, true},
        {"a stop", Peer::Stopped, LingerOutcome::End::Stopped, true},
        {"the peer takes nothing", Peer::TakesNothing, LingerOutcome::End::Stalled, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Connection connection(8192);
        ASSERT_GT(connection.queue(1 << 20), 64u * 1024);
        StopEvent stop;
        const auto resetPeer = [&connection] {
            const linger hard{1, 0};
            setsockopt(connection.peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            close(connection.peer);
            connection.peer = -1;
        };
        if (row.peer == Peer::ResetAfterItsFin) {
            // Its FIN, then its reset, each seen on our end before the wait begins.
            shutdown(connection.peer, SHUT_WR);
            pollfd look{connection.ours, POLLRDHUP, 0};
            ASSERT_EQ(1, poll(&look, 1, 5000));
            resetPeer();
            look.events = 0;
            ASSERT_EQ(1, poll(&look, 1, 5000));
        }
        std::thread peer([&] {
            std::this_thread::sleep_for(100ms);
            switch (row.peer) {
            case Peer::Resets:
                resetPeer();
                break;
            case Peer::SendsLate:
                send(connection.peer, "late", 4, MSG_NOSIGNAL);
                break;
            case Peer::Stopped:
                stop.signal();
                break;
            case Peer::ResetAfterItsFin:
            case Peer::TakesNothing:
                break;
            }
        });
        const auto limit = row.peer == Peer::TakesNothing || row.peer == Peer::SendsLate ? 500ms : 60s;
        const LingerOutcome outcome = lingerBeforeClose(connection.ours, limit, stop.fd());
        peer.join();
        EXPECT_EQ(row.end, outcome.end);
        if (row.end == LingerOutcome::End::Reset) {
            EXPECT_EQ(ECONNRESET, outcome.error);
        }
        if (row.peer == Peer::SendsLate) {
            EXPECT_EQ(4u, outcome.lateBytes);
        }
        EXPECT_EQ(row.closesWithReset, isSetToReset(connection.ours));
    }
}

// Late bytes decide the outcome, not the close: a slow reader that still sends small pieces
// while a large answer is queued for it gets every byte and the FIN, and its bytes, read and
// dropped, make the outcome late bytes.
TEST(LingeringClose, AReaderThatStillSendsGetsTheWholeAnswer)
{
    Connection connection(8192);
    const size_t queued = connection.queue(384 * 1024);
    ASSERT_GT(queued, 200u * 1024);
    StopEvent stop;
    long long read = 0;
    uint64_t sent = 0;
    std::thread reader([&] {
        std::string buffer(4096, '\0');
        for (;;) {
            const ssize_t n = recv(connection.peer, &buffer[0], buffer.size(), 0);
            if (n <= 0) {
                read = n == 0 ? read : -1;
                return;
            }
            read += n;
            if (send(connection.peer, "piece", 5, MSG_NOSIGNAL) == 5)
                sent += 5;
            std::this_thread::sleep_for(2ms);
        }
    });
    const LingerOutcome outcome = lingerBeforeClose(connection.ours, 60s, stop.fd());
    // The harness closes once the close has let the connection go.
    close(connection.ours);
    connection.ours = -1;
    reader.join();
    EXPECT_EQ(LingerOutcome::End::LateBytes, outcome.end);
    EXPECT_EQ(static_cast<long long>(queued), read);
    EXPECT_GT(outcome.lateBytes, 0u);
    EXPECT_LE(outcome.lateBytes, sent);
}

// A peer that has taken everything and the FIN, and sends a moment later, had more to say,
// however late it took its end: its bytes make the outcome late bytes. One that stays quiet for
// the second after lets the close end drained.
TEST(LingeringClose, APeerThatSpeaksSoonAfterItTookTheEndHasLateBytes)
{
    const auto pause = 200ms;
    for (const bool speaks : {true, false}) {
        SCOPED_TRACE(speaks ? "the peer speaks" : "the peer stays quiet");
        // A try whose peer the machine held back most of the second between its end and its
        // send shows nothing: the next try is judged.
        for (int attempt = 1;; ++attempt) {
            Connection connection;
            ASSERT_GT(connection.queue(64 * 1024), 0u);
            StopEvent stop;
            std::chrono::steady_clock::duration spokeAfter{};
            std::thread peer([&] {
                ReadSlowly(connection.peer, 65536, 0ms);
                const auto ended = std::chrono::steady_clock::now();
                std::this_thread::sleep_for(pause);
                if (speaks)
                    send(connection.peer, "late", 4, MSG_NOSIGNAL);
                spokeAfter = std::chrono::steady_clock::now() - ended;
            });
            const LingerOutcome outcome = lingerBeforeClose(connection.ours, 60s, stop.fd());
            peer.join();
            if (speaks && spokeAfter >= 900ms && attempt < 3)
                continue;
            EXPECT_EQ(speaks ? LingerOutcome::End::LateBytes : LingerOutcome::End::Drained, outcome.end);
            EXPECT_EQ(speaks ? 4u : 0u, outcome.lateBytes);
            break;
        }
    }
}
