#pragma once
// The environment variable through which the desktop program hands the daemon the SHA-256
// (64 hex digits) of the gateway certificate its user accepted. The desktop program writes it
// into the daemon's environment; the daemon's gateway requests and its tunnel read it. Requests
// to the gateway host accept exactly that leaf; a redirect to another host does not carry it.
constexpr const char* PINNED_CERT_VARIABLE = "TRELK_GATEWAY_CERT_SHA256";
