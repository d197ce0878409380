/*
 * Frees and resets a certificate context. Renders a certificate's SHA-256 digest as 64 lowercase
 * hex characters, and normalises hex text to that same form, so a certificate's digest can be
 * compared with one pinned in an environment variable. An empty CString signals every failure.
 */
#include "UCertContext.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "IUErrorLog.h"

void UCertContext::clear()
{
    if (certificate != nullptr) {
        X509_free(certificate);
        certificate = nullptr;
    }
    if (key != nullptr) {
        OPENSSL_free(key);
        key = nullptr;
    }
    answer = 0;
    channel = nullptr;
    keyLength = 0;
    verifyContext = nullptr;
}

CString SGetCertSHA256(X509* certificate)
{
    if (certificate == nullptr)
        return CString();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Exactly 32 bytes are required so the 64 characters fill text exactly.
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1 || length != 32)
        return CString();
    static const char kHex[] = "0123456789abcdef";
    char text[65];
    for (unsigned int i = 0; i < length; ++i) {
        // The high nibble comes first, so byte 0xA7 gives "a7".
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    text[64] = '\0';
    return CString(text);
}

CString SNormaliseCertSHA256(const char* text)
{
    if (text == nullptr || std::strlen(text) != 64)
        return CString();
    char lower[65];
    for (int i = 0; i < 64; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c))
            return CString();
        lower[i] = static_cast<char>(std::tolower(c));
    }
    lower[64] = '\0';
    return CString(lower);
}

CString SGetPinnedGatewayCertSHA256()
{
    const char* value = std::getenv(PINNED_CERT_VARIABLE);
    if (value == nullptr || *value == '\0')
        return CString();
    CString pinned = SNormaliseCertSHA256(value);
    // A value that is set but malformed is logged and pins nothing, the same as an unset one.
    if (pinned.IsEmpty())
        ULOG_WARNING("SGetPinnedGatewayCertSHA256",
                     "TRELK_GATEWAY_CERT_SHA256 is not 64 hexadecimal digits; no certificate is pinned");
    return pinned;
}
