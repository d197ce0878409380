// The gateway requests of the recurring state: the heartbeat and the logout.
#include "VemraSession.h"

#include "CheckerType.h"
#include "IUErrorLog.h"
#include "RecurringCheck.h"
#include "UFormatter.h"
#include "USwellgate.h"
#include "USwellgateServices.h"
#include "str_helper.h"

namespace {

const int kHttpNotFound = 404;

}  // namespace

const char* RoundStepName(RoundStep step)
{
    switch (step) {
    case ROUND_HEARTBEAT:
        return "heartbeat";
    case ROUND_RECHECK:
        return "re-check";
    case ROUND_LOGOUT:
        return "logout";
    case ROUND_STOP:
        return "stop";
    case ROUND_WAIT:
        return "next round";
    }
    // Reached only for a value outside the named steps, such as an integer cast to RoundStep.
    return "?";
}

// Maps a checker type to the reason code the logout sends. CHECK_OESIS and CHECK_OESIS4 share one
// code, and any unlisted type gives SWELLGATE_HANGUP_NONE.
uint32_t HangupCodeFor(int checkerType)
{
    switch (checkerType) {
    case CHECK_PROCESS:
        return SWELLGATE_HANGUP_PROCESS_CHANGED;
    case CHECK_FILE:
        return SWELLGATE_HANGUP_FILE_CHANGED;
    case CHECK_OESIS:
    case CHECK_OESIS4:
        return SWELLGATE_HANGUP_INSPECTOR_CHANGED;
    case CHECK_MACHINE_INFO:
        return SWELLGATE_HANGUP_MACHINE_INFO_CHANGED;
    default:
        return SWELLGATE_HANGUP_NONE;
    }
}

// The tests run in order, and the first that fails gives its reason. The nonce is checked before
// the session identifier.
const char* VemraSession::RecurringRefusal() const
{
    if (m_nonce.empty())
        return "empty nonce";
    if (!SIsRequestToken(m_nonce.data(), m_nonce.size()))
        return "nonce holds a byte that must not go into a request";
    if (!SIsRequestToken(m_sessionId.data(), m_sessionId.size()))
        return "session identifier holds a byte that must not go into a request";
    return nullptr;
}

int VemraSession::Heartbeat()
{
    // Starts at 0 so that a failure that leaves status unset counts as HEARTBEAT_FAILED, not as a
    // missing session.
    int status = 0;
    // Target() throws UException when the URL's port was refused, so the exception leaves
    // Heartbeat instead of turning into a result.
    const int rc = SDoSwellgateInspectionPing(Target(), m_recurringPath.c_str(), m_sessionId, &status);
    if (rc == 0)
        return HEARTBEAT_ALIVE;
    return status == kHttpNotFound ? HEARTBEAT_SESSION_GONE : HEARTBEAT_FAILED;
}

void VemraSession::Terminate(uint32_t code)
{
    static const char kFunction[] = "VemraSession::Terminate()";
    int rc = 0;
    // Returns at the first request that answers 0, so at most MAX_LOGOUT_ATTEMPTS (5) requests are
    // made.
    for (int attempt = 0; attempt < MAX_LOGOUT_ATTEMPTS; ++attempt) {
        rc = SDoSwellgateLogout(Target(), m_sessionId, code);
        if (rc == 0)
            return;
        ULOG_AT(ulog::kError, "", kFunction, formatMessage("%1, %2", "failed, retrying", rc));
        // Only the first request carries the reason code, and every retry sends
        // SWELLGATE_HANGUP_NONE.
        code = SWELLGATE_HANGUP_NONE;
    }
    // Reached after every attempt has failed; rc is the last attempt's code.
    ULOG_AT(ulog::kError, "", kFunction, formatMessage("%1, %2", "failed. quit retrying", rc));
}
