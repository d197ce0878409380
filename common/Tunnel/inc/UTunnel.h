// UTunnel moves bytes between two channel stacks on a worker thread of its own: the server
// side (the local peer) and the tunnel side (the gateway). Each pass of the worker opens the
// server side, then the tunnel side (with retries, and with a timed reconnect loop when
// reconnection is on), pumps data both ways until a side goes down, and then either waits for
// the next wakeUp or, when the tunnel side went down and reconnection is on, asks the host
// whether to reconnect and starts the next pass.
//
// Threads. The owner's thread calls Open, Close, wakeUp, the setters and the destructor;
// Open, Close, isRunning and isOpen hold the object lock (a recursive mutex, 20 s limit).
// The worker never takes it: it sees the owner through the wake-up event (manual reset) and
// the atomic stop flag, which it tests before every attempt, in every pause slice and every
// pump turn. The channel pointers and settings are written by the owner only while the worker
// waits before a pass.
//
// Stopping. Close sets the stop flag, shuts the sockets of the pass's open channels down both
// ways (a local byte stream is first aborted with a reset instead: it must not look
// complete; either way blocked reads, writes and waits return), sends CHANNEL_IOCTL_STOP
// down both stacks and wakes the worker (its wake-up event, and an event descriptor the pump waits
// on); a busy tunnel ends within half a second. While it waits for the worker, Close sends
// the stop and shuts the published sockets down again every 100 ms, so that a stop which a
// channel's Open cleared as it started still reaches that Open. The owner's thread never
// closes a channel the worker may still use: the worker closes its channels on its way out,
// and Close closes them again once the worker is known to be gone. Only a worker stuck in a
// call that ignores all of this is cancelled, after 25 s; when even that fails, the channels
// are left to their owners' destructors.
//
// The tunnel never deletes its channels or its tie.
#pragma once

#include <atomic>
#include <cstdint>

#include "PassEnd.h"
#include "ULogRateLimit.h"
#include "UObject.h"
#include "UThread.h"
#include "interfaces.h"
#include "mac/m_sync.h"

class IUTie;

// The event interface the tunnel offers its channels.
class IChannelEventHandler : public UObject
{
public:
    ~IChannelEventHandler() override = default;
    virtual int HandleEvent(int event, unsigned int flags, intptr_t pContext1, intptr_t pContext2,
                            const char* szDescr) = 0;
};

// The tunnel's clock and pauses: the monotonic clock, sleeps, the stop wait and the last
// resort on a worker that does not stop. Tests replace it to run the reconnect schedules
// without waiting and to see a cancel fail.
class UTunnelClock
{
public:
    virtual ~UTunnelClock() = default;
    // Milliseconds of the monotonic clock.
    virtual unsigned long long nowMs();
    // Sleeps `ms` milliseconds.
    virtual void sleepMs(unsigned ms);
    // How long Close waits for a stopping worker before it cancels it.
    virtual unsigned stopWaitMs();
    // Cancels a worker that did not stop in time (UThread::terminate): true when it did.
    virtual bool terminateWorker(UThread& worker, unsigned exitCode);
};

// What a pass that ended for a reconnection is known to have lost of the local side's bytes on
// their way to the gateway, as far as this end can tell.
struct ReconnectionLoss
{
    // The server side's reads that the pass took and that never went whole into the tunnel
    // side's connection (one IP packet each on a PPP stack, whose local side is a packet
    // socket): the one whose write failed, and those a layer held for one send that failed
    // (CHANNEL_IOCTL_TAKE_DROPPED_WRITES). No other part of this end holds what it took of
    // them: what the server side's socket took from its peer and the pump has not read stays
    // for the next pass.
    unsigned long long lostReads = 0;
    // Bytes written into the tunnel side's TCP connection that its peer had not acknowledged
    // when the pass ended (SIOCOUTQ): of the reads that went into them, some may have arrived
    // and some not, which nothing here tells apart. -1 where unknown (no TCP connection).
    // Nor can this end know what the peer acknowledged and then dropped unread.
    long long unacknowledgedBytes = -1;
};

