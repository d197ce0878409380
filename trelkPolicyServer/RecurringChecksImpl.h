// The recurring rounds of PolicyServerActions: heartbeat, re-checks, logout on a change. Its
// template members, included by PolicyServerInstances.cpp only.
#pragma once

#include "IUErrorLog.h"
#include "PolicyServerActions.h"
#include "RecurringCheck.h"
#include "UFormatter.h"

namespace policy_server {

constexpr char kRoundFunction[] = "PolicyserverActions::OnReoccurringCheck";

}  // namespace policy_server

template <class StreamPtr>
void PolicyServerActions<StreamPtr>::StartRecurringTimer()
{
    ArmTimer(TimerRole::RECURRING, m_recurringPeriod);
}

template <class StreamPtr>
void PolicyServerActions<StreamPtr>::OnReoccurringCheck()
{
    // Set only by Recheck when it returns ROUND_LOGOUT, so only that case reads them, and changed
    // is then non-null.
    boost::shared_ptr<CheckerBase> changed;
    bool newResult = false;
    // Each case hands its next step through EnterRoundStep, which logs it. The loop leaves only
    // through LOGOUT, STOP or WAIT, each of which returns.
    for (RoundStep step = EnterRoundStep(ROUND_HEARTBEAT);;) {
        switch (step) {
        case ROUND_HEARTBEAT:
            step = EnterRoundStep(AfterHeartbeat(m_session.Heartbeat()));
            break;
        case ROUND_RECHECK:
            step = EnterRoundStep(Recheck(changed, newResult));
            break;
        case ROUND_LOGOUT:
            // The old result is read from the checker that differed, and the new one is the value
            // Recheck kept.
            ULOG_AT(ulog::kError, "", policy_server::kRoundFunction,
                    formatMessage("%1, %2, %3", "results changed. old and new", changed->GetLastResult(), newResult));
            m_session.Terminate(HangupCodeFor(changed->GetType()));
            // No timer is armed on this path, so stopping the io_context ends the recurring
            // rounds.
            m_ioContext.stop();
            return;
        case ROUND_STOP:
            ULOG_AT(ulog::kError, "", policy_server::kRoundFunction, "Session terminated. Stopping policyserver");
            m_ioContext.stop();
            return;
        case ROUND_WAIT:
            // Only this path re-arms the timer, so the next round starts one period after this one
            // ends.
            StartRecurringTimer();
            return;
        }
    }
}

template <class StreamPtr>
RoundStep PolicyServerActions<StreamPtr>::EnterRoundStep(RoundStep step)
{
    ULOG_AT(ulog::kDetail, "", policy_server::kRoundFunction,
            formatMessage("%1, %2", "round step", RoundStepName(step)));
    return step;
}

template <class StreamPtr>
RoundStep PolicyServerActions<StreamPtr>::AfterHeartbeat(int heartbeat)
{
    switch (heartbeat) {
    case HEARTBEAT_ALIVE:
        m_session.m_failedHeartbeats = 0;
        return ROUND_RECHECK;
    case HEARTBEAT_SESSION_GONE:
        return ROUND_STOP;
    default: {
        // This is a post-increment, so failed counts the failures before this one. With
        // MAX_FAILED_HEARTBEATS 5, failures 0 to 4 log retries 1 to 5 and re-check, and the sixth
        // in a row stops. Only an alive heartbeat resets the count.
        const uint32_t failed = m_session.m_failedHeartbeats++;
        if (failed >= MAX_FAILED_HEARTBEATS)
            return ROUND_STOP;
        ULOG_AT(ulog::kWarning, "", policy_server::kRoundFunction,
                formatMessage("Heartbeat to TORVEX failed, retry (%2)...", failed + 1));
        // A failed heartbeat still re-checks: a change found now is still reported.
        return ROUND_RECHECK;
    }
    }
}

template <class StreamPtr>
RoundStep PolicyServerActions<StreamPtr>::Recheck(boost::shared_ptr<CheckerBase>& changed, bool& newResult)
{
    for (const boost::shared_ptr<CheckerBase>& checker : m_recurringCheckers) {
        const bool result = checker->Run();
        // The first checker that differs ends the round, and the checkers after it are not run
        // this round.
        if (result != checker->GetLastResult()) {
            changed = checker;
            newResult = result;
            return ROUND_LOGOUT;
        }
    }
    // Every kept checker matched its last result, or there were none.
    return ROUND_WAIT;
}
