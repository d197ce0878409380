// trelkTunnelHarness: plays the host of a tunnel tie for tests and the demo. It listens on a
// loopback TCP port or an AF_UNIX SOCK_SEQPACKET path, refuses peers of other users, and ties
// each accepted connection to a tunnel configured from the command line. See harnessUsage().
//
// Standard output, one line each: "listening ADDRESS"; "refused UID" for a peer of another
// user; "notice event 2 SERVER CODE TEXT" (a series of attempts failed: answered so that it
// ends), "notice event 3" (answered so that the reconnection goes ahead), "notice reconnection
// starts lost at least PACKETS unacknowledged at least BYTES" (what the pass that ended for it
// is known to have lost of the local side, floors both: PACKETS it had taken and that never
// went whole to the gateway, lost in the harness's own buffers or a write that failed; BYTES it
// had written to the gateway's connection that lay unacknowledged there, of whose packets some
// may have arrived; what the gateway acknowledged and then never passed on is in neither; "?"
// for a count it cannot tell: PACKETS for a local PPP speaker's byte stream, BYTES without a
// TCP connection to the gateway; see ReconnectionLoss), "notice reconnection ends", "notice tunnel closed", "notice
// configure failed TEXT", "notice local peer left" (it left while the tunnel opened, before
// this pass's pump had read anything of it, and is not to be waited for: the tie is closed
// without waiting for the gateway, and the run fails; see DepartureWatch and departureError);
// and when a connection's tunnel has ended
// "addresses ppp|ppp6|gateway CLIENT SERVER" for what the tunnel side learnt, "closed RESULT
// ERROR", "stats RECV_TOP SENT_TOP RECV_BOTTOM SENT_BOTTOM" and, for a PPP stack, "dropped
// oversize COUNT" (the local packets larger than the link's MRU, or cut by the read, that the
// link dropped), for a PPP stack or a local PPP speaker's in Trelk frames, "skipped
// oversize frames COUNT" (the gateway's frames larger than the stack's reader of them takes,
// that it skipped), and for a UDP stack "dropped oversize datagrams COUNT" (the gateway's
// datagrams longer than the UDP channel takes, that it dropped whole). RESULT is the tunnel's
// result, or -1 when the run
// lost bytes of the local peer (left unread; sent after the run had ended; or, which the
// tunnel's result tells, sent after the gateway's orderly end, which nothing confirms that the
// gateway reads, left unacknowledged in the harness's socket to it, or met by its reset: see
// CHANNEL_STACKS.md), its local TCP connection took nothing of what was queued for it for the
// stall limit, or a signal stopped it. ERROR tells why: the local connection's error when the
// local side failed (104 for a reset), 32 (EPIPE) for bytes of the local peer that reached
// nobody known to read them, 103 (ECONNABORTED) for a local peer that left while the tunnel
// opened and had sent nothing, 110 for a side that took nothing of what waited for it, or a
// gateway that stayed silent after the local side's end, for the stall limit, or a UDP tunnel
// side that missed its heartbeat, 4 (EINTR) for
// a stop, else the tunnel side's last error (such as 104 for a reset, 108 for an orderly end,
// 110 for a record that stayed incomplete, 71 (EPROTO) for an orderly end that came inside a
// frame of the stack's reader of the gateway's frames: FrameCutByEnd.h).
// A run that ends 0 on a stack whose socket channel goes through the proxy setting ("ProxyHost"
// and "ProxyPort") writes on standard error, whatever the log level, that its end rests on the
// proxy's word: the proxy is the harness's TCP peer, and an upload it acknowledged may never
// have reached the gateway (CHANNEL_STACKS.md, "What stays unknowable").
// SIGTERM and SIGINT are seen in every state of a run (StopSignals): they close the tie of
// the connection being served as for a peer that left, reset a local TCP connection, print
// its lines, remove the packet socket's file and end the harness with status 1.
// A local TCP connection that is to end in order gets a lingering close (LingeringClose.h).
// The stall limit is 30 s (TunnelStallLimit.h); a test build takes TRELK_TEST_STALL_LIMIT_MS.
// Log lines go to standard error ("TRELK_HARNESS_LOG_LEVEL", default 1).
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "EventHandlerImplBase.h"
#include "EventTypes.h"
#include "HarnessOptions.h"
#include "LingeringClose.h"
#include "LocalListener.h"
#include "SocketEnds.h"
#include "StopSignals.h"
#include "TunnelStallLimit.h"
#include "UChannelChain.h"
#include "UCryptedString.h"
#include "UException.h"
#include "UHashTable.h"
#include "UOutputErrorLog.h"
#include "USSLTunnelTie.h"
#include "USocketChannel.h"