class UTunnel : public IChannelEventHandler
{
public:
    static constexpr unsigned kAccessWaitMs = 20000;       // object lock limit
    static constexpr unsigned kStopWaitMs = 25000;         // Close's wait for a stopping worker
    static constexpr int kOpenAttempts = 7;                // one series of OpenChannel
    static constexpr unsigned kOpenPauseMs = 3000;         // between attempts of a series
    static constexpr unsigned kPauseSliceMs = 100;         // pauses look at the stop flag this often
    static constexpr unsigned kReconnectSliceMs = 500;     // reconnect pauses are cut in slices of this
    static constexpr unsigned kAskAgainSlices = 50;        // host answered 4: ask again after 50 slices
    static constexpr unsigned kReconnectTimeoutMs = 900000;
    static constexpr int kReconnectDelayMs = 500;
    // The floor under every pause of the reconnect loop (a first opening's included, and
    // across passes once the tunnel side went down): at least this after a failed attempt,
    // doubling with each further failure up to the longest pause of the reconnect loop,
    // whatever ReconnectDelay says. A tunnel side that went down sooner than
    // kSeriesResetAfterMs after it opened counts as a failed attempt; one that ran that long
    // starts a new series.
    static constexpr unsigned kSeriesFirstPauseMs = 1000;
    static constexpr unsigned kSeriesLongestPauseMs = 10000;
    static constexpr unsigned long long kSeriesResetAfterMs = 60000;
    static constexpr unsigned kPumpBufferSize = 8192;      // one buffer, both directions
    static constexpr unsigned kPumpIdleWaitMs = 3000;      // idle pump wait without a push time
    static constexpr int kSendTimeoutMs = 5000;            // on the tunnel side's socket
    static constexpr uint32_t kInvalidSession = 0xC0000520; // the tunnel opening's code

    // Connect types of OpenChannel (and of the host's connect-failed question).
    enum ConnectType : uint16_t
    {
        kServerSide = 3,
        kTunnelSide = 5,
    };
    // Host answers of the connect-failed and reconnect questions beyond EVENT_RESULT.
    static constexpr int kAnswerRetry = 4;

    UTunnel();
    // Close, then the thread object (which gives a still running thread 5 s).
    ~UTunnel() override;
    UTunnel(const UTunnel&) = delete;
    UTunnel& operator=(const UTunnel&) = delete;

    // Passes the event to the tunnel's host; 0 without one.
    int HandleEvent(int event, unsigned int flags, intptr_t pContext1, intptr_t pContext2,
                    const char* szDescr) override;

    // The object lock: 0 taken, -1 refused (timed out after 20 s, logged).
    int getAccess();
    // 0 released, 1 otherwise.
    int releaseAccess();
    // The worker thread has started and not ended. False when the lock is refused.
    bool isRunning();
    // The worker runs and is not waiting before a pass (working or stopping).
    bool isOpen();
    // Starts a pass: -1 while working, else 0.
    int wakeUp();
    // Refused (logged) while working.
    void setServerSideChannel(IUChannel* channel);
    void setTunnelSideChannel(IUChannel* channel);
    // Refused (logged) while the worker runs.
    void setParentTie(IUTie* tie);
    // The host asked about failed openings and reconnections (g_pEventHandler at first).
    void setEventHandler(IUEventHandler* handler) { m_pEventHandler = handler; }
    // Tests only: a clock of their own (not owned; null restores the real one).
    void setClock(UTunnelClock* clock);

