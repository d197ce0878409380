#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "USecretString.h"
#include "USwellgateTarget.h"

// The gateway session as the daemon knows it: built by "run" from the gateway URL and the
// session identifier, copied into the pipe server, read by the recurring heartbeat and logout.
// A plain value: copies copy every field.
struct VemraSession {
    // Builds the gateway target from the URL once (SParseURL's schemes; TLS for https). A URL
    // with an unknown scheme leaves the empty plain target, and one whose port does not fit 16
    // bits keeps the refusal for the gateway requests: the server still runs either way.
    VemraSession(const char* url, USecretString sessionId);
    VemraSession(const char* url, const char* sessionId);
    VemraSession() = default;

    std::string m_url;             // the gateway URL, unchanged
    USwellgateTarget m_target;     // where the heartbeat and the logout go
    std::exception_ptr m_targetError;  // why the URL gave no target (a port above 65535)
    USecretString m_sessionId;     // the gateway session identifier (never logged; wiped)
    std::string m_recurringPath;   // heartbeat page with the nonce; empty until a recurring check
    std::string m_nonce;           // the nonce of the recurring check, as received
    uint32_t m_failedHeartbeats = 0;  // consecutive failed heartbeats

    // Stores the nonce of a recurring check and the heartbeat page that carries it.
    void SetNonce(const std::string& nonce);

    // Gateway requests of the recurring state (VemraSessionKeepAlive.cpp). Both block for the
    // request; a port above 65535 throws UException.
    // The heartbeat: a HeartbeatResult (RecurringCheck.h).
    int Heartbeat();
    // Logs the session out with the reason code, up to MAX_LOGOUT_ATTEMPTS requests, the
    // code with the first only.
    void Terminate(uint32_t code);
    // Why the nonce and session identifier cannot drive heartbeats (empty nonce, or a byte
    // that must not go into a request), or null when they can.
    const char* RecurringRefusal() const;
    // m_target; throws the URL's refusal (UException) when it gave none.
    const USwellgateTarget& Target() const;
};

// The heartbeat page; the nonce is appended.
constexpr const char* RECURRING_CHECK_PATH = "/vdesk/trelk_recurring_check.eui?nonce=";