UEventHandlerImplBase g_defaultEventHandler;

namespace {

constexpr int kExitNormal = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// The result of a run that did not carry all it was given, or that a signal stopped.
constexpr int kRunIncomplete = -1;
// How often the harness looks whether a run has ended.
constexpr auto kRunPoll = std::chrono::milliseconds(20);

std::mutex g_outputLock;

// One line on standard output, flushed, never mixed with another thread's.
void say(const std::string& line)
{
    std::lock_guard<std::mutex> guard(g_outputLock);
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

// Log lines on standard error, so that standard output carries only the harness's own lines.
class StandardErrorLog : public UOutputErrorLog
{
public:
    explicit StandardErrorLog(int level) { m_nLevel = level; }
    int WriteLine(const char* line) override
    {
        fputs(line, stderr);
        return 0;
    }
};

// A text of the tunnel on one line.
std::string oneLine(const char* text)
{
    std::string line = text != nullptr ? text : "";
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    return line;
}

// Answers the tunnel's questions so that a run ends by itself: a failed series of attempts is
// final, a reconnection goes ahead. Name resolution and the rest stay the default handler's.
class HarnessEventHandler : public UEventHandlerImplBase
{
public:
    int HandleEvent(int event, unsigned int flags, intptr_t pContext1, intptr_t pContext2,
                    const char* szDescr) override
    {
        switch (event) {
        case EVENT_TYPE_CONNECT_FAILED:
            say("notice event 2 " + oneLine(reinterpret_cast<const char*>(pContext1)) + " " +
                std::to_string(static_cast<long>(pContext2)) + " " + oneLine(szDescr));
            return EVENT_RESULT_FAILED;
        case EVENT_NEED_TO_RECONNECT:
            say("notice event 3");
            return EVENT_RESULT_DONE;
        default:
            return UEventHandlerImplBase::HandleEvent(event, flags, pContext1, pContext2, szDescr);
        }
    }
};

// A count that is a floor, for a line: "at least N"; "?" where it cannot be told.
std::string floorOrUnknown(long long count)
{
    return count < 0 ? "?" : "at least " + std::to_string(count);
}

// The tie with its notices written out.
class HarnessTie : public USSLTunnelTie
{
public:
    // `packetPeer`: the local side is a packet socket, whose every read is one packet.
    explicit HarnessTie(bool packetPeer) : m_packetPeer(packetPeer) {}

    // A reconnection's start says what the pass before it lost (ReconnectionLoss): the local
    // packets that never went whole to the gateway, counted only where each read is one, and
    // the bytes that lay unacknowledged in the connection to it. Both are floors: what the
    // gateway acknowledged and then never passed on is lost too, and no count here has it.
    int notifyReconnection(bool starts) override
    {
        if (!starts) {
            say("notice reconnection ends");
        } else {
            const ReconnectionLoss& loss = tunnel().reconnectionLoss();
            say("notice reconnection starts lost " +
                floorOrUnknown(m_packetPeer ? static_cast<long long>(loss.lostReads) : -1) + " unacknowledged " +
                floorOrUnknown(loss.unacknowledgedBytes));
        }
        return USSLTunnelTie::notifyReconnection(starts);
    }
    int notifyTunnelClosed() override
    {
        say("notice tunnel closed");
        return USSLTunnelTie::notifyTunnelClosed();
    }

private:
    bool m_packetPeer;
};

// Bytes the local peer sent that nobody has read yet (of the next packet, for a packet socket).
int localBytesWaiting(int fd)
{
    int waiting = 0;
    return ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : 0;
}

// What the local peer did, as far as the harness can tell without reading from it.
struct LocalPeer
{
    // Closed for good: a packet socket's peer that closed (a half-close raises no hang-up),
    // or a connection that failed.
    bool gone = false;
    // Shut its sending side, or closed a TCP connection (poll cannot tell the two apart).
    bool halfClosed = false;
    // What it sent before that nobody has read yet: in the system's queue, or taken from it
    // by the tie's socket and not read by the tunnel.
    uint64_t waiting = 0;
    // Ended by a reset: looked at before the tie's close, whose cut of the connection would
    // look the same.
    bool reset = false;
};

// The local peer within `wait`, or less when a stop comes (`stopFd` readable). Its end is
// looked at before its bytes: once it has ended it sends nothing more, so the bytes found
// after can only shrink, and only as the pump reads.
LocalPeer lookAtLocalPeer(int fd, const USSLTunnelTie& tie, std::chrono::milliseconds wait, int stopFd)
{
    LocalPeer peer;
    pollfd fds[2] = {{fd, POLLRDHUP, 0}, {stopFd, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(wait.count())) > 0) {
        peer.gone = (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        peer.halfClosed = (fds[0].revents & POLLRDHUP) != 0;
    }
    if (peer.gone || peer.halfClosed) {
        peer.reset = peer.gone && endedByReset(fd);
        peer.waiting = static_cast<uint64_t>(localBytesWaiting(fd)) + tie.localUnreadBytes();
    }
    return peer;
}

// Decides, while the tunnel opens, whether a local peer that left is still to be served.
// A peer gone for good reads no answer: it goes, whatever it left queued. A half-closed peer
// with nothing queued has nothing to carry. A half-closed peer with bytes queued waits for
// them to go through, but only as long as the attempt under way at its half-close (or the
// next one, when it came between two), and at most the stall limit from its half-close,
// after its last byte: a gateway that stalls the opening must not hold the harness through
// the whole series or reconnection, nor through an attempt's own wait for the tunnel answer
// (minutes), for a peer that may have gone (a TCP close looks like a half-close).
class DepartureWatch
{
public:
    bool peerIsDone(const LocalPeer& peer, unsigned failedAttempts)
    {
        if (peer.gone || (peer.halfClosed && peer.waiting == 0))
            return true;
        if (!peer.halfClosed)
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (!m_halfCloseSeen) {
            m_halfCloseSeen = true;
            m_failedAtHalfClose = failedAttempts;
            m_halfClosedAt = now;
        }
        return failedAttempts > m_failedAtHalfClose ||
               now - m_halfClosedAt >= std::chrono::milliseconds(tunnelStallLimitMs());
    }

private:
    bool m_halfCloseSeen = false;
    unsigned m_failedAtHalfClose = 0;
    std::chrono::steady_clock::time_point m_halfClosedAt;
};

// Why a run whose local peer left while the tunnel opened failed, as its going shows: its
// reset (104), bytes of its own that never went (32, EPIPE), else its going alone (103,
// ECONNABORTED). The tunnel carried nothing, so its own result and error (0 or -1 by when the
// close met the opening) tell nothing of the run.
int departureError(const LocalPeer& peer)
{
    if (peer.reset)
        return ECONNRESET;
    return peer.waiting > 0 ? EPIPE : ECONNABORTED;
}

// The properties of the tunnel side's stack into `properties`, read once the run is over and
// the worker no longer drives the stack; none without one. Only what the reports below pick
// of them is printed: they hold the session identifier.
void readStackProperties(USSLTunnelTie& tie, UPropertyList& properties)
{
    if (IUChannel* top = tie.getChannel(true))
        top->getProperties(properties);
}

// The addresses the tunnel side learnt (PPP negotiation, else the tunnel opening's answer).
void reportAddresses(const UPropertyList& properties)
{
    const char* const pairs[][2] = {{"X-PPP-client-IPv4", "X-PPP-server-IPv4"},
                                    {"X-PPP-client-IPv6-LL", "X-PPP-server-IPv6-LL"},
                                    {"X-VPN-client-IP", "X-VPN-server-IP"}};
    const char* const labels[] = {"addresses ppp ", "addresses ppp6 ", "addresses gateway "};
    for (size_t i = 0; i < sizeof pairs / sizeof pairs[0]; ++i) {
        const CString client = properties.getValue(pairs[i][0], "");
        const CString server = properties.getValue(pairs[i][1], "");
        if (!client.IsEmpty() || !server.IsEmpty())
            say(std::string(labels[i]) + oneLine(client) + " " + oneLine(server));
    }
}

// The local packets the PPP link dropped as larger than its MRU, the gateway's frames its
// reader of them (the frame packetizer or the converter) skipped as larger than it takes, and
// the gateway's datagrams the UDP channel dropped as longer than it takes, when the stack has
// them.
void reportOversizeDrops(const UPropertyList& properties)
{
    const char* const counts[][2] = {{"PPP_OVERSIZE_DROPPED", "dropped oversize "},
                                     {"FRAMES_OVERSIZE_SKIPPED", "skipped oversize frames "},
                                     {"DATAGRAMS_OVERSIZE_DROPPED", "dropped oversize datagrams "}};
    for (const auto& count : counts) {
        const CString value = properties.getValue(count[0], "");
        if (!value.IsEmpty())
            say(count[1] + oneLine(value));
    }
}

// How a run ended, as the "closed" line tells it.
struct RunEnd
{
    int result;
    int error;
};

// Lets the local connection go once the tunnel has, and settles what the run lost there. A
// stopped run's connection is reset. A packet socket's peer that left bytes unread lost them.
// A TCP connection that the tunnel did not cut gets a lingering close: what its peer sent that
// the tunnel never read, or still sends (until a second after it took all that was queued for
// it and the FIN), reaches nobody, and a peer that takes nothing for the stall limit gets a
// reset.
RunEnd endLocalConnection(int fd, HarnessOptions::Kind kind, bool stopped, RunEnd end, StopSignals& stop)
{
    if (stopped) {
        resetOnClose(fd);
        return {kRunIncomplete, EINTR};
    }
    if (kind != HarnessOptions::Kind::Tcp) {
        if (end.result == 0 && localBytesWaiting(fd) > 0)
            return {kRunIncomplete, EPIPE};
        return end;
    }
    // The tunnel cut it: the reset is its end.
    if (isSetToReset(fd))
        return end;
    const LingerOutcome outcome =
        lingerBeforeClose(fd, std::chrono::milliseconds(tunnelStallLimitMs()), stop.fd());
    switch (outcome.end) {
    case LingerOutcome::End::Drained:
        return end;
    case LingerOutcome::End::LateBytes:
        return {kRunIncomplete, EPIPE};
    case LingerOutcome::End::Reset:
        return {kRunIncomplete, outcome.error};
    case LingerOutcome::End::Stalled:
        return {kRunIncomplete, ETIMEDOUT};
    case LingerOutcome::End::Stopped:
        break;
    }
    return {kRunIncomplete, EINTR};
}

// Whether the tunnel side's TCP peer is the proxy setting's, not the gateway: a TCP stack
// whose socket channel connects to a proxy.
bool behindProxy(const UPropertyList& settings, unsigned long flags)
{
    return (flags & U_USE_UDP_SOCKET) == 0 && USocketChannel::usesProxy(settings);
}

// Says that a run's orderly end rests on the proxy's word, whatever the log level: the harness
// cannot tell what the proxy acknowledged from what the gateway read.
void noteProxysWord(const UPropertyList& settings)
{
    fprintf(stderr,
            "trelkTunnelHarness: the run ended in order on the word of the proxy %s:%s, the tunnel's TCP peer: "
            "what the proxy acknowledged may never have reached the gateway\n",
            static_cast<const char*>(settings.getValue("ProxyHost", "")),
            static_cast<const char*>(settings.getValue("ProxyPort", "")));
}

// Ties one accepted connection to a tunnel and waits until the run ends. The run's result.
int serve(int fd, HarnessOptions::Kind kind, UPropertyList& settings, bool proxysWord, HarnessEventHandler& handler,
          StopSignals& stop)
{
    HarnessTie tie(kind == HarnessOptions::Kind::SeqPacket);
    try {
        tie.configure(settings);
    } catch (const UException& e) {
        say(std::string("notice configure failed ") + oneLine(e.getMessage()));
        say("closed " + std::to_string(e.getCode()) + " -1");
        say("stats 0 0 0 0");
        return e.getCode() != 0 ? e.getCode() : -1;
    }
    tie.setEventHandler(&handler);
    int result = tie.setSocket(fd);
    if (result == 0)
        result = tie.open();
    if (result == 0)
        result = tie.restart();
    bool stopped = false;
    int departure = 0;
    if (result == 0) {
        // The peer is looked at first, the tunnel last: CloseWhileOpening closes only while
        // this pass's pump has not taken the local side, so it has read nothing of what was
        // looked at. Once the pump has it, the pump alone ends the run, whatever the peer
        // does. The attempts are counted after the look: one that failed during it is not
        // taken for the one under way.
        DepartureWatch departureWatch;
        while (tie.isOpen()) {
            const LocalPeer peer = lookAtLocalPeer(fd, tie, kRunPoll, stop.fd());
            if (stop.stopped()) {
                stopped = true;
                break;
            }
            const unsigned failedAttempts = tie.tunnel().failedTunnelAttempts();
            if (!peer.gone && !peer.halfClosed)
                continue;
            if (departureWatch.peerIsDone(peer, failedAttempts) && tie.tunnel().CloseWhileOpening()) {
                say("notice local peer left");
                departure = departureError(peer);
                break;
            }
            // The peer's end stays raised: the look no longer waits for it.
            std::this_thread::sleep_for(kRunPoll);
        }
    }
    tie.close();
    RunEnd end{result, tie.getLastErrorCode(true)};
    if (result == 0) {
        end.result = tie.tunnel().getResult();
        if (tie.tunnel().passEndError() != 0)
            end.error = tie.tunnel().passEndError();
    }
    if (departure != 0)
        end = {kRunIncomplete, departure};
    end = endLocalConnection(fd, kind, stopped || stop.stopped(), end, stop);
    if (end.result == 0 && proxysWord)
        noteProxysWord(settings);
    UPropertyList properties;
    readStackProperties(tie, properties);
    reportAddresses(properties);
    int64_t receivedTop = 0, sentTop = 0, receivedBottom = 0, sentBottom = 0;
    tie.getStatistics(receivedTop, sentTop, receivedBottom, sentBottom);
    say("closed " + std::to_string(end.result) + " " + std::to_string(end.error));
    char stats[128];
    snprintf(stats, sizeof stats, "stats %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64, receivedTop, sentTop,
             receivedBottom, sentBottom);
    say(stats);
    reportOversizeDrops(properties);
    return end.result;
}

// The first line of standard input in its stored form; the plain text is wiped.
CString readSessionId()
{
    std::string plain;
    std::getline(std::cin, plain);
    if (!plain.empty() && plain.back() == '\r')
        plain.pop_back();
    CString stored;
    UCryptedString::EncryptString(&plain[0], stored);
    std::fill(plain.begin(), plain.end(), '\0');
    return stored;
}

}  // namespace

IUEventHandler* g_pEventHandler = &g_defaultEventHandler;

int main(int argc, char** argv)
{
    HarnessOptions options;
    std::string error;
    if (!parseHarnessOptions(argc, argv, options, error)) {
        fprintf(stderr, "trelkTunnelHarness: %s\n%s", error.c_str(), harnessUsage());
        return kExitUsage;
    }
    signal(SIGPIPE, SIG_IGN);
    const char* level = getenv("TRELK_HARNESS_LOG_LEVEL");
    StandardErrorLog log(level != nullptr ? atoi(level) : 1);
    g_pErrorLog = &log;

    UPropertyList settings;
    for (const auto& setting : options.settings)
        settings.setProperty(setting.first.c_str(), setting.second.c_str());
    const int flags = USSLTunnelTie::readSetting(settings, "ChannelConnectionFlags",
                                                 static_cast<int>(USSLTunnelTie::kDefaultChannelFlags));
    if (!checkHarnessStack(options, static_cast<unsigned long>(flags),
                           USSLTunnelTie::readSetting(settings, "EnableReconnect", 0) != 0, error)) {
        fprintf(stderr, "trelkTunnelHarness: %s\n", error.c_str());
        g_pErrorLog = nullptr;
        return kExitFailed;
    }
    CString session = readSessionId();
    settings.setProperty("SessionID", session);

    StopSignals stop;
    if (!stop.open()) {
        perror("trelkTunnelHarness: signals");
        g_pErrorLog = nullptr;
        return kExitFailed;
    }
    LocalListener listener;
    if (!listener.open(options, error)) {
        fprintf(stderr, "trelkTunnelHarness: %s\n", error.c_str());
        g_pErrorLog = nullptr;
        return kExitFailed;
    }
    say("listening " + listener.address());

    const bool proxysWord = behindProxy(settings, static_cast<unsigned long>(flags));
    HarnessEventHandler handler;
    int exitCode = kExitNormal;
    for (;;) {
        uid_t peerUid = 0;
        const int fd = listener.accept(peerUid, stop.fd());
        if (fd < 0) {
            if (!stop.stopped())
                perror("trelkTunnelHarness: accept");
            exitCode = kExitFailed;
            break;
        }
        if (!LocalListener::allowed(peerUid)) {
            close(fd);
            say("refused " + std::to_string(static_cast<long>(static_cast<int>(peerUid))));
            continue;
        }
        const int result = serve(fd, options.kind, settings, proxysWord, handler, stop);
        close(fd);
        if (stop.stopped()) {
            exitCode = kExitFailed;
            break;
        }
        if (options.once) {
            exitCode = result == 0 ? kExitNormal : kExitFailed;
            break;
        }
    }
    g_pErrorLog = nullptr;
    return exitCode;
}
