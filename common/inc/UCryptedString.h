// UCryptedString: the stored form of a sensitive text, and back.
//
// The stored form is the base64 text of the plain text with its terminating zero byte,
// padded with zero bytes to a multiple of 16, after an optional block-cipher hook has worked
// on those bytes in place. Nothing in the system installs a hook, so the stored form is
// exactly the base64 of the zero-padded text: it is an ENCODING, NOT PROTECTION. Anyone who
// reads the stored form reads the secret. Treat both forms as the secret itself: never log
// either, wipe copies when done.
//
// Every working copy the operations make (the padded bytes, the text handed in) is wiped
// before it is released.
//
// The hooks and the parameter are process-wide; reads and writes are atomic, and the
// operations themselves share nothing else, so they may run on several threads.
#pragma once

#include <cstdint>

#include "String.h"

class UCryptedString
{
public:
    /// A cipher over `length` bytes (a multiple of 16) in place; true on success.
    typedef bool (*Hook)(unsigned char* bytes, unsigned int length, uint32_t parameter);

    /// Replaces the plain text by its stored form. True when the text was empty (left as it
    /// is) or the hook succeeded (always without a hook); false after a failure inside, which
    /// may leave the text wiped or half-built.
    static bool EncryptString(CString& text);
    /// out = source, then as above.
    static bool EncryptString(const char* source, CString& out);
    /// out = source, the source's characters are overwritten with zeros, then as above.
    static bool EncryptString(char* source, CString& out);
    /// Replaces the stored form by the plain text, which ends at its first zero byte.
    /// Characters outside the base64 alphabet are skipped. Results as EncryptString.
    static bool DecryptString(CString& text);
    /// out = source, then as above.
    static bool DecryptString(const char* source, CString& out);

    /// Installs (or, with nulls, removes) the cipher hooks; `invert` inverts their results.
    static void SetHooks(Hook encrypt, Hook decrypt, bool invert);
    /// The third argument of both hooks.
    static void SetHookParameter(uint32_t parameter);
    static uint32_t GetHookParameter();
    /// Always 1.
    static int GetStatus();
    /// Whether an encryption or decryption has run in this process.
    static bool WasUsed();
};
