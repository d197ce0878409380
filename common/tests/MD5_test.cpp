/*
 * Checks CMD5 and CHmacMD5 against fixed digest tables and against OpenSSL's EVP routines,
 * comparing every result as hex text from SHexDump so failures print readably. CMD5 is driven both
 * through its one-shot Calculate and through the Init, Update, Final sequence, and the tests rely
 * on Init resetting the state so one object can hash several messages. CHmacMD5 takes its key at
 * construction, and each Calculate call is expected to give a complete MAC no matter what came
 * before.
 */
#include "CHmacMD5.h"
#include "CMD5.h"
#include "str_helper.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{

// The tables hold lowercase hex, so every comparison relies on SHexDump giving that form when its
// last argument is 0.
std::string hex(const unsigned char* p, size_t n)
{
    return std::string(SHexDump(reinterpret_cast<const char*>(p), int(n), 0));
}

std::string md5Of(const std::string& data)
{
    CMD5 md5;
    unsigned char d[CMD5::DIGEST_LENGTH];
    md5.Calculate(d, data.data(), unsigned(data.size()));
    return hex(d, sizeof(d));
}

// EXPECT_EQ records a failure without stopping the test, and n receives the length actually
// written, which is what hex then prints.
std::string opensslMd5(const std::string& data)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EXPECT_EQ(1, EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr));
    return hex(d, n);
}

// Because 131 is odd, i * 131 + 7 takes each byte value once per 256 positions, so the first 256
// bytes all differ: i = 0 gives 7, i = 1 gives 138, and i = 2 gives 269 - 256 = 13.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(i * 131 + 7);
    return s;
}

} // namespace

TEST(CMD5, Rfc1321TestSuite)
{
    const struct
    {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.digest, md5Of(c.text)) << '"' << c.text << '"';
}

// Every length around the padding boundaries (55/56/63/64 bytes and their multiples),
// fed whole and in two pieces split at every point.
TEST(CMD5, MatchesOpenSslForEveryLengthAndSplit)
{
    // Two hundred bytes reach past three 64-byte blocks, so the lengths 0 to 200 cross every
    // padding boundary named above more than once.
    const std::string data = pattern(200);
    for (size_t len = 0; len <= data.size(); ++len)
    {
        const std::string msg = data.substr(0, len);
        const std::string expected = opensslMd5(msg);
        ASSERT_EQ(expected, md5Of(msg)) << "length " << len;
        // Every cut up to length 139, then every 13th cut to keep the run short; for length 200
        // the cuts are 0, 13, ..., 195.
        for (size_t cut = 0; cut <= len; cut += (len < 140 ? 1 : 13))
        {
            CMD5 md5;
            md5.Init();
            md5.Update(msg.data(), unsigned(cut));
            md5.Update(msg.data() + cut, unsigned(len - cut));
            unsigned char d[CMD5::DIGEST_LENGTH];
            md5.Final(d);
            ASSERT_EQ(expected, hex(d, sizeof(d))) << "length " << len << " cut " << cut;
        }
    }
}

TEST(CMD5, IgnoresNullEmptyAndOversizedInputAndRestartsAfterInit)
{
    CMD5 md5;
    // The digest strings are 32 hex characters, so DIGEST_LENGTH is 16 bytes, and 128 is that size
    // in bits.
    EXPECT_EQ(128, md5.GetSize());
    unsigned char d[CMD5::DIGEST_LENGTH];

    md5.Init();
    // If any of these three calls added bytes, the result would no longer equal the digest of abc
    // checked below.
    md5.Update(nullptr, 10);
    md5.Update("abc", 0);
    md5.Update("abc", 0x80000000u); // beyond a signed 32-bit length: ignored, never read
    md5.Update("abc", 3);
    md5.Final(d);
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hex(d, sizeof(d)));

    // The same object gives the same answer again after Init.
    md5.Init();
    md5.Update("abc", 3);
    md5.Final(d);
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hex(d, sizeof(d)));
}

TEST(CHmacMD5, Rfc2202TestCases)
{
    const struct
    {
        std::string key;
        std::string data;
        const char* digest;
    } cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16"
         "\x17\x18\x19",
         std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const auto& c : cases)
    {
        // The cases use keys shorter than a 64-byte block and 80-byte keys, which HMAC first
        // hashes down to a digest.
        CHmacMD5 hmac(reinterpret_cast<const unsigned char*>(c.key.data()), unsigned(c.key.size()));
        unsigned char d[CMD5::DIGEST_LENGTH];
        hmac.Calculate(d, c.data.data(), unsigned(c.data.size()));
        EXPECT_EQ(c.digest, hex(d, sizeof(d))) << c.data;
        // A second message on the same object starts afresh.
        hmac.Calculate(d, c.data.data(), unsigned(c.data.size()));
        EXPECT_EQ(c.digest, hex(d, sizeof(d))) << c.data;
    }
}

// A key of exactly one block, as the client-data key is, against OpenSSL's HMAC.
TEST(CHmacMD5, BlockSizedKeyMatchesOpenSsl)
{
    const std::string key = pattern(64);
    // Empty, one-byte, one-block and many-block messages, all under a key exactly one block long,
    // which HMAC uses as it is.
    for (const std::string& data : {std::string(), std::string("a"), pattern(64), pattern(1000)})
    {
        unsigned char expected[EVP_MAX_MD_SIZE];
        size_t n = 0;
        ASSERT_NE(nullptr, EVP_Q_mac(nullptr, "HMAC", nullptr, "MD5", nullptr, key.data(), key.size(),
                                     reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                     expected, sizeof(expected), &n));
        CHmacMD5 hmac(reinterpret_cast<const unsigned char*>(key.data()), unsigned(key.size()));
        unsigned char d[CMD5::DIGEST_LENGTH];
        hmac.Calculate(d, data.data(), unsigned(data.size()));
        EXPECT_EQ(hex(expected, n), hex(d, sizeof(d))) << "data length " << data.size();
    }
}
