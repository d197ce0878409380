// The record that carries certificates, keys and verdicts between the TLS callbacks of
// USSLChannel and the host's event handler, and the server-certificate fingerprint helpers.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "DaemonEnvironment.h"
#include "String.h"

class USSLChannel;

// Every callback starts from a zeroed record and calls clear() before it returns, so what
// the host leaves in it (a certificate, a key buffer) is always released.
struct UCertContext
{
    X509* certificate = nullptr;              // client certificate the host hands over; owned
    int answer = 0;                           // host's verdict on a server certificate: 1 accepts
    USSLChannel* channel = nullptr;           // the asking channel; not owned
    int keyLength = 0;                        // bytes in `key`
    unsigned char* key = nullptr;             // DER private key from OPENSSL_malloc; owned
    X509_STORE_CTX* verifyContext = nullptr;  // library's verification context; not owned

    UCertContext() = default;
    ~UCertContext() { clear(); }
    UCertContext(const UCertContext&) = delete;
    UCertContext& operator=(const UCertContext&) = delete;

    // Frees the certificate and the key buffer, zeroes every field.
    void clear();
};

// SHA-256 of the certificate's DER bytes as 64 lower-case hexadecimal digits; empty for a
// null certificate or when the digest fails.
CString SGetCertSHA256(X509* certificate);

// The fingerprint in canonical form (64 lower-case hex digits), or empty when the text is
// not exactly 64 hexadecimal digits (no separators).
CString SNormaliseCertSHA256(const char* text);

// The fingerprint of the gateway certificate that the desktop program's user accepted,
// from the environment variable PINNED_CERT_VARIABLE; empty when unset. A malformed
// value is logged and ignored (nothing is pinned).
CString SGetPinnedGatewayCertSHA256();
