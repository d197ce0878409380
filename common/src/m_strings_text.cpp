// Percent decoding, wide/multibyte conversions and base64 decoding into texts.
#include "m_strings.h"

#include "Base64Decode.h"
#include "UClasses.h"
#include "UFormatter.h"
#include "m_type_conversion.h"
#include "str_helper.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// Source tag used in the exceptions and log lines raised in this file.
const char kFile[] = "/m_strings";

bool hexValue(char a_c, unsigned char* a_value)
{
    // Any nonzero answer from SHexDigitValue counts as a hex digit, with its value in a_value.
    return SHexDigitValue(a_c, a_value) != 0;
}

// A createString failure: logged at level 2 with the error number, never thrown.
void logConversionFailure(int a_line, const char* a_pattern, int a_errno)
{
    if (!ulog::enabled(ulog::kWarning))
        return;
    UFormatter text(a_pattern);
    text.arg(a_errno);
    ulog::writeSite(ulog::kWarning, kFile, a_line, "::createString", text.str());
}

[[noreturn]] void refuseStream(int a_line, const char* a_description, int a_errno)
{
    CString reason = SGetErrnoText(a_errno);
    throw UException(-1, kFile, "StringToByteStream()", a_line, "EXCEPTION - %s, %s", a_description,
                     static_cast<const char*>(reason));
}

// Wide form of a multibyte text in the current locale; throws on failure.
std::wstring toWide(const CString& a_text)
{
    // errno is cleared so that a failure which sets no errno reports 0 rather than an earlier
    // value.
    errno = 0;
    // With a null destination, mbstowcs returns the wide count without the terminator. A result of
    // 0 means empty input, and (size_t)-1 means an invalid multibyte sequence.
    size_t count = std::mbstowcs(nullptr, a_text, 0);
    if (count == 0 || count == static_cast<size_t>(-1))
        refuseStream(__LINE__, "MultiByteToWideChar() failed", errno);
    std::wstring wide(count, L'\0');
    // Allowing count + 1 lets the terminator land in the slot that std::wstring keeps after its
    // characters.
    if (std::mbstowcs(&wide[0], a_text, count + 1) == 0)
        refuseStream(__LINE__, "MultiByteToWideChar() failed", errno);
    return wide;
}

// Writes a_bytes bytes of a_data and a_terminator zero bytes into a_buffer.
int store(AutoMemory& a_buffer, const void* a_data, size_t a_bytes, size_t a_terminator)
{
    // The returned count leaves out the terminator. INT64ToINT32 throws when either size exceeds
    // INT32_MAX.
    const int count = INT64ToINT32(static_cast<int64_t>(a_bytes));
    a_buffer.malloc(INT64ToINT32(static_cast<int64_t>(a_bytes + a_terminator)));
    std::memcpy(a_buffer.m_pBuffer, a_data, a_bytes);
    return count;
}

// Multibyte form of a wide text; throws "WideCharToMultiByte() failed" (a_sizeError)
// or a_convertError on failure.
CString toMultibyte(const wchar_t* a_text, const char* a_sizeError, const char* a_convertError)
{
    errno = 0;
    // With a null destination, wcstombs returns the byte count needed without the terminator.
    size_t bytes = std::wcstombs(nullptr, a_text, 0);
    if (bytes == 0 || bytes == static_cast<size_t>(-1))
        refuseStream(__LINE__, a_sizeError, errno);
    CString out;
    char* buffer = out.GetBuffer(INT64ToINT32(static_cast<int64_t>(bytes)));
    size_t written = std::wcstombs(buffer, a_text, bytes + 1);
    if (written == 0 || written == static_cast<size_t>(-1)) {
        // The buffer is released to an empty text before throwing, so the CString is left with a
        // valid length.
        out.ReleaseBuffer(0);
        refuseStream(__LINE__, a_convertError, errno);
    }
    out.ReleaseBuffer(static_cast<int>(written));
    return out;
}

} // namespace

// Decodes each "%" followed by two hex digits into one byte and copies every other byte unchanged;
// '+' stays '+'.
std::vector<char> SPercentDecodeBytes(const char* a_bytes, size_t a_length)
{
    std::vector<char> out;
    if (a_length == 0 || !a_bytes)
        return out;
    out.reserve(a_length);
    size_t i = 0;
    while (i + 3 <= a_length) {
        unsigned char high = 0;
        unsigned char low = 0;
        if (a_bytes[i] == '%' && hexValue(a_bytes[i + 1], &high) && hexValue(a_bytes[i + 2], &low)) {
            // The high digit goes in the upper nibble: "%2F" gives 0x2F.
            out.push_back(static_cast<char>(high << 4 | low));
            i += 3;
        } else {
            out.push_back(a_bytes[i]);
            i += 1;
        }
    }
    out.insert(out.end(), a_bytes + i, a_bytes + a_length);
    // Keeps the size but throws through INT64ToINT32 when the result exceeds INT32_MAX bytes.
    out.resize(static_cast<size_t>(INT64ToINT32(static_cast<int64_t>(out.size()))));
    return out;
}

CString URLDecode(const CString& a_text)
{
    std::vector<char> bytes = SPercentDecodeBytes(a_text, static_cast<size_t>(a_text.GetLength()));
    // The length is passed explicitly, so a decoded "%00" byte stays inside the text.
    return bytes.empty() ? CString() : CString(bytes.data(), static_cast<int>(bytes.size()));
}

