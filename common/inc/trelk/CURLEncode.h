#pragma once
// Percent-encoding of texts that stand in a URL query, and its reverse. Every byte outside
// the letters, the digits and ' ( ) * - . _ becomes "%" and two lower-case hex digits.

#include "String.h"

class CURLEncode
{
public:
    virtual ~CURLEncode() = default;

    /// The characters among "!" to "z" that are unsafe in a URL (21 of them).
    static const CString s_unsafeChars;

    CString Encode(const CString& text) const;
    /// "%" and two hex digits (either case) become that byte; a "%" not followed by two hex
    /// digits, also one cut short at the end, is kept as it stands. Nothing past the input
    /// is read.
    CString Decode(const CString& text) const;

    bool IsUnsafe(unsigned char byte) const;
    /// "%" and the byte's value as two lower-case hex digits.
    CString EncodeChar(unsigned char byte) const;
    /// The value of one hex digit (either case), or -1 for any other character.
    int HexValue(char digit) const;
    /// The byte two hex digits denote; -1 when the text is not two hex digits.
    int DecodeHexPair(const CString& pair) const;
};

/// Encode / decode a C text into a new C text from strdup, which the caller frees; null
/// when the input is null or memory runs out.
char* URLEncode(const char* text);
char* URLDecode(const char* text);
