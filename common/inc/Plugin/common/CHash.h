#pragma once

// Interface of the library's message digests.
class CHash
{
public:
    virtual ~CHash() {}

    // Starts a new digest.
    virtual void Init() = 0;
    // Adds length bytes of data; a null pointer or a length of 0 adds nothing.
    virtual void Update(const char* data, unsigned length) = 0;
    // Finishes the digest and writes GetSize() / 8 bytes to digest; Init() must run before reuse.
    virtual void Final(unsigned char* digest) = 0;
    // Init, Update and Final in one call.
    virtual void Calculate(unsigned char* digest, const char* data, unsigned length) = 0;
    // Digest size in bits.
    virtual int GetSize() = 0;
};
