// Text-to-number converters and the character-set test.
#include "m_strings.h"

#include "UCatch.h"
#include "UException.h"
#include "m_type_conversion.h"
#include "str_helper.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Source tag given to every exception, catch site and log line raised in this file.
const char kFile[] = "/m_strings";

// Longest run of number characters isNumber accepts; longer texts are refused rather
// than scanned.
const size_t kMaxNumberRun = 64;
// Longest decimal run toDWORD converts ("-2147483648" has 11 characters).
const size_t kMaxDecimalRun = 11;
// "0x" and one to eight hex digits.
const size_t kMinHexRun = 3;
const size_t kMaxHexRun = 10;

// The test counts characters only and does not check where the minus sits, so a text such as "1-2"
// also passes and is left to the converter.
const char kNumberChars[] = "0123456789-";
const char kHexChars[] = "XxABCDEFabcdef0123456789";

// A null a_ok means the caller does not want the flag, so nothing is written.
void setFlag(bool* a_ok, bool a_value)
{
    if (a_ok)
        *a_ok = a_value;
}

// Works on a copy and strips whitespace at both ends, so " 42 " becomes "42" before any test or
// conversion.
CString trimmed(const char* a_text)
{
    CString text(a_text);
    text.TrimLeft();
    text.TrimRight();
    return text;
}

// Runs a converter's work under the library's catch sequence: any failure answers
// a_default (a UBreakException silently, anything else with its log lines).
template <class T, class Work>
T guarded(const char* a_label, const char* a_name, T a_default, Work&& a_work)
{
    try {
        return a_work();
    } catch (...) {
        UException caught;
        UCatchCurrent(UCatchSite {a_label, a_name, kFile, __LINE__}, &caught);
        // Nothing escapes a converter. The caller sees only a_default, and a_ok stays false
        // because each converter clears it before the guard and sets it only on its success path.
        return a_default;
    }
}

[[noreturn]] void refuse(const char* a_function, int a_line, const char* a_description)
{
    throw UException(-1, kFile, a_function, a_line, "EXCEPTION - %s", a_description);
}

// A null detail is formatted as empty text rather than passed to the format.
[[noreturn]] void refuse(const char* a_function, int a_line, const char* a_description, const char* a_detail)
{
    throw UException(-1, kFile, a_function, a_line, "EXCEPTION - %s, %s", a_description, a_detail ? a_detail : "");
}

// The level-48 line of an empty input, written only at the most detailed levels.
void logEmptyInput(const char* a_function, int a_line, const char* a_text)
{
    if (ulog::enabled(ulog::kDetail))
        ulog::writeSite(ulog::kDetail, kFile, a_line, a_function, a_text);
}

// An empty text or one longer than 64 characters is refused without a scan. Otherwise every
// character must come from kNumberChars: "-12" gives strspn 3 == 3 and passes, while "12a" gives 2
// != 3 and fails.
bool isNumberText(const CString& a_text)
{
    size_t length = static_cast<size_t>(a_text.GetLength());
    if (length == 0 || length > kMaxNumberRun)
        return false;
    return std::strspn(a_text, kNumberChars) == length;
}

} // namespace

bool isNumber(const char* a_str)
{
    if (!a_str)
        return false;
    // Null is answered before the guard. Trimming means " 7 " counts as a number.
    return guarded("isNumber() - EXCEPTION", "isNumber", false, [&] { return isNumberText(trimmed(a_str)); });
}

int toInt(const char* a_str, int a_default, bool* a_ok)
{
    setFlag(a_ok, false);
    return guarded("toInt() - EXCEPTION", "toInt", a_default, [&] {
        CString text = trimmed(a_str);
        if (!isNumberText(text))
            return a_default;
        int value = a_default;
        // If %d reads nothing, value keeps a_default. A lone "-" passes isNumberText, so it
        // returns a_default with a_ok set to true.
        std::sscanf(text, "%d", &value);
        setFlag(a_ok, true);
        return value;
    });
}

long toINT64(const char* a_str, long a_default, bool* a_ok)
{
    setFlag(a_ok, false);
    return guarded("toINT64() - EXCEPTION", "toINT64", a_default, [&] {
        CString text = trimmed(a_str);
        if (!isNumberText(text))
            return a_default;
        // strtoll stops at the first character that cannot continue the number, so "1-2" gives 1.
        long value = std::strtoll(text, nullptr, 10);
        setFlag(a_ok, true);
        return value;
    });
}

unsigned long toUINT64(const char* a_str, unsigned long a_default, bool* a_ok)
{
    setFlag(a_ok, false);
    return guarded("toUINT64() - EXCEPTION", "toUINT64", a_default, [&] {
        CString text = trimmed(a_str);
        if (!isNumberText(text))
            return a_default;
        // strtoull negates a leading minus in the unsigned type, so "-1" gives the largest
        // unsigned long.
        unsigned long value = std::strtoull(text, nullptr, 10);
        setFlag(a_ok, true);
        return value;
    });
}

uint16_t toUINT16(const char* a_str, int a_default, bool* a_ok)
{
    setFlag(a_ok, false);
    // The default is cut to 16 bits, so -1 becomes 65535.
    const uint16_t fallback = static_cast<uint16_t>(a_default);
    return guarded("toUINT16() - EXCEPTION", "toUINT16", fallback, [&] {
        bool converted = false;
        unsigned long value = toUINT64(a_str, fallback, &converted);
        if (!converted)
            return fallback;
        // Throws above 65535; the guard catches it and answers fallback. For example, "70000"
        // gives fallback and a_ok false.
        uint16_t narrow = UINT64ToUINT16(value);
        setFlag(a_ok, true);
        return narrow;
    });
}

