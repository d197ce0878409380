#pragma once
// The variables the desktop program puts into the daemon's environment: their names are
// spelled here alone, for the side that writes them and the side that reads them.

// The SHA-256 (64 hex digits) of the gateway certificate the user accepted. The daemon's
// gateway requests and its tunnel read it. Requests to the gateway host accept exactly that
// leaf; a redirect to another host does not carry it.
constexpr const char* PINNED_CERT_VARIABLE = "TRELK_GATEWAY_CERT_SHA256";

// The session identifier, when the daemon's "run" is given SESSION_ID_FROM_ENVIRONMENT in its
// place: an argument vector is readable by every user, an environment by its owner only.
constexpr const char* SESSION_ID_VARIABLE = "TRELK_SESSION_ID";
constexpr const char* SESSION_ID_FROM_ENVIRONMENT = "-";
