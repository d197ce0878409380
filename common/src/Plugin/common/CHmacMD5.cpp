/*
 * HMAC over CMD5. The constructor turns the key into inner and outer pad blocks once. Each
 * Calculate hashes the inner pad plus the data, then the outer pad plus that digest. The key
 * block, the pads and the inner digest are wiped with OPENSSL_cleanse.
 */
#include "CHmacMD5.h"

#include <cstring>

#include <openssl/crypto.h>

namespace
{
constexpr unsigned char kHMACInnerByte = 0x36;
constexpr unsigned char kHMACOuterByte = 0x5c;
} // namespace

CHmacMD5::CHmacMD5(const unsigned char* key, unsigned keyLength)
{
    unsigned char block[CMD5::BLOCK_LENGTH] = {};
    if (key != nullptr)
    {
        // A key longer than one block is replaced by its MD5 digest, and the rest of the block
        // stays zero; a shorter key is zero-padded.
        if (keyLength > CMD5::BLOCK_LENGTH)
            m_hash.Calculate(block, reinterpret_cast<const char*>(key), keyLength);
        else
            memcpy(block, key, keyLength);
    }
    for (unsigned i = 0; i < CMD5::BLOCK_LENGTH; ++i)
    {
        m_innerPad[i] = block[i] ^ kHMACInnerByte;
        m_outerPad[i] = block[i] ^ kHMACOuterByte;
    }
    OPENSSL_cleanse(block, sizeof(block));
}

CHmacMD5::~CHmacMD5()
{
    OPENSSL_cleanse(m_innerPad, sizeof(m_innerPad));
    OPENSSL_cleanse(m_outerPad, sizeof(m_outerPad));
}

void CHmacMD5::Calculate(unsigned char* digest, const char* data, unsigned length)
{
    unsigned char inner[CMD5::DIGEST_LENGTH];
    // Init resets the one shared hasher, so an object serves many messages in turn but not two
    // threads at once.
    m_hash.Init();
    m_hash.Update(reinterpret_cast<const char*>(m_innerPad), sizeof(m_innerPad));
    m_hash.Update(data, length);
    m_hash.Final(inner);

    m_hash.Init();
    m_hash.Update(reinterpret_cast<const char*>(m_outerPad), sizeof(m_outerPad));
    m_hash.Update(reinterpret_cast<const char*>(inner), sizeof(inner));
    m_hash.Final(digest);
    OPENSSL_cleanse(inner, sizeof(inner));
}