    // Starts the worker, which waits for wakeUp. 0, or -1 when it is open already, the lock
    // is refused or no thread could be started.
    int Open();
    // Stops the worker when it runs (see the top of this file). 0, or -1 when the lock is
    // refused.
    int Close();
    // For an owner that watches its local peer while the tunnel side opens: Close, but only
    // while the pass has not handed the server side to this pass's pump. True when it closed
    // (the pass ends as a failed opening, none of the server side's bytes read by this pass's
    // pump; a reconnection pass's earlier pump has read some); false once the pump has taken
    // over, which then alone ends the pass, so that no carry is cut. The worker hands over
    // under the same lock as this decides, so never both.
    bool CloseWhileOpening();
    // Tunnel-side attempts that failed since Open, of a series or of the reconnect loop: an
    // owner bounds a wait by the attempt under way with it.
    unsigned failedTunnelAttempts() const { return m_failedTunnelAttempts; }
    // The result of the worker's last pass (0, or the code that ended it) once the worker has
    // ended; 0 before any worker has run.
    int getResult() { return static_cast<int>(m_workerThread.getExitCode()); }
    // The cause of the last pass's end when the pump found it rather than a channel: the
    // server side's (the local peer's connection's) error when it failed (ECONNRESET, EPIPE,
    // ..., EBADF when its descriptor went; ECONNABORTED when it closed while the tunnel side
    // opened without an error), ETIMEDOUT when a side took nothing of what waited
    // for it, or the tunnel side stayed silent after the server side's end, for the stall
    // limit (TunnelStallLimit.h), or missed its heartbeat, EPIPE when bytes of the server side are not known to have
    // reached the tunnel side's peer after its orderly end (sent after it, left in its
    // socket, met by its reset, carried by a write that failed; see CHANNEL_STACKS.md); else 0.
    int passEndError() const { return m_passEndError; }
    // What the last pass that ended for a reconnection lost (see ReconnectionLoss). The worker
    // writes it before it tells the tie that the reconnection starts: while the tunnel runs,
    // only that notice (on the worker's thread) may read it.
    const ReconnectionLoss& reconnectionLoss() const { return m_reconnectionLoss; }

    // Opens `channel` or one of its alternatives (getOwner): series of 7 attempts 3 s apart;
    // after a failed series the host is asked (event 2) whether to try another. The tunnel
    // side with reconnection on goes to OpenChannelTimeout. Null when nothing opened, the
    // other side closed or a stop was requested.
    IUChannel* OpenChannel(IUChannel* channel, IUChannel* otherSide, uint16_t connectType);
    // The reconnect loop: attempts with growing pauses until the channel opens, the gateway
    // refuses the session, the other side closes, a stop is requested or m_reconnectTimeout
    // has passed. Null when nothing opened.
    IUChannel* OpenChannelTimeout(IUChannel* channel, IUChannel* otherSide, uint16_t connectType);

