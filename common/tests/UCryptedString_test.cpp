/*
 * Checks the string cipher: text is zero-padded to the next multiple of 16 bytes and stored as
 * Base64, decryption stops at the first zero byte, and a writable source buffer is wiped after it
 * is copied. Process-wide hooks can transform the padded blocks, and their return value decides
 * success unless the third SetHooks argument is set, in which case a refusing hook still gives
 * success and GetStatus reports 1. HookReset clears the hooks and their parameter at scope end so
 * no later test inherits them.
 */
#include "UCryptedString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Array.h"
#include "Base64Decode.h"
#include "str_helper.h"

namespace {

// Builds an expected stored form straight from raw bytes, padding included.
std::string base64Of(const std::string& bytes)
{
    CString out;
    Base64Encode(bytes.data(), static_cast<int>(bytes.size()), &out);
    return std::string(out);
}

// Restores the process-wide hooks a test installed.
struct HookReset {
    ~HookReset()
    {
        UCryptedString::SetHooks(nullptr, nullptr, false);
        UCryptedString::SetHookParameter(0);
    }
};

TEST(CryptedString, StoredFormIsBase64OfTheZeroPaddedText)
{
    // Padding always adds at least one zero byte: 3 and 15 bytes pad to 16, while 16 and 31 bytes
    // pad to 32.
    const struct {
        std::string plain;
        size_t paddedBytes;
    } cases[] = {
        {"abc", 16},
        {std::string(15, 'x'), 16},
        {std::string(16, 'y'), 32},
        {std::string(31, 'z'), 32},
    };
    for (const auto& c : cases) {
        CString text(c.plain.c_str());
        ASSERT_TRUE(UCryptedString::EncryptString(text));
        std::string padded = c.plain + std::string(c.paddedBytes - c.plain.size(), '\0');
        EXPECT_EQ(base64Of(padded), std::string(text)) << c.plain;
        // Base64 gives 4 characters per started 3 bytes: 16 bytes give (16 + 2) / 3 * 4 = 24
        // characters and 32 bytes give 44.
        EXPECT_EQ((c.paddedBytes + 2) / 3 * 4, static_cast<size_t>(text.GetLength()));
        ASSERT_TRUE(UCryptedString::DecryptString(text));
        EXPECT_EQ(c.plain, std::string(text));
    }
    CString abc("abc");
    UCryptedString::EncryptString(abc);
    EXPECT_EQ(24, abc.GetLength());
    EXPECT_TRUE(UCryptedString::WasUsed());
}

TEST(CryptedString, EdgesOfBothDirections)
{
    CString empty;
    EXPECT_TRUE(UCryptedString::EncryptString(empty));
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_TRUE(UCryptedString::DecryptString(empty));
    EXPECT_TRUE(empty.IsEmpty());

    // An inner zero byte ends the text; characters outside the alphabet are skipped.
    CString out;
    // ab, a zero byte and cd pad to 16 bytes, but the decrypted text ends at the zero after ab.
    EXPECT_TRUE(UCryptedString::DecryptString(base64Of(std::string("ab\0cd", 5)).c_str(), out));
    EXPECT_STREQ("ab", out);
    EXPECT_TRUE(UCryptedString::DecryptString("YW\nJj*", out));
    EXPECT_STREQ("abc", out);
    // Four padding characters decode to no bytes, which is accepted as an empty text.
    EXPECT_TRUE(UCryptedString::DecryptString("====", out));
    EXPECT_STREQ("", out);

    // The writable source is left zeroed; the copy made from it is what gets encoded.
    char source[] = "session-value";
    ASSERT_TRUE(UCryptedString::EncryptString(source, out));
    EXPECT_EQ(std::string(sizeof source - 1, '\0'), std::string(source, sizeof source - 1));
    ASSERT_TRUE(UCryptedString::DecryptString(CString(out), out));
    EXPECT_STREQ("session-value", out);

    // A shared buffer is copied before the wipe, so other holders keep their text.
    CString original("shared");
    CString copy(original);
    ASSERT_TRUE(UCryptedString::EncryptString(copy));
    EXPECT_STREQ("shared", original);
}

bool xorHook(unsigned char* bytes, unsigned int length, uint32_t parameter)
{
    for (unsigned int i = 0; i < length; ++i)
        bytes[i] ^= static_cast<unsigned char>(parameter);
    // XOR with the parameter's low byte, so applying it twice restores the text; it succeeds only
    // for whole 16-byte blocks, so a true result also shows that the hook saw the padded length.
    return length % 16 == 0;
}
bool failingHook(unsigned char*, unsigned int, uint32_t) { return false; }

TEST(CryptedString, HooksWorkOnTheBlocksAndDecideTheResult)
{
    HookReset reset;
    UCryptedString::SetHooks(xorHook, xorHook, false);
    UCryptedString::SetHookParameter(0x5A);
    EXPECT_EQ(0x5Au, UCryptedString::GetHookParameter());
    CString text("abc");
    ASSERT_TRUE(UCryptedString::EncryptString(text));
    // The padding zeros XOR to 0x5A, so the expected block is three changed letters followed by
    // thirteen 0x5A bytes.
    std::string ciphered(16, static_cast<char>(0x5A));
    for (int i = 0; i < 3; ++i)
        ciphered[i] = static_cast<char>("abc"[i] ^ 0x5A);
    EXPECT_EQ(base64Of(ciphered), std::string(text));
    ASSERT_TRUE(UCryptedString::DecryptString(text));
    EXPECT_STREQ("abc", text);

    UCryptedString::SetHooks(failingHook, failingHook, false);
    CString refused("abc");
    EXPECT_FALSE(UCryptedString::EncryptString(refused));
    UCryptedString::SetHooks(failingHook, failingHook, true);
    EXPECT_TRUE(UCryptedString::EncryptString(refused));
    EXPECT_EQ(1, UCryptedString::GetStatus());
}

}  // namespace
