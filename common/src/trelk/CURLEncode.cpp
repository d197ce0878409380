/*
 * Percent-encodes and decodes text for URLs and offers C-string wrappers that return malloc'd
 * copies. Encode escapes every byte below 33 or above 122 and each byte listed in s_unsafeChars as
 * %xx with lower-case digits; Decode hands the work to SPercentDecodeBytes.
 */
#include "trelk/CURLEncode.h"

#include "m_strings.h"

#include <cstdlib>
#include <cstring>
#include <string>

const CString CURLEncode::s_unsafeChars("\"<>%\\^[]`+$,@:;/!#?=&");

CString CURLEncode::Encode(const CString& text) const
{
    std::string out;
    const int length = text.GetLength();
    const char* bytes = text;
    out.reserve(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        // For example "a b{" gives "a%20b%7b", since '{' is 123.
        if (IsUnsafe(byte))
            out += static_cast<const char*>(EncodeChar(byte));
        else
            out += static_cast<char>(byte);
    }
    return CString(out.data(), static_cast<int>(out.size()));
}

CString CURLEncode::Decode(const CString& text) const
{
    std::vector<char> bytes = SPercentDecodeBytes(text, static_cast<size_t>(text.GetLength()));
    // An empty result gives an empty CString; otherwise the length comes from the bytes, so
    // decoded NULs stay inside.
    return bytes.empty() ? CString() : CString(bytes.data(), static_cast<int>(bytes.size()));
}

bool CURLEncode::IsUnsafe(unsigned char byte) const
{
    if (byte < 33 || byte > 122)
        return true;
    return std::memchr(static_cast<const char*>(s_unsafeChars), byte,
                       static_cast<size_t>(s_unsafeChars.GetLength())) != nullptr;
}

CString CURLEncode::EncodeChar(unsigned char byte) const
{
    static const char kDigits[] = "0123456789abcdef";
    const char escape[3] = {'%', kDigits[byte >> 4], kDigits[byte & 0x0f]};
    return CString(escape, 3);
}

int CURLEncode::HexValue(char digit) const
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

int CURLEncode::DecodeHexPair(const CString& pair) const
{
    if (pair.GetLength() != 2)
        return -1;
    const int high = HexValue(pair[0]);
    const int low = HexValue(pair[1]);
    // Exactly two hex digits in either case, or -1: "7e" gives 7 * 16 + 14 = 126.
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

namespace {

char* Duplicate(const CString& text)
{
    // An inner NUL (from "%00") ends the C text, as it would for any caller of a C text.
    return strdup(text);
}

}  // namespace

// Null in gives null out; otherwise the result is a strdup copy the caller releases with free.
char* URLEncode(const char* text)
{
    if (!text)
        return nullptr;
    return Duplicate(CURLEncode().Encode(CString(text)));
}

char* URLDecode(const char* text)
{
    if (!text)
        return nullptr;
    return Duplicate(CURLEncode().Decode(CString(text)));
}