uint32_t toDWORD(const char* a_str, int a_default, bool* a_ok)
{
    setFlag(a_ok, false);
    // The default is reinterpreted as unsigned, so -1 becomes 0xFFFFFFFF.
    const uint32_t fallback = static_cast<uint32_t>(a_default);
    return guarded("toDWORD() - EXCEPTION", "toDWORD", fallback, [&]() -> uint32_t {
        if (!a_str)
            refuse("toDWORD()", __LINE__, "a_str is NULL");
        CString text = trimmed(a_str);
        // A text that is empty after trimming is logged only at detail level and then leaves
        // through UBreakException. The guard turns that into fallback without the error log lines.
        if (text.IsEmpty()) {
            logEmptyInput("toDWORD()", __LINE__, "a_str is empty string");
            throw UBreakException();
        }
        const size_t length = static_cast<size_t>(text.GetLength());

        const size_t decimalRun = std::strspn(text, kNumberChars);
        // Refuses a decimal run of more than 11 characters even when other characters follow it.
        if (decimalRun > kMaxDecimalRun)
            refuse("toDWORD()", __LINE__, "invalid a_str", a_str);
        if (decimalRun == length) {
            long long value = std::strtoll(text, nullptr, 10);
            // Accepts INT32_MIN up to UINT32_MAX, so "-1" and "4294967295" both give 0xFFFFFFFF.
            if (value < INT32_MIN || value > static_cast<long long>(UINT32_MAX))
                refuse("toDWORD()", __LINE__, "out of range a_str", a_str);
            setFlag(a_ok, true);
            return static_cast<uint32_t>(value);
        }

        // Hexadecimal: "0x" followed by hex digits only, covering the whole text.
        const size_t hexRun = std::strspn(text, kHexChars);
        // The whole text must be 3 to 10 hex-set characters, begin with 0x or 0X, and hold only
        // hex digits after the prefix. "0x1F" passes; "0x", "1x2" and "0xx1" fail.
        const bool hexShape = hexRun == length && hexRun >= kMinHexRun && hexRun <= kMaxHexRun &&
                              text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
                              std::strspn(static_cast<const char*>(text) + 2, "ABCDEFabcdef0123456789") == length - 2;
        if (!hexShape)
            refuse("toDWORD()", __LINE__, "invalid a_str", a_str);
        unsigned int value = 0;
        // %x accepts the 0x prefix, and at most eight digits fit in unsigned int.
        std::sscanf(text, "%x", &value);
        setFlag(a_ok, true);
        return value;
    });
}

uint32_t strIPtoDWORD(const char* a_str, int a_default, bool* a_ok)
{
    setFlag(a_ok, false);
    const uint32_t fallback = static_cast<uint32_t>(a_default);
    return guarded("strIPtoDWORD() - EXCEPTION", "strIPtoDWORD", fallback, [&]() -> uint32_t {
        // A null or empty address answers fallback directly, with no exception and no log.
        if (!a_str || !*a_str)
            return fallback;
        unsigned int octets[4] = {0, 0, 0, 0};
        char rest[10] = {0}; // "%9s" writes up to nine characters and the NUL
        int fields = std::sscanf(a_str, "%3u.%3u.%3u.%3u%9s", &octets[0], &octets[1], &octets[2], &octets[3], rest);
        if (fields != 4)
            return fallback;
        uint32_t value = 0;
        for (unsigned int octet : octets) {
            if (octet > 255)
                return fallback;
            value = (value << 8) | octet;
        }
        setFlag(a_ok, true);
        return value;
    });
}

bool toBool(const char* a_str, bool a_default)
{
    return guarded("toBool() - EXCEPTION", "toBool", a_default, [&] {
        if (!a_str)
            refuse("toBool()", __LINE__, "a_str is NULL");
        CString text = trimmed(a_str);
        if (text.IsEmpty()) {
            logEmptyInput("toBool()", __LINE__, "input value is empty string");
            throw UBreakException();
        }
        if (_tcsicmp(text, "true") == 0)
            return true;
        if (_tcsicmp(text, "false") == 0)
            return false;
        refuse("toBool()", __LINE__, "unknow value, expected 'true' or 'false'", text);
    });
}

bool checkCharacterSet(const CString& a_text, const CString& a_set, unsigned a_maxLength)
{
    return guarded(" - EXCEPTION", "checkCharacterSet", false, [&] {
        const unsigned length = IntToUINT32(a_text.GetLength());
        // An a_maxLength of 0 means no limit.
        if (a_maxLength != 0 && length > a_maxLength)
            refuse("", __LINE__, "input variable length exceeds the maximum length");
        // The set becomes part of a scan format: only a bracketed scan set is safe there.
        const int setLength = a_set.GetLength();
        // The set must be at least "[x]" long, bracketed at both ends and free of '%'.
        if (setLength < 3 || a_set[0] != '[' || a_set[setLength - 1] != ']' ||
            std::strchr(a_set, '%') != nullptr)
            refuse("", __LINE__, "invalid character set", a_set);

        CString format;
        // For text "abc" and set "[a-z]", the format becomes "%3[a-z]", so the scan can take at
        // most the whole text.
        format.Format("%%%u%s", length, static_cast<const char*>(a_set));
        // Two spare bytes beyond the scanned run leave room for the NUL sscanf appends.
        std::vector<char> scanned(length + 2, '\0');
        int result = std::sscanf(a_text, format, scanned.data());
        // A result other than 1, such as 0 when the first character lies outside the set, is
        // thrown and ends as false.
        if (result != 1) {
            CString detail;
            detail.Format("%d", result);
            refuse("", __LINE__, "_stscanf() failed (res)", detail);
        }
        // The scan stops at the first character outside the set, so "ab1" with "[a-z]" scans "ab",
        // and 2 != 3 gives false.
        return std::strlen(scanned.data()) == length;
    });
}
