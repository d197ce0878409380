// Opening one side of the tunnel: series of attempts, and the reconnect loop.
#include <cerrno>

#include "EventHandlerWrappers.h"
#include "IUErrorLog.h"
#include "IUTie.h"
#include "SocketEnds.h"
#include "UCatch.h"
#include "UException.h"
#include "UFormatter.h"
#include "UHashTable.h"
#include "ULogEscape.h"
#include "UTunnel.h"
#include "str_helper.h"

namespace {

const char kSource[] = "/UTunnel";
// HTTP statuses the tunnel opening reports as its error: the gateway answered, no retry helps.
const int kFirstFinalStatus = 300;
// The bounds are inclusive, so both 300 and 510 count as final statuses.
const int kLastFinalStatus = 510;
// The reconnect pause grows with the time spent: at least 3 s after 2 minutes, 10 s after 10.
const unsigned long long kSlowAfterMs = 120000;
const int kSlowPauseMs = 3000;
const unsigned long long kSlowestAfterMs = 600000;
const int kSlowestPauseMs = 10000;

// A failed Open after which no alternative and no further attempt helps.
bool IsFinalFailure(int rc, int err)
{
    // Any rc other than -1 is final. With rc -1, an err of 503 is final because it lies in the
    // range, while 200 is not. The unsigned cast compares err's bit pattern with kInvalidSession.
    return rc != -1 || (err >= kFirstFinalStatus && err <= kLastFinalStatus) ||
           static_cast<uint32_t>(err) == UTunnel::kInvalidSession;
}

// The "TunnelHost" setting of the channel's stack ("" when there is none).
CString ServerName(IUChannel* channel)
{
    // The channel fills the list with its stack's properties, and a missing key yields "".
    UPropertyList properties;
    channel->getProperties(properties);
    return properties.getValue("TunnelHost", "");
}

// The attempt lines that carry values; each is one site of the log's rate limit.
const char kWaitingLine[] = "Waiting for %d ms before next reconnect attempt";
const char kFailedLine[] = "ENDS (FAILED - Code: %d. Error: %d. Desc: %s)";
const char kFinalLine[] = "Received HTTP %d response - Session Invalid - Abort";
const char kTimeoutLine[] = "Maximum Reconnection Timeout reached (%d ms) - Giving up retry...";

// This is thrown inside UGuard, so OpenChannel turns it into a nonzero result and returns null.
[[noreturn]] void OtherSideClosed()
{
    throw UException(-1, kSource, "UTunnel::OpenChannel()", __LINE__, "EXCEPTION - %s",
                     "other side channel closed. Dont retry");
}

}  // namespace

void UTunnel::LogAlways(const char* site, const char* text)
{
    IUErrorLog* log = g_pErrorLog;
    if (!log)
        return;
    // Written whatever the level, yet a site at most once a second like every repeating
    // site of a pass: a gateway that fails every attempt must not fill the disk.
    if (ULogRateLimits* limits = ULogRateLimits::active()) {
        try {
            // Every call passes the same file, zero and empty values, so sites differ only by the
            // site text. Lines that share a format string therefore share one limit, whatever
            // numbers they carry.
            if (!limits->admit(0, __FILE__, 0, "", site))
                return;
        } catch (...) {
            // No memory for a new site: the line goes out as it would have.
        }
    }
    log->WriteTextAlways(text);
}

void UTunnel::LogAttempt(const CString& server, int attempt, const char* site, const char* message)
{
    // For example, reconnecting, server "gw", attempt 2, site "BEGINS" and no message give
    // "[Tunnel RECONNECT (Server: gw, Attempt #2)] - BEGINS". The site remains the rate-limit key.
    const CString text = SFormat("[Tunnel %s (Server: %s, Attempt #%d)] - %s\n", m_bReconnecting ? "RECONNECT" : "CONNECT",
                                 SEscapeForLog(server).c_str(), attempt, message ? message : site);
    LogAlways(site, text);
}

bool UTunnel::serverSideOpen(IUChannel* otherSide)
{
    // With no other side, as when the server side itself opens, there is nothing to lose and the
    // check passes.
    if (otherSide == nullptr || otherSide->isOpened())
        return true;
    const int error = otherSide->getLastErrorCode();
    // Records why the pass ended. A positive code goes through reportedConnectionError, and zero
    // or a negative code becomes ECONNABORTED.
    m_passEndError = error > 0 ? reportedConnectionError(error) : ECONNABORTED;
    return false;
}

