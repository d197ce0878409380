// Where a gateway request goes: host, virtual host, port and whether TLS is used. Built once
// (from the gateway URL, or from a host text and port at a static entry point) and handed down
// as one value to the request builder and the channel chain.
#pragma once

#include <cstdint>

#include "String.h"

struct USwellgateTarget
{
    static constexpr uint16_t kHttpsPort = 443;
    static constexpr uint16_t kHttpPort = 80;

    CString host;      // host name or address
    CString vhost;     // virtual-host name, sent as the "VHOST" cookie; empty for none
    uint16_t port = 0;
    bool tls = true;   // TLS over TCP; false: plain HTTP

    // "host" or "host/vhost" (split at the first "/", both parts trimmed) and a port. Throws
    // UException (code -1, "input value is greater then UINT16_MAX") for a port above 65535.
    static USwellgateTarget fromHostText(const char* hostText, uint32_t port, bool tls);
    // The host and port of an "http" or "https" URL. Answers false (and leaves `target` alone)
    // for another scheme; throws as fromHostText for a port above 65535 or below 0.
    static bool fromURL(const char* url, USwellgateTarget& target);

    // The port the scheme in use implies.
    uint16_t defaultPort() const { return tls ? kHttpsPort : kHttpPort; }
};