    // Settings the owner writes while no pass runs.
    std::atomic<int> m_bTryToReconnect{0};                  // "EnableReconnect"
    std::atomic<unsigned> m_reconnectTimeout{kReconnectTimeoutMs};  // ms, "ReconnectTimeout"
    std::atomic<int> m_reconnectDelay{kReconnectDelayMs};   // ms, "ReconnectDelay"
    std::atomic<unsigned> m_heartbeatTimeout{0};            // ms of silence of a UDP tunnel side; 0 off

private:
    // Closes both channel lists (with stop: only stops and shuts them down, see above), wakes
    // (stop) or parks (no stop) the worker. Both channel pointers are null afterwards.
    int _close(bool stop);
    static int RunObjectProcThunk(void* tunnel);
    int RunObjectProc();
    // One pass: opens both sides and pumps; the pump's result. Throws on a failed opening.
    int runPass(bool& serverDown, bool& tunnelDown);
    // Whether the server side (`otherSide`) is still open while the tunnel side opens; when
    // it is not, its error becomes the pass's cause (passEndError), else its going alone
    // (ECONNABORTED): a run that ends there names why.
    bool serverSideOpen(IUChannel* otherSide);
    // After the tunnel side went down with reconnection on.
    void reconnectionRequest();
    // Moves data until the pass ends (UTunnelPump.cpp), setting the flags of the sides that
    // went down: the pass's result, 0 or -1 (passEndError then tells why, when the pump found
    // the cause rather than a channel). Throws only for a failed poll and a lost network.
    int pump(bool& serverDown, bool& tunnelDown);
    struct PumpDirection;
    struct PumpRun;
    // The turns of the pump until decidePass (PassEnd.h) ends the pass: its last answer.
    PassVerdict pumpTurns(PumpDirection& toServer, PumpDirection& toTunnel, PumpRun& run);
    // One direction's transfers of a turn, recorded in the run.
    void transfer(PumpDirection& direction, PumpRun& run);
    // Its reads and writes while the source keeps data ready.
    void moveBurst(PumpDirection& direction, PumpRun& run);
    // Writes what the server side takes now of the gateway's bytes the run holds for it, or
    // drops them all for a packet peer that went: true when none are held any more; false
    // when some wait for it, or the write failed (localSideFailed; a packet peer that went
    // did not take them).
    bool giveHeldToLocal(PumpRun& run);
    // The server side left some of the gateway's bytes in the run: the direction waits for it.
    void heldBack(PumpDirection& direction, PumpRun& run);
    // A write into the tunnel side failed with `result`: what it carried is lost, and what the
    // tunnel side still gives in the turns that follow tells how its stream ended.
    void gatewayWriteFailed(PumpRun& run, int result);
    // The tunnel side's orderly end was read: what of the local side it left unanswered is
    // recorded, the kernel's estimates of its path go to the detail log, and a TCP tunnel
    // side's connection is to probe the gateway's once it has been quiet (our FIN waits on
    // the answer).
    void gatewayEnded(PumpRun& run);
    // The server side failed with `cause`: a byte stream has failed, and so has a packet peer
    // that closed with packets of ours unread (ECONNRESET); any other failure of a packet
    // peer, which has no reset, is its departure (gone).
    void localSideFailed(PumpRun& run, int cause);
    // Looks at what waits on each TCP side's socket for its peer: the side waits while it is
    // not empty, and only the peer's acknowledgement of some is its progress; and when the
    // tunnel side's TCP acknowledged our FIN after its end (recorded in the run).
    void lookAtQueues(PumpRun& run);
    // After the gateway's orderly end: whether its TCP connection has been reset, as a look
    // finds it now, and what came of its segments (recorded in the run).
    void lookAtGatewayConnection(PumpRun& run);
    // Whether our FIN may still follow the gateway's orderly end (PassEnd.h): its TCP's
    // segments are then looked at.
    static bool ownFinMayFollow(const PassRecord& record);
    // Notes what the gateway's TCP connection `handle` shows now of its segments since its
    // end (its FIN, its latest segment, the probe's answer: noteGatewayConnectionLook), and
    // stops the probes once the answer came.
    void lookAtGatewaySegments(PassRecord& record, int handle);
    // Passes on the ends the verdict names: the gateway's to the local connection (its FIN),
    // the local side's to the tunnel side (over TLS the close notification, then the FIN), or
    // our bare FIN to the tunnel side after its orderly end.
    void passEndsOn(const PassVerdict& verdict, PumpRun& run);
    // Acts on the pass's last verdict (the local connection's reset, passEndError, the log)
    // and answers the pass's result.
    int endPass(const PassVerdict& verdict);
    // Takes the tunnel side's count of dropped writes (at every pass's end, so that it starts
    // afresh with each pass) and, for a pass that ended for a reconnection, notes what it lost.
    void noteReconnectionLoss(const PassVerdict& verdict, const PumpRun& run);
    // Sleeps whole slices of `slice` until `ms` are used up (700 in slices of 500 sleeps
    // 1000), leaving early on a stop request; false when stopped.
    bool pause(unsigned ms, unsigned slice);
    // The floor of the series under the next reconnect pause (0 when none).
    unsigned seriesFloorMs() const;
    // "[Tunnel CONNECT|RECONNECT (Server: <name>, Attempt #<n>)] - <message>" whatever the
    // level, through LogAlways; `site` names the line (its template), and is the message
    // when `message` is null.
    void LogAttempt(const CString& server, int attempt, const char* site, const char* message = nullptr);
    // "0,,,, <text>" whatever the level, but through the thread's log rate limit (when one is
    // active) as the site `site`: at most one line a second, and a count of the rest.
    static void LogAlways(const char* site, const char* text);
    // Sends CHANNEL_IOCTL_STOP to every channel of the list headed by `channel`.
    static void stopList(IUChannel* channel);
    // The stop of a stopping Close: the published descriptors shut down (the local
    // connection cut first), and CHANNEL_IOCTL_STOP down both lists. Harmless to repeat.
    void deliverStop();
    // Waits up to `waitMs` for the stopping worker to end, in slices of kPauseSliceMs,
    // delivering the stop again after each: true once it has ended.
    bool waitForStoppingWorker(unsigned waitMs);
    static void closeList(IUChannel* channel);
    // The worker publishes the descriptors of the pass's open channels (the server side's
    // alone while the tunnel side opens), and withdraws them before it closes a channel; a
    // stopping owner shuts down only published descriptors, under the same lock, so it never
    // touches a number the worker has closed.
    void publishHandles(IUChannel* server, IUChannel* tunnel);
    void withdrawHandles();
    // The pass hands the server side to the pump: false (nothing handed over) when a stop
    // came first. Under m_handleLock, as CloseWhileOpening's look.
    bool handOverToPump();
    void shutDownPublishedHandles();
    CString tieId();

