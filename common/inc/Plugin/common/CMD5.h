#pragma once

#include <cstddef>
#include <cstdint>

#include "CHash.h"

// MD5 message digest (RFC 1321).
//
// One object belongs to one thread at a time.
class CMD5 : public CHash
{
public:
    enum
    {
        DIGEST_LENGTH = 16, // bytes
        BLOCK_LENGTH = 64   // bytes
    };

    CMD5();
    ~CMD5() override;

    void Init() override;
    // Ignores a null pointer, a length of 0 and a length that does not fit a signed 32-bit number.
    void Update(const char* data, unsigned length) override;
    // Pads, writes the 16 digest bytes and wipes the state (chaining words, count, block).
    void Final(unsigned char* digest) override;
    void Calculate(unsigned char* digest, const char* data, unsigned length) override;
    int GetSize() override; // 128

private:
    void Transform(const unsigned char* blocks, size_t count);

    uint32_t m_state[4];    // chaining words A, B, C, D
    uint32_t m_count[2];    // bytes hashed so far: low word, high word
    unsigned char m_buffer[BLOCK_LENGTH];
};
