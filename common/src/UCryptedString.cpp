/*
 * Turns a string into base64 of block-padded bytes passed through an optional encrypt hook, and
 * back through a decrypt hook. With no hook installed, the bytes are only zero-padded and
 * base64-coded. The hooks, their parameter and the invert flag are process-wide atomics set
 * through SetHooks and SetHookParameter. Intermediate copies of the plain text are zeroed before
 * release. Each call returns whether the hook reported success, with a thrown exception also
 * counting as failure.
 */
#include "UCryptedString.h"

#include <atomic>
#include <cstring>

#include "Array.h"
#include "Base64Decode.h"
#include "UCatch.h"
#include "str_helper.h"

namespace {

typedef CArray<unsigned char, unsigned char> ByteArray;

const int kBlockSize = 16;

std::atomic<UCryptedString::Hook> g_encryptHook{nullptr};
std::atomic<UCryptedString::Hook> g_decryptHook{nullptr};
std::atomic<bool> g_invertHookResult{false};
std::atomic<uint32_t> g_hookParameter{0};
std::atomic<bool> g_used{false};

// A missing hook counts as success. With the invert flag set, the hook's answer is flipped.
bool callHook(UCryptedString::Hook hook, ByteArray& bytes)
{
    if (hook == nullptr)
        return true;
    bool done = hook(bytes.GetData(), static_cast<unsigned int>(bytes.GetSize()), g_hookParameter.load());
    return g_invertHookResult.load() ? !done : done;
}

// Example: 5 + 1 rounds to 16, and 16 + 1 rounds to 32.
int roundUpToBlock(int length) { return (length + kBlockSize - 1) / kBlockSize * kBlockSize; }

void wipe(ByteArray& bytes)
{
    SZeroMemory(bytes.GetData(), static_cast<unsigned>(bytes.GetSize()));
    bytes.RemoveAll();
}

}  // namespace

bool UCryptedString::EncryptString(CString& text)
{
    g_used = true;
    if (text.IsEmpty())
        return true;
    ByteArray padded;
    int result = UGuard(UCATCH_SITE("UCryptedString::EncryptString(CString):Exception!", "EncryptString"), nullptr,
                        [&]() {
                            const int length = text.GetLength();
                            // The extra byte guarantees at least one zero byte in the padding, so
                            // decrypted text ends within the blocks.
                            padded.SetSize(roundUpToBlock(length + 1));
                            std::memset(padded.GetData(), 0, static_cast<size_t>(padded.GetSize()));
                            std::memcpy(padded.GetData(), (const char*)text, static_cast<size_t>(length));
                            // The plain text is zeroed in place before text is reused for the
                            // base64 result.
                            SZeroString(text);
                            bool done = callHook(g_encryptHook.load(), padded);
                            text.Empty();
                            Base64Encode(reinterpret_cast<const char*>(padded.GetData()), padded.GetSize(), &text);
                            return done ? 1 : 0;
                        });
    wipe(padded);
    return result == 1;
}

bool UCryptedString::EncryptString(const char* source, CString& out)
{
    out = source;
    return EncryptString(out);
}

bool UCryptedString::EncryptString(char* source, CString& out)
{
    out = source;
    // The caller's plain-text buffer is zeroed as well.
    SZeroString(source);
    return EncryptString(out);
}

bool UCryptedString::DecryptString(CString& text)
{
    g_used = true;
    if (text.IsEmpty())
        return true;
    ByteArray decoded;
    ByteArray padded;
    int result = UGuard(UCATCH_SITE("UCryptedString::DecryptString(CString):Exception!", "DecryptString"), nullptr,
                        [&]() {
                            Base64Decode(text, decoded);
                            // A second array of the padded size: growing the first in place
                            // would free a copy of its bytes unwiped.
                            padded.SetSize(roundUpToBlock(decoded.GetSize()) + 1);
                            std::memset(padded.GetData(), 0, static_cast<size_t>(padded.GetSize()));
                            if (decoded.GetSize() > 0)
                                std::memcpy(padded.GetData(), decoded.GetData(), static_cast<size_t>(decoded.GetSize()));
                            wipe(decoded);
                            // The hook works on the blocks; the extra zero byte ends the text.
                            padded.SetSize(padded.GetSize() - 1);
                            bool done = callHook(g_decryptHook.load(), padded);
                            SZeroString(text);
                            // The copy stops at the first zero byte, which drops the padding.
                            text = reinterpret_cast<const char*>(padded.GetData());
                            return done ? 1 : 0;
                        });
    wipe(decoded);
    wipe(padded);
    return result == 1;
}

bool UCryptedString::DecryptString(const char* source, CString& out)
{
    out = source;
    return DecryptString(out);
}

void UCryptedString::SetHooks(Hook encrypt, Hook decrypt, bool invert)
{
    g_encryptHook = encrypt;
    g_decryptHook = decrypt;
    g_invertHookResult = invert;
}

void UCryptedString::SetHookParameter(uint32_t parameter) { g_hookParameter = parameter; }
uint32_t UCryptedString::GetHookParameter() { return g_hookParameter; }
// Always reports 1.
int UCryptedString::GetStatus() { return 1; }
bool UCryptedString::WasUsed() { return g_used; }
