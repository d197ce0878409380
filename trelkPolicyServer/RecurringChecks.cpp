// The recurring rounds of PolicyServerActions: heartbeat, re-checks, logout on a change.
#include "PolicyServerActions.h"

#include <boost/asio/posix/stream_descriptor.hpp>

#include "IUErrorLog.h"
#include "RecurringCheck.h"
#include "UFormatter.h"

namespace {

const char kRoundFunction[] = "PolicyserverActions::OnReoccurringCheck";

}  // namespace

template <class StreamPtr>
void PolicyServerActions<StreamPtr>::StartRecurringTimer()
{
    // Re-arming cancels the pending watchdog wait, whose handler then does nothing.
    m_timer.expires_after(m_recurringPeriod);
    // Expired or cancelled alike, the completion runs a round.
    m_timer.async_wait([this](const boost::system::error_code&) { OnReoccurringCheck(); });
}

template <class StreamPtr>
void PolicyServerActions<StreamPtr>::OnReoccurringCheck()
{
    const int heartbeat = m_session.Heartbeat();
    bool stop = heartbeat == HEARTBEAT_SESSION_GONE;
    if (heartbeat == HEARTBEAT_FAILED) {
        const uint32_t failed = m_session.m_failedHeartbeats++;
        if (failed >= MAX_FAILED_HEARTBEATS)
            stop = true;
        else
            ULOG_AT(ulog::kWarning, "", kRoundFunction,
                    formatMessage("Heartbeat to TORVEX failed, retry (%2)...", failed + 1));
    } else if (heartbeat == HEARTBEAT_ALIVE) {
        m_session.m_failedHeartbeats = 0;
    }
    if (stop) {
        ULOG_AT(ulog::kError, "", kRoundFunction, "Session terminated. Stopping policyserver");
        m_ioContext.stop();
        return;
    }

    // A failed heartbeat still re-checks: a change found now is still reported.
    for (const boost::shared_ptr<CheckerBase>& checker : m_recurringCheckers) {
        const bool result = checker->Run();
        if (result != checker->GetLastResult()) {
            ULOG_AT(ulog::kError, "", kRoundFunction,
                    formatMessage("%1, %2, %3", "results changed. old and new", checker->GetLastResult(), result));
            m_session.Terminate(HangupCodeFor(checker->GetType()));
            m_ioContext.stop();
            return;
        }
    }
    StartRecurringTimer();
}

template void PolicyServerActions<boost::shared_ptr<boost::asio::posix::stream_descriptor> >::StartRecurringTimer();
template void PolicyServerActions<boost::shared_ptr<boost::asio::posix::stream_descriptor> >::OnReoccurringCheck();
