// The TLS client context that every USSLChannel shares.
//
// Building a client context costs more than a handshake made with it (the library's
// defaults, the trust store), and a recurring check connects every few seconds for hours:
// the process keeps one context per trust-store setting and hands every channel a reference
// to it. The setting is read anew at each call (the SSL_CERT_DIR and SSL_CERT_FILE
// variables, and the identity and time of the named file), so a changed setting gets a new
// context at once; channels still holding the old one keep it until they let it go.
//
// Synchronised: any thread may call SAcquireSSLClientContext.
#pragma once

#include <openssl/ssl.h>

// Sets what a client context of this process needs besides the trust store (verification,
// protocol floor, callbacks); the trust store is loaded by SAcquireSSLClientContext.
using USSLContextSetup = void (*)(SSL_CTX* context);

// A reference to the shared context for the current trust-store setting, built with `setup`
// when none matches (the setup of the first call per setting is the one used); the caller
// releases it with SSL_CTX_free. Null when the library cannot build a context.
SSL_CTX* SAcquireSSLClientContext(USSLContextSetup setup);
