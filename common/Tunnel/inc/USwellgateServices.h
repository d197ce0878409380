// The gateway web-session requests the policy-server daemon makes: the recurring-check
// heartbeat and the session logout. Each builds a USwellgate for the gateway and sends one
// HTTP/1.0 GET with the "MRHSession" cookie, the client User-Agent and "Connection: close",
// following no redirection. Failures are caught and logged inside and answered as codes.
#pragma once

#include <cstdint>

#include "USwellgate.h"

// The transport selector of the entries below is the request flag word: these two values
// name its transport bit.
enum SWELLGATE_TRANSPORT : uint32_t
{
    SWELLGATE_TRANSPORT_TLS = 0,                           // TLS over TCP
    SWELLGATE_TRANSPORT_PLAIN = SWELLGATE_FLAG_PLAIN_HTTP,  // plain TCP
};

// The heartbeat and the logout for a target built once and a session kept as a secret (what the
// daemon uses); results and failures as the entries below, without the port check.
int SDoSwellgateInspectionPing(const USwellgateTarget& target, const char* path, const USecretString& session,
                               int* httpStatus);
int SDoSwellgateLogout(const USwellgateTarget& target, const USecretString& session, uint32_t hangupCode);

// GET of a_path (the heartbeat page with its nonce) on the gateway.
//
// Answers 0 when the gateway answered 200. Otherwise the failure code: the HTTP status for
// another status (a redirect fails with 302), the channel's error code when the connection
// failed, the request's own result code, or -1 for failures that are no UException.
// *a_pHttpStatus (when not null) receives the status of the last answer, 0 when none came;
// 404 means the session is gone.
// Throws UException ("input value is greater then UINT16_MAX") for a port above 65535,
// before anything is sent.
int SDoSwellgateInspectionPing(const char* a_host, uint32_t a_port, const char* a_path, const char* a_sessionId,
                               int a_transport, int* a_pHttpStatus);

// GET of "/vdesk/hangup.php3?hangup_error=<code>" (of "/vdesk/hangup.php3" for code 0).
//
// Answers 0 when logged out, otherwise the failure code as above. When the connection was
// reset by the peer (104) after a code was sent, the logout is retried once without the
// code and that result answered.
// Throws UException for a port above 65535, before anything is sent.
int SDoSwellgateLogout(const char* a_host, uint32_t a_port, const char* a_sessionId, int a_transport,
                       uint32_t a_hangupCode);
