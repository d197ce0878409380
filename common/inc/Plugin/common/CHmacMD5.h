#pragma once

#include "CMD5.h"

// HMAC-MD5 (RFC 2104) under one key.
//
// Keeps only the inner and outer pad blocks derived from the key and wipes them when
// destroyed. One object belongs to one thread at a time (Calculate runs the shared engine).
class CHmacMD5
{
public:
    // Keys longer than one MD5 block are hashed first, shorter ones padded with zeros,
    // as RFC 2104 section 2 prescribes; a 64-byte key is used as it is.
    CHmacMD5(const unsigned char* key, unsigned keyLength);
    ~CHmacMD5();
    CHmacMD5(const CHmacMD5&) = delete;
    CHmacMD5& operator=(const CHmacMD5&) = delete;

    // Writes the 16-byte HMAC of length bytes of data to digest. A null pointer counts as
    // no data; at most INT_MAX bytes.
    void Calculate(unsigned char* digest, const char* data, unsigned length);

private:
    CMD5 m_hash;
    unsigned char m_innerPad[CMD5::BLOCK_LENGTH]; // key XOR 0x36
    unsigned char m_outerPad[CMD5::BLOCK_LENGTH]; // key XOR 0x5c
};
