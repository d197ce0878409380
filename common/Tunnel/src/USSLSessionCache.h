// The process's last TLS session per server, offered again on the next connection to it so
// that a recurring request costs a resumption instead of a full handshake.
//
// A session is kept under a key that holds everything its certificate was accepted for (the
// server name, the address and the pinned fingerprint) and is offered only through the
// context that made it: a changed trust setting makes a new context and so a full handshake,
// with every certificate check. Thread-safe.
#pragma once

#include <openssl/ssl.h>

#include <string>

// Keeps a copy of `session` as the one to offer for `key`,
// replacing the one kept before. Sessions that cannot be resumed are not kept.
void SKeepSSLSession(const std::string& key, SSL_CTX* context, SSL_SESSION* session);

// The session kept for `key` and made through `context`, with a reference for the caller
// (SSL_SESSION_free), or null.
SSL_SESSION* STakeSSLSession(const std::string& key, SSL_CTX* context);
