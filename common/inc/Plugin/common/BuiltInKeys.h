#pragma once

#include <cstddef>

// Key material chosen at build time (see cmake/TrelkKeys.cmake): never log or show it.

// Length of the client-data HMAC key: one MD5 block, so the key is used without hashing.
constexpr unsigned CLIENT_DATA_KEY_LENGTH = 64;

// The key of the client-data HMAC, shared by every component that makes or checks that digest.
extern const unsigned char g_clientDataKey[CLIENT_DATA_KEY_LENGTH];

// The PEM certificate whose RSA public key verifies signed packages, NUL-terminated;
// g_cbSigningCertificate counts the characters without the NUL.
extern const char g_szSigningCertificate[];
extern const size_t g_cbSigningCertificate;
