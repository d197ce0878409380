#include "Array.h"
#include "Base64Decode.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <thread>
#include <vector>

namespace
{

typedef CArray<unsigned char, unsigned char> Bytes;

std::string contents(const Bytes& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.GetData()), size_t(bytes.GetSize()));
}

std::string decode(const char* text, int* appended = nullptr)
{
    Bytes bytes;
    const int n = Base64Decode(text, bytes);
    if (appended)
        *appended = n;
    return contents(bytes);
}

} // namespace

TEST(Base64Decode, Table)
{
    const struct
    {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"", ""},
        {"Q", ""},                         // one left-over digit gives nothing
        {"QQ", "A"},
        {"QQ==", "A"},
        {"QUI", "AB"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"QUJDRA", "ABCD"},
        {"Q\r\nU J\tD=\n=", "ABC"},        // noise between digits is skipped
        {"=Q=U=J=D=", "ABC"},
        {"!!QUJD??", "ABC"},
        {"+/+/", "\xfb\xff\xbf"},
        {"AAAA", std::string(3, '\0')},    // NUL bytes are decoded, not ends
        {"QUJD\x80QUJD", "ABC"},           // a byte of 0x80 or above ends the text
        {"QU\xffJD", "A"},
        {"QUJD\0QUJD", "ABC"},
    };
    for (const auto& c : cases)
    {
        int appended = -1;
        EXPECT_EQ(c.bytes, decode(c.text, &appended)) << '"' << c.text << '"';
        EXPECT_EQ(int(c.bytes.size()), appended) << '"' << c.text << '"';
    }
}

TEST(Base64Decode, AppendsToWhatTheArrayHolds)
{
    Bytes bytes;
    EXPECT_EQ(0, Base64Decode(nullptr, bytes));
    EXPECT_EQ(0, bytes.GetSize());
    EXPECT_EQ(3, Base64Decode("QUJD", bytes));
    EXPECT_EQ(1, Base64Decode("QQ", bytes));
    EXPECT_EQ(0, Base64Decode(nullptr, bytes));
    EXPECT_EQ(0, Base64Decode("Q", bytes));
    EXPECT_EQ("ABCA", contents(bytes));
}

// Every byte value at every position of a final group, against OpenSSL's encoder.
TEST(Base64Decode, RoundTripsOpenSslEncoding)
{
    std::string data;
    for (int i = 0; i < 256; ++i)
        data += char(i);
    for (size_t len = 0; len <= 260; ++len)
    {
        const std::string chunk = (data + data).substr(len % 7, len);
        std::vector<unsigned char> text(4 * ((chunk.size() + 2) / 3) + 1);
        EVP_EncodeBlock(text.data(), reinterpret_cast<const unsigned char*>(chunk.data()), int(chunk.size()));
        ASSERT_EQ(chunk, decode(reinterpret_cast<const char*>(text.data()))) << len;
    }
}

// The reverse table is fixed before any call: first calls on several threads at once agree.
TEST(Base64Decode, ConcurrentFirstCalls)
{
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&r] { r = decode("VGhyZWFkcyBhZ3JlZQ=="); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_EQ("Threads agree", r);
}