    UMutex m_accessMutex;
    UEvent m_wakeUpEvent;
    UThread m_workerThread;
    // Written by the owner while the worker waits, and emptied by either thread's _close.
    std::atomic<IUChannel*> m_tunnelSideChannel;
    std::atomic<IUChannel*> m_serverSideChannel;
    IUChannel* m_curTunnelChannel;
    IUChannel* m_curServerChannel;
    std::atomic<bool> m_bRequestToStop;
    IUTie* m_pTie;
    IUEventHandler* m_pEventHandler;
    bool m_bReconnecting;  // worker only
    int m_serverFailures;  // failed openings of each side in this worker's life (worker only)
    int m_tunnelFailures;
    unsigned m_seriesFailures;                // failed attempts of the series (worker only)
    unsigned long long m_tunnelOpenedAtMs;    // when the tunnel side of this pass opened (worker only)
    UTunnelClock m_defaultClock;
    UTunnelClock* m_pClock;
    // The pumping context handed to the tunnel channel (attachIOContext); the pump writes the
    // named slots around every read from the server channel.
    enum PumpContextSlot { kPumpCarried = 0, kPumpAfterServerRead = 1, kPumpCarriedBack = 5, kPumpContextSlots = 6 };
    int64_t m_pumpContext[kPumpContextSlots];
    // Every error and warning site a pass reaches (the channels' per-packet and per-frame
    // sites among them) writes at most one line a second (worker only).
    ULogRateLimits m_passLogLimits;
    UCriticalSection m_handleLock;
    int m_publishedHandles[4];  // under m_handleLock; -1 when none (server read, write, tunnel read, write)
    bool m_bPumping;            // under m_handleLock: this pass's pump has the server side
    std::atomic<unsigned> m_failedTunnelAttempts;
    std::atomic<int> m_passEndError{0};
    ReconnectionLoss m_reconnectionLoss;  // worker only, but for the tie's notice
    // Signalled by a stopping Close: the pump waits on it beside the channels' descriptors,
    // so a stop reaches it whatever the channels are.
    int m_stopEvent;
};