IUChannel* UTunnel::OpenChannel(IUChannel* channel, IUChannel* otherSide, uint16_t connectType)
{
    static const char kFunction[] = "UTunnel::OpenChannel()";
    ULOG_AT(ulog::kDetail, kSource, kFunction,
            formatMessage("enter m_bTryToReconnect=%1, sConnectType=%2", m_bTryToReconnect.load(), connectType));
    IUChannel* opened = nullptr;
    const int result = UGuard(UCATCH_SITE("UTunnel::OpenChannel() - EXCEPTION", "OpenChannel"), nullptr, [&] {
        // Only a tunnel side with reconnection enabled takes the time-limited loop; everything
        // else uses the counted rounds below.
        if (connectType == kTunnelSide && m_bTryToReconnect != 0) {
            opened = OpenChannelTimeout(channel, otherSide, connectType);
            return opened ? 0 : -1;
        }
        for (;;) {
            // Each round tries the channel, then each owner in turn via getOwner as an
            // alternative.
            for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
                if (m_bRequestToStop) {
                    ULOG_AT(ulog::kDetail, kSource, kFunction, "Request to stop");
                    return -1;
                }
                if (!serverSideOpen(otherSide))
                    OtherSideClosed();
                bool last = attempt == kOpenAttempts - 1;
                for (IUChannel* candidate = channel; candidate;) {
                    const int rc = candidate->Open();
                    ULOG_AT(ulog::kDetail, kSource, kFunction, formatMessage("%1, %2", "Open() finished with code", rc));
                    if (rc == 0) {
                        opened = candidate;
                        return 0;
                    }
                    const int err = candidate->getLastErrorCode();
                    ULOG_AT(ulog::kWarning, kSource, kFunction,
                            formatMessage("%1, %2, %3", "Open failure. Code, Error", rc, err));
                    // A final failure skips the remaining alternatives and rounds, but the event
                    // handler below is still asked.
                    if (IsFinalFailure(rc, err)) {
                        last = true;
                        break;
                    }
                    candidate = candidate->getOwner();
                    if (candidate)
                        ULOG_AT(ulog::kWarning, kSource, kFunction, "try alternative channel");
                }
                // Counts rounds, not candidates: three failed alternatives in one round add one.
                if (connectType == kTunnelSide)
                    ++m_failedTunnelAttempts;
                if (!serverSideOpen(otherSide))
                    OtherSideClosed();
                // No pause follows the last round or a stop.
                if (m_bRequestToStop || last)
                    break;
                ULOG_AT(ulog::kDetail, kSource, kFunction,
                        formatMessage("%1, %2, %3", "Sleep before retry", kOpenPauseMs, ""));
                pause(kOpenPauseMs, kPauseSliceMs);
            }
            if (m_bRequestToStop) {
                ULOG_AT(ulog::kDetail, kSource, kFunction, "Requested to stop (II)");
                return -1;
            }
            // When the rounds are spent, the handler decides. kAnswerRetry restarts a full set of
            // kOpenAttempts rounds, EVENT_RESULT_FAILED also tells the tie the tunnel closed, and
            // any other answer just fails.
            const int answer = uEventHandlerConnectFailed(m_pEventHandler, ServerName(channel), connectType,
                                                          channel->getLastErrorCode(), channel->getLastErrorText());
            if (answer == kAnswerRetry) {
                pause(kOpenPauseMs, kPauseSliceMs);
                ULOG_AT(ulog::kError, kSource, kFunction, "Retry");
                continue;
            }
            if (answer == EVENT_RESULT_FAILED && m_pTie)
                m_pTie->notifyTunnelClosed();
            return -1;
        }
    });
    // A channel is handed on only when its Open said so; an exception from Open is a failure.
    if (result != 0)
        opened = nullptr;
    ULOG_AT(ulog::kDetail, kSource, kFunction, formatMessage("%1, %2", "exit", result));
    return opened;
}

