#pragma once

#include <cstdint>
#include <string>

#include "String.h"

// The gateway session as the daemon knows it: built by "run" from the gateway URL and the
// session identifier, copied into the pipe server, read by the recurring heartbeat and logout.
// A plain value: copies copy every field.
struct VemraSession {
    // Splits the URL with SParseURL; a URL with an unknown scheme leaves host, port, path and
    // protocol empty or 0 (the server still runs).
    VemraSession(const char* url, const char* sessionId);
    VemraSession() = default;

    std::string m_url;             // the gateway URL, unchanged
    CString m_host;                // host part of the URL
    int32_t m_port = 0;            // port as SParseURL gives it
    CString m_path;                // path part of the URL
    int32_t m_protocol = 0;        // URL_PROTOCOL_HTTP ... URL_PROTOCOL_FILE
    std::string m_sessionId;       // the gateway session identifier (a secret: never logged)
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
    // The gateway client's transport selector for m_protocol.
    int TransportSelector() const;
};

// The heartbeat page; the nonce is appended.
constexpr const char* RECURRING_CHECK_PATH = "/vdesk/trelk_recurring_check.eui?nonce=";
