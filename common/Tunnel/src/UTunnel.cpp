// The tunnel object, its locking and stopping, and the worker's pass loop.
#include "UTunnel.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ChannelControl.h"
#include "EventHandlerWrappers.h"
#include "IUErrorLog.h"
#include "IUTie.h"
#include "SocketEnds.h"
#include "UCatch.h"
#include "UException.h"
#include "UFormatter.h"
#include "ULogEscape.h"
#include "str_helper.h"

namespace {

const char kSource[] = "/UTunnel";
const unsigned kTerminatedExitCode = 0xFFFFFFFF;
const int kLockTimedOut = 258;

[[noreturn]] void Fail(const char* function, int line, const char* text)
{
    throw UException(-1, kSource, function, line, "EXCEPTION - %s", text);
}

// Shuts a descriptor down both ways, so a call blocked on it returns; never closes it.
void ShutDownHandle(int handle)
{
    if (handle >= 0)
        ::shutdown(handle, SHUT_RDWR);
}

// The stop of the local connection: a byte stream that a stop cuts must not end with the FIN
// of a complete one. A TCP socket is aborted (a reset, as SO_LINGER 0 makes of a close), which
// also lets a call blocked on it return; never closed. What cannot be aborted (a packet
// socket, which has no reset, or a kernel that refuses while a call waits) is shut down.
void CutLocalHandle(int handle)
{
    if (handle < 0)
        return;
    resetOnClose(handle);
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    if (::connect(handle, &unspecified, sizeof unspecified) != 0) {
        ULOG_AT(ulog::kWarning, kSource, "UTunnel::_close()", formatMessage("%1, %2", "local side not reset (error)", errno));
        ShutDownHandle(handle);
    }
}

// The clock of the tunnel whose worker runs on this thread: the pass log limits count their
// seconds on it, so that a test's clock governs them as it governs the pauses.
thread_local UTunnelClock* t_workerClock = nullptr;

unsigned long long WorkerClockMs()
{
    return t_workerClock != nullptr ? t_workerClock->nowMs() : SMonotonicMs();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Clock
// ---------------------------------------------------------------------------------------

unsigned long long UTunnelClock::nowMs()
{
    return SMonotonicMs();
}

void UTunnelClock::sleepMs(unsigned ms)
{
    SSleep(ms);
}

unsigned UTunnelClock::stopWaitMs()
{
    return UTunnel::kStopWaitMs;
}

bool UTunnelClock::terminateWorker(UThread& worker, unsigned exitCode)
{
    return worker.terminate(exitCode);
}

// ---------------------------------------------------------------------------------------
// Object
// ---------------------------------------------------------------------------------------

UTunnel::UTunnel()
    : m_accessMutex(false),
      m_wakeUpEvent(true, false),
      m_tunnelSideChannel(nullptr),
      m_serverSideChannel(nullptr),
      m_curTunnelChannel(nullptr),
      m_curServerChannel(nullptr),
      m_bRequestToStop(false),
      m_pTie(nullptr),
      m_pEventHandler(g_pEventHandler),
      m_bReconnecting(false),
      m_serverFailures(0),
      m_tunnelFailures(0),
      m_seriesFailures(0),
      m_tunnelOpenedAtMs(0),
      m_pClock(&m_defaultClock),
      m_pumpContext{},
      m_passLogLimits(&WorkerClockMs),
      m_publishedHandles{-1, -1, -1, -1},
      m_bPumping(false),
      m_failedTunnelAttempts(0),
      m_stopEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

UTunnel::~UTunnel()
{
    // Close catches everything but a cancelled thread's unwinding, which a destructor cannot
    // pass on.
    try {
        Close();
    } catch (...) {
    }
    if (m_stopEvent >= 0)
        close(m_stopEvent);
}

int UTunnel::HandleEvent(int event, unsigned int flags, intptr_t pContext1, intptr_t pContext2, const char* szDescr)
{
    if (!m_pEventHandler)
        return 0;
    return m_pEventHandler->HandleEvent(event, flags, pContext1, pContext2, szDescr);
}

void UTunnel::setClock(UTunnelClock* clock)
{
    m_pClock = clock ? clock : &m_defaultClock;
}

int UTunnel::getAccess()
{
    const int rc = m_accessMutex.lock(kAccessWaitMs);
    if (rc == 0)
        return 0;
    if (rc == kLockTimedOut)
        ULOG_AT(ulog::kWarning, kSource, "UTunnel::getAccess()", "WaitForSingleObject() - timed out");
    return -1;
}

int UTunnel::releaseAccess()
{
    return m_accessMutex.unlock() ? 0 : 1;
}

bool UTunnel::isRunning()
{
    if (getAccess() != 0)
        return false;
    const bool running = m_workerThread.isRunning();
    releaseAccess();
    return running;
}

bool UTunnel::isOpen()
{
    if (getAccess() != 0)
        return false;
    const bool open = m_workerThread.isRunning() && m_wakeUpEvent.wait(0) == 0;
    releaseAccess();
    return open;
}

int UTunnel::wakeUp()
{
    if (isOpen())
        return -1;
    m_wakeUpEvent.set();
    return 0;
}

void UTunnel::setServerSideChannel(IUChannel* channel)
{
    if (isOpen()) {
        ULOG_AT(ulog::kWarning, kSource, "UTunnel::setTunnelSideChannel()",
                "attempt to set server side channel while tunnel is open");
        return;
    }
    m_serverSideChannel = channel;
}

void UTunnel::setTunnelSideChannel(IUChannel* channel)
{
    if (isOpen()) {
        ULOG_AT(ulog::kWarning, kSource, "UTunnel::setTunnelSideChannel()",
                "attempt to set tunnel side channel while tunnel is open");
        return;
    }
    m_tunnelSideChannel = channel;
}

void UTunnel::setParentTie(IUTie* tie)
{
    if (isRunning()) {
        ULOG_AT(ulog::kWarning, kSource, "UTunnel::setTunnelSideChannel()",
                "attempt to set parent tie while tunnel is open");
        return;
    }
    m_pTie = tie;
}

CString UTunnel::tieId()
{
    return m_pTie ? m_pTie->getId() : CString("unknown");
}

// ---------------------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------------------

int UTunnel::Open()
{
    static const char kFunction[] = "UTunnel::Open()";
    ULOG_AT(ulog::kDetail, kSource, kFunction, "enter");
    bool locked = false;
    const int result = UGuard(UCATCH_SITE("UTunnel::Open() - EXCEPTION", "Open"), nullptr, [&] {
        if (isOpen())
            Fail(kFunction, __LINE__, "is already open");
        if (getAccess() != 0)
            Fail(kFunction, __LINE__, "object has undefined state");
        locked = true;
        m_bRequestToStop = false;
        m_failedTunnelAttempts = 0;
        {
            UAutoLock guard(m_handleLock);
            m_bPumping = false;
        }
        uint64_t drained;
        if (m_stopEvent >= 0 && !m_workerThread.isRunning())
            while (read(m_stopEvent, &drained, sizeof drained) > 0) {
            }
        if (!m_workerThread.Init(&UTunnel::RunObjectProcThunk, this) || !m_workerThread.run())
            throw UException(-1, kSource, kFunction, __LINE__, "EXCEPTION - %s, %s", "Create thread failed (last error)",
                             static_cast<const char*>(SFormat("%d", errno)));
    });
    if (locked)
        releaseAccess();
    ULOG_AT(ulog::kDetail, kSource, kFunction, formatMessage("%1, %2", "exit", result));
    return result;
}

int UTunnel::Close()
{
    static const char kFunction[] = "UTunnel::Close()";
    ULOG_AT(ulog::kDetail, kSource, kFunction, "enter");
    bool locked = false;
    const int result = UGuard(UCATCH_SITE("UTunnel::Close() - EXCEPTION", "Close"), nullptr, [&] {
        if (getAccess() != 0)
            Fail(kFunction, __LINE__, " getAccess() failed - object has undefined state!!");
        locked = true;
        if (m_workerThread.isRunning())
            return _close(true);
        return 0;
    });
    if (locked)
        releaseAccess();
    ULOG_AT(ulog::kDetail, kSource, kFunction, formatMessage("%1, %2", "exit", result));
    return result;
}

bool UTunnel::CloseWhileOpening()
{
    {
        // The worker looks at the stop flag under this lock as it hands the server side to
        // the pump: a stop set here is seen there, and a pump found here has begun.
        UAutoLock guard(m_handleLock);
        if (m_bPumping)
            return false;
        m_bRequestToStop = true;
    }
    Close();
    return true;
}

void UTunnel::stopList(IUChannel* channel)
{
    for (; channel; channel = channel->getOwner())
        channel->IOControl(CHANNEL_IOCTL_STOP, 0, 0);
}

void UTunnel::publishHandles(IUChannel* server, IUChannel* tunnel)
{
    UAutoLock guard(m_handleLock);
    m_publishedHandles[0] = server->getReadHandle();
    m_publishedHandles[1] = server->getWriteHandle();
    m_publishedHandles[2] = tunnel != nullptr ? tunnel->getReadHandle() : -1;
    m_publishedHandles[3] = tunnel != nullptr ? tunnel->getWriteHandle() : -1;
}

bool UTunnel::handOverToPump()
{
    UAutoLock guard(m_handleLock);
    if (m_bRequestToStop)
        return false;
    m_bPumping = true;
    return true;
}

void UTunnel::withdrawHandles()
{
    UAutoLock guard(m_handleLock);
    for (int& handle : m_publishedHandles)
        handle = -1;
}

void UTunnel::shutDownPublishedHandles()
{
    UAutoLock guard(m_handleLock);
    CutLocalHandle(m_publishedHandles[0]);
    CutLocalHandle(m_publishedHandles[1]);
    ShutDownHandle(m_publishedHandles[2]);
    ShutDownHandle(m_publishedHandles[3]);
}

void UTunnel::deliverStop()
{
    // The local connection is cut before a channel's own stop could shut it down in order.
    shutDownPublishedHandles();
    stopList(m_tunnelSideChannel);
    stopList(m_serverSideChannel);
}

bool UTunnel::waitForStoppingWorker(unsigned waitMs)
{
    // A channel's Open clears its stop flag as it starts, so a stop that lands between the
    // worker's last look at m_bRequestToStop and that Open is lost: the connect and the
    // handshake would run unstopped. Delivered again at every slice, it reaches that Open
    // too. A repeated stop only sets flags again and shuts down what is published under the
    // channels' own locks; the channels belong to the tie, and the worker never deletes one.
    for (unsigned waited = 0;;) {
        const unsigned slice = std::min(kPauseSliceMs, waitMs - waited);
        if (m_workerThread.wait(slice))
            return true;
        waited += slice;
        if (waited >= waitMs)
            return false;
        deliverStop();
    }
}

void UTunnel::closeList(IUChannel* channel)
{
    for (; channel; channel = channel->getOwner())
        channel->Close();
}

int UTunnel::_close(bool stop)
{
    static const char kFunction[] = "UTunnel::_close()";
    const int result = UGuard(UCATCH_SITE("UTunnel::_close() - EXCEPTION", "_close"), nullptr, [&] {
        if (!stop) {
            // The worker parks itself: its own channels, closed on its own thread. Whatever
            // wakes it next starts without a reconnection series.
            m_seriesFailures = 0;
            withdrawHandles();
            closeList(m_tunnelSideChannel);
            closeList(m_serverSideChannel);
            if (m_workerThread.isRunning())
                m_wakeUpEvent.reset();
            return;
        }
        m_bRequestToStop = true;
        ULOG_AT(ulog::kDetail, kSource, kFunction, "m_bRequestToStop is set");
        deliverStop();
        const uint64_t one = 1;
        if (m_stopEvent >= 0 && write(m_stopEvent, &one, sizeof one) < 0)
            ULOG_AT(ulog::kWarning, kSource, kFunction, formatMessage("%1, %2", "failed to signal the stop event", errno));
        if (m_workerThread.isRunning()) {
            m_wakeUpEvent.set();
            ULOG_AT(ulog::kDetail, kSource, kFunction, "waiting for working tread to exit");
            const unsigned waitMs = m_pClock->stopWaitMs();
            // A worker that ends just after the wait needs no cancel, and one whose cancel
            // came too late is gone all the same: only a worker that still runs counts.
            if (!waitForStoppingWorker(waitMs) && m_workerThread.isRunning()) {
                const unsigned tid = m_workerThread.getTID();
                ULOG_AT(ulog::kWarning, kSource, kFunction,
                        formatMessage("%1, %2, %3", "The thread is not responding (TID, timeout in msec)", tid, waitMs));
                if (m_pClock->terminateWorker(m_workerThread, kTerminatedExitCode)) {
                    ULOG_AT(ulog::kWarning, kSource, kFunction,
                            formatMessage("%1, %2", "The thread has been terminated (TID)", tid));
                } else if (m_workerThread.isRunning()) {
                    ULOG_AT(ulog::kError, kSource, kFunction,
                            formatMessage("%1, %2", "Failed to terminate thread (TID)", tid));
                    // The worker may still use its channels: their owners close them.
                    return;
                }
            }
        }
        // The worker is gone: its channels can be closed from here.
        closeList(m_tunnelSideChannel);
        closeList(m_serverSideChannel);
    });
    m_tunnelSideChannel = nullptr;
    m_serverSideChannel = nullptr;
    return result;
}

// ---------------------------------------------------------------------------------------
// Worker
// ---------------------------------------------------------------------------------------

int UTunnel::RunObjectProcThunk(void* tunnel)
{
    t_workerClock = static_cast<UTunnel*>(tunnel)->m_pClock;
    return static_cast<UTunnel*>(tunnel)->RunObjectProc();
}

bool UTunnel::pause(unsigned ms, unsigned slice)
{
    for (long long left = ms; left > 0 && !m_bRequestToStop; left -= slice)
        m_pClock->sleepMs(slice);
    return !m_bRequestToStop;
}

unsigned UTunnel::seriesFloorMs() const
{
    if (m_seriesFailures == 0)
        return 0;
    unsigned floor = kSeriesFirstPauseMs;
    for (unsigned failure = 1; failure < m_seriesFailures && floor < kSeriesLongestPauseMs; ++failure)
        floor *= 2;
    return floor < kSeriesLongestPauseMs ? floor : kSeriesLongestPauseMs;
}

int UTunnel::runPass(bool& serverDown, bool& tunnelDown)
{
    static const char kFunction[] = "UTunnel::RunObjectProc()";

    ULOG_AT(ulog::kDetail, kSource, kFunction,
            formatMessage("%1, %2", "starts processing, id", static_cast<const char*>(tieId())));
    // A first opening is no reconnection: it starts without a series.
    if (!m_bReconnecting)
        m_seriesFailures = 0;
    m_passEndError = 0;
    {
        // Until this pass's pump runs, the owner may close it as an opening.
        UAutoLock guard(m_handleLock);
        m_bPumping = false;
    }
    m_curServerChannel = OpenChannel(m_serverSideChannel, nullptr, kServerSide);
    if (!m_curServerChannel)
        throw UException(-1, kSource, kFunction, __LINE__, "EXCEPTION - %s, %s",
                         "local side OpenChannel error. Number of attempts",
                         static_cast<const char*>(SFormat("%d", ++m_serverFailures)));
    // From here a stop cuts the local connection, also while the tunnel side opens.
    publishHandles(m_curServerChannel, nullptr);
    if (m_bReconnecting && m_pTie) {
        ULOG_AT(ulog::kDetail, kSource, kFunction, "Notify Host about Reconnection Starts");
        m_pTie->notifyReconnection(true);
    }
    m_curTunnelChannel = OpenChannel(m_tunnelSideChannel, m_curServerChannel, kTunnelSide);
    if (!m_curTunnelChannel)
        throw UException(-1, kSource, kFunction, __LINE__, "EXCEPTION - %s, %s",
                         "far side OpenChannel() error. Number of attempts",
                         static_cast<const char*>(SFormat("%d", ++m_tunnelFailures)));
    m_tunnelOpenedAtMs = m_pClock->nowMs();
    // A stop that came as the tunnel side opened ends the pass as a stopped opening: this
    // pass's pump reads nothing of the server side.
    if (!handOverToPump())
        throw UException(-1, kSource, kFunction, __LINE__, "EXCEPTION - %s", "requested to stop before pumping");
    m_curTunnelChannel->attachIOContext(m_pumpContext);
    publishHandles(m_curServerChannel, m_curTunnelChannel);
    if (m_bReconnecting && m_pTie) {
        ULOG_AT(ulog::kDetail, kSource, kFunction, "Notify Host about Reconnection Ends");
        m_pTie->notifyReconnection(false);
        m_bReconnecting = false;
    }
    return pump(serverDown, tunnelDown);
}

void UTunnel::reconnectionRequest()
{
    static const char kFunction[] = "UTunnel::RunObjectProc()";
    withdrawHandles();
    if (m_curTunnelChannel)
        m_curTunnelChannel->Close();
    // A tunnel side that went down soon after it opened failed like an attempt: the series
    // goes on, and the next attempt waits for its floor.
    if (m_pClock->nowMs() - m_tunnelOpenedAtMs >= kSeriesResetAfterMs)
        m_seriesFailures = 0;
    else
        ++m_seriesFailures;
    while (!m_bRequestToStop) {
        m_bReconnecting = false;
        const int answer = uEventHandlerNeedToReconnect(m_pEventHandler, "");
        if (answer == EVENT_RESULT_FAILED) {
            ULOG_AT(ulog::kDetail, kSource, kFunction, "reconnection aborted");
            _close(false);
            return;
        }
        if (answer == kAnswerRetry) {
            pause(kAskAgainSlices * kPauseSliceMs, kPauseSliceMs);
            continue;
        }
        m_pClock->sleepMs(kPauseSliceMs);
        m_bReconnecting = true;
        LogAlways("Tunnel Channel Disconnected", "Tunnel Channel Disconnected\n");
        return;
    }
}

int UTunnel::RunObjectProc()
{
    static const char kFunction[] = "UTunnel::RunObjectProc()";
    ULOG_AT(ulog::kDetail, kSource, kFunction, "enter");
    ULOG_AT(ulog::kDetail, kSource, kFunction, formatMessage("%1, %2", "id", static_cast<const char*>(tieId())));
    m_bReconnecting = false;
    m_serverFailures = 0;
    m_tunnelFailures = 0;
    m_seriesFailures = 0;
    m_curTunnelChannel = nullptr;
    m_curServerChannel = nullptr;
    memset(m_pumpContext, 0, sizeof m_pumpContext);
    ULOG_AT(ulog::kDetail, kSource, kFunction, " waiting to be woke up");

    int result = 0;
    while (!m_bRequestToStop && m_wakeUpEvent.wait() == 0) {
        if (m_bRequestToStop) {
            ULOG_AT(ulog::kDetail, kSource, kFunction, "Requested to stop. Break the main loop");
            break;
        }
        if (!m_tunnelSideChannel || !m_serverSideChannel) {
            ULOG_AT(ulog::kError, kSource, kFunction,
                    formatMessage("%1, %2, %3", "Invalid parameters", static_cast<const void*>(m_tunnelSideChannel.load()),
                                  static_cast<const void*>(m_serverSideChannel.load())));
            _close(false);
            continue;
        }
        ULOG_AT(ulog::kDetail, kSource, kFunction, "in the next pass of the main loop");
        bool serverDown = false;
        bool tunnelDown = false;
        // The pass and what follows it write their repeating lines through the pass limits.
        ULogRateLimitScope limited(m_passLogLimits);
        // Each pass decides on its own outcome: an earlier failed pass must not turn a later
        // tunnel-down into a close.
        result = UGuard(UCATCH_SITE("UTunnel::RunObjectProc() - EXCEPTION", "RunObjectProc"), nullptr,
                        [&] { return runPass(serverDown, tunnelDown); });
        ULOG_AT(ulog::kDetail, kSource, kFunction,
                SFormat("Finished data pumping, m_bRequestToStop=%d, bServerDown=%d, bTunnelDown=%d",
                        m_bRequestToStop ? 1 : 0, serverDown ? 1 : 0, tunnelDown ? 1 : 0));
        if (m_curTunnelChannel)
            m_curTunnelChannel->attachIOContext(nullptr);
        if (m_bRequestToStop)
            break;
        if (result != 0) {
            ULOG_AT(ulog::kDetail, kSource, kFunction, "loop terminated by exception");
            _close(false);
        } else if (m_bTryToReconnect == 0) {
            ULOG_AT(ulog::kDetail, kSource, kFunction, "processing complete");
            _close(false);
        } else if (serverDown) {
            ULOG_AT(ulog::kDetail, kSource, kFunction, "server channel is DOWN - we are done");
            _close(false);
        } else {
            reconnectionRequest();
        }
        ULOG_AT(ulog::kDetail, kSource, kFunction, "next loop");
    }
    withdrawHandles();
    if (m_curServerChannel)
        m_curServerChannel->Disconnect();
    if (m_curTunnelChannel)
        m_curTunnelChannel->Disconnect();
    ULOG_AT(ulog::kDetail, kSource, kFunction,
            formatMessage("%1, %2", "exit", static_cast<const void*>(this)));
    return result;
}