std::string URLDecode(const std::string& a_text)
{
    std::vector<char> bytes = SPercentDecodeBytes(a_text.data(), a_text.size());
    return std::string(bytes.begin(), bytes.end());
}

// a_length is not used; wcstombs stops at the first null wide character. Every failure is logged
// and answers a_default instead of throwing.
CString createString(const wchar_t* a_text, int /*a_length*/, const char* a_default)
{
    if (!a_text)
        return CString(a_default);
    errno = 0;
    size_t bytes = std::wcstombs(nullptr, a_text, 0);
    if (bytes == 0 || bytes == static_cast<size_t>(-1)) {
        logConversionFailure(__LINE__, "Failed while obtaining buffer size (WideCharToMultiByte() error: %1)", errno);
        return CString(a_default);
    }
    if (bytes > static_cast<size_t>(INT32_MAX) - 5) {
        logConversionFailure(__LINE__, "Failed to allocate memory (error: %1)", ENOMEM);
        return CString(a_default);
    }
    std::vector<char> buffer(bytes + 5, '\0');
    size_t written = std::wcstombs(buffer.data(), a_text, buffer.size());
    if (written == 0 || written == static_cast<size_t>(-1)) {
        logConversionFailure(__LINE__, "Failed to convert wide-char string to multi-byte (WideCharToMultiByte() error: %1)",
                             errno);
        return CString(a_default);
    }
    return CString(buffer.data(), static_cast<int>(written));
}

CString createString(const std::wstring& a_text)
{
    return createString(a_text.c_str(), -1, "");
}

CString createString(const wchar_t* a_text, int a_length)
{
    return createString(a_text, a_length, "");
}

// Null is treated as an empty pattern and converted through createString.
UFormatter::UFormatter(const wchar_t* lpszPattern)
    : UFormatter(createString(lpszPattern ? lpszPattern : L"", -1, ""))
{
}

// Mode 0 copies the bytes, and mode 2 stores the wide form with a wide terminator. Any other mode
// converts to wide and back to multibyte in the current locale. An empty text returns 0 and leaves
// a_buffer untouched.
int StringToByteStream(const CString& a_text, AutoMemory& a_buffer, int a_mode)
{
    if (a_text.IsEmpty())
        return 0;
    if (a_mode == 0)
        return store(a_buffer, static_cast<const char*>(a_text), static_cast<size_t>(a_text.GetLength()), 1);
    std::wstring wide = toWide(a_text);
    if (a_mode == 2)
        return store(a_buffer, wide.c_str(), wide.size() * sizeof(wchar_t), sizeof(wchar_t));
    CString back = toMultibyte(wide.c_str(), "WideCharToMultiByte() failed", "WideCharToMultiByte() || failed");
    return store(a_buffer, static_cast<const char*>(back), static_cast<size_t>(back.GetLength()), 1);
}

// Here mode 2 stores the wide text directly; every other mode converts it to multibyte first.
int StringToByteStream(const wchar_t* a_text, AutoMemory& a_buffer, int a_mode)
{
    if (!a_text || !*a_text)
        return 0;
    if (a_mode == 2)
        return store(a_buffer, a_text, std::wcslen(a_text) * sizeof(wchar_t), sizeof(wchar_t));
    CString multibyte = toMultibyte(a_text, "WideCharToMultiByte() failed", "WideCharToMultiByte() failed");
    return store(a_buffer, static_cast<const char*>(multibyte), static_cast<size_t>(multibyte.GetLength()), 1);
}

// Stops at the first zero byte, so decoded bytes "ab\0c" give "ab". Base64DecodeBytes below keeps
// all of the bytes.
CString Base64DecodeText(const char* a_base64, unsigned /*a_ignored*/)
{
    CArray<unsigned char, unsigned char> bytes;
    int count = Base64Decode(a_base64, bytes);
    if (count <= 0)
        return CString();
    const char* data = reinterpret_cast<const char*>(bytes.GetData());
    return CString(data, static_cast<int>(strnlen(data, static_cast<size_t>(count))));
}

CString Base64DecodeBytes(const char* a_base64)
{
    CArray<unsigned char, unsigned char> bytes;
    int count = Base64Decode(a_base64, bytes);
    if (count <= 0)
        return CString();
    return CString(reinterpret_cast<const char*>(bytes.GetData()), count);
}

int Base64DecodeInto(const char* a_base64, CString& a_out)
{
    CArray<unsigned char, unsigned char> bytes;
    int count = Base64Decode(a_base64, bytes);
    char* buffer = a_out.GetBuffer(count + 1);
    if (count > 0)
        std::memcpy(buffer, bytes.GetData(), static_cast<size_t>(count));
    buffer[count] = '\0';
    // A length of -1 sets the length at the first zero byte, while the return value is still the
    // full decoded count.
    a_out.ReleaseBuffer(-1);
    return count;
}

// Zero bytes are dropped rather than ending the text, so {'a', 0, 'b'} gives "ab".
CString SBytesToText(const CArray<unsigned char, unsigned char>& a_bytes)
{
    CString text;
    if (a_bytes.GetSize() <= 0)
        return text;
    char* buffer = text.GetBuffer(a_bytes.GetSize());
    int length = 0;
    for (int i = 0; i < a_bytes.GetSize(); ++i) {
        if (a_bytes[i] != 0)
            buffer[length++] = static_cast<char>(a_bytes[i]);
    }
    text.ReleaseBuffer(length);
    return text;
}