IUChannel* UTunnel::OpenChannelTimeout(IUChannel* channel, IUChannel* otherSide, uint16_t)
{
    static const char kFunction[] = "UTunnel::OpenChannelTimeout";
    IUChannel* opened = nullptr;
    int failure = -1;
    bool giveUp = false;
    CString server;
    // The reconnect timeout counts from this one start time, so pauses and the series floor wait
    // use it up too.
    const int caught = UGuard(UCATCH_SITE("UTunnel::OpenChannelTimeout() - EXCEPTION", "OpenChannelTimeout"), nullptr, [&] {
        server = ServerName(channel);
        const unsigned long long start = m_pClock->nowMs();
        for (int attempt = 0;; ++attempt) {
            // The tunnel side went down soon after the last attempt of the series opened it.
            if (attempt == 0 && m_bReconnecting && seriesFloorMs() > 0) {
                // The floor doubles per series failure: three failures give four times
                // kSeriesFirstPauseMs, capped at kSeriesLongestPauseMs.
                LogAttempt(server, attempt, kWaitingLine, SFormat(kWaitingLine, static_cast<int>(seriesFloorMs())));
                pause(seriesFloorMs(), kReconnectSliceMs);
            }
            LogAttempt(server, attempt, "BEGINS");
            if (m_bRequestToStop) {
                ULOG_AT(ulog::kDetail, kSource, kFunction, "Requested to stop");
                LogAttempt(server, attempt, "Exit request received...abort reconnect");
                failure = -1;
                return;
            }
            // A closed other side fails without setting giveUp, so the tie is not told the tunnel
            // closed.
            if (!serverSideOpen(otherSide)) {
                ULOG_AT(ulog::kDetail, kSource, kFunction, "Loopback side channel closed. Dont retry");
                LogAttempt(server, attempt, "PPP disconnected...abort reconnect");
                failure = -1;
                return;
            }
            // A stop during the alternatives leaves the loop and falls through to a plain failure.
            for (IUChannel* candidate = channel; candidate && !m_bRequestToStop;) {
                const int rc = candidate->Open();
                const int err = candidate->getLastErrorCode();
                if (rc == 0) {
                    LogAttempt(server, attempt, "ENDS (SUCCESS)");
                    opened = candidate;
                    failure = 0;
                    return;
                }
                LogAttempt(server, attempt, kFailedLine,
                           SFormat(kFailedLine, rc, err, SEscapeForLog(candidate->getLastErrorText()).c_str()));
                if (IsFinalFailure(rc, err)) {
                    LogAttempt(server, attempt, kFinalLine, SFormat(kFinalLine, err));
                    giveUp = true;
                    // Only kInvalidSession, or an rc of -1 with a final status, leaves failure at
                    // -1 and reaches the tie's notice below. Another final rc returns null without
                    // that notice.
                    failure = static_cast<uint32_t>(err) == kInvalidSession ? -1 : rc;
                    return;
                }
                candidate = candidate->getOwner();
                if (candidate)
                    LogAlways("try alternative channel", "try alternative channel\n");
            }
            failure = -1;
            // Every failed attempt counts, a first opening's too: a gateway that refuses at
            // once must not draw attempts as fast as they fail.
            ++m_seriesFailures;
            ++m_failedTunnelAttempts;
            // Checked again after the attempt, because the other side may have closed while Open
            // ran.
            if (!serverSideOpen(otherSide)) {
                ULOG_AT(ulog::kDetail, kSource, kFunction, "Loopback side channel closed. Dont retry");
                LogAttempt(server, attempt, "PPP disconnected...Restart reconnection");
                return;
            }
            if (m_bRequestToStop)
                return;
            // For example, with m_reconnectTimeout 60000, a check at 61000 ms after start gives up
            // and the tie is notified.
            if (m_pClock->nowMs() - start >= m_reconnectTimeout) {
                LogAttempt(server, attempt, kTimeoutLine,
                           SFormat(kTimeoutLine, static_cast<int>(m_reconnectTimeout.load())));
                giveUp = true;
                return;
            }
            // With m_reconnectDelay 1000, 130000 ms after start the delay rises to 3000, and after
            // 700000 ms to 10000. A larger configured delay stays, and a larger series floor wins
            // over both.
            int delay = m_reconnectDelay;
            if (m_pClock->nowMs() - start > kSlowestAfterMs && delay < kSlowestPauseMs)
                delay = kSlowestPauseMs;
            else if (m_pClock->nowMs() - start > kSlowAfterMs && delay < kSlowPauseMs)
                delay = kSlowPauseMs;
            if (delay < static_cast<int>(seriesFloorMs()))
                delay = static_cast<int>(seriesFloorMs());
            LogAttempt(server, attempt, kWaitingLine, SFormat(kWaitingLine, delay));
            // A negative configured delay becomes no pause.
            pause(delay > 0 ? static_cast<unsigned>(delay) : 0u, kReconnectSliceMs);
        }
    });
    // A stop overrides any outcome: no notice to the tie, and null is returned.
    if (m_bRequestToStop) {
        ULOG_AT(ulog::kDetail, kSource, kFunction, "Requested to stop (II)");
        giveUp = false;
        failure = -1;
    }
    // An exception also yields null. The tie is told only if giveUp was set before the throw.
    if (caught != 0 || failure == -1) {
        if (giveUp) {
            ULOG_AT(ulog::kDetail, kSource, kFunction, "Notify Host about Tunnel Closed");
            if (m_pTie)
                m_pTie->notifyTunnelClosed();
        }
        return nullptr;
    }
    return failure == 0 ? opened : nullptr;
}
