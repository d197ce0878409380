/*
 * Plain-text helpers over CString and C strings: splitting URLs, paths and name=value pairs,
 * stripping characters, Base64, percent and hex encodings, hex dumps, number-to-text conversion,
 * case-insensitive comparison and wiping of secret buffers. The URL and name=value parsers build
 * their results locally and copy them to the out-parameters only on success. Results of a known
 * size go through MakeString, which sizes the CString buffer once from a length counted
 * beforehand. No function keeps state between calls; the only shared data are the read-only digit
 * tables.
 */
#include "str_helper.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace {

// The standard Base64 alphabet, indexed by a 6-bit group value 0..63.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Upper-case digits serve the percent and plain hex encoders, lower-case ones the hex dump; both
// are indexed by a nibble 0..15.
const char kUpperHexDigits[] = "0123456789ABCDEF";
const char kLowerHexDigits[] = "0123456789abcdef";

// Letters and digits of the C locale, whatever locale the process runs in.
bool IsAsciiAlnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Takes its argument by value and trims both ends of that copy, so the caller's string is
// unchanged.
CString Trimmed(CString text)
{
    text.TrimLeft();
    text.TrimRight();
    return text;
}

// True when text begins with all of prefix; an empty prefix always matches, since strncmp then
// compares zero bytes.
bool StartsWith(const char* text, const char* prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// A new string of exactly nLength characters, filled by fill(char*).
template <class Fill>
CString MakeString(int nLength, Fill fill)
{
    CString result;
    // A zero or negative length gives an empty string without calling fill.
    if (nLength > 0) {
        // fill must write exactly nLength characters; ReleaseBuffer(nLength) then sets the length
        // without scanning for a NUL, so inner NULs stay part of the string.
        fill(result.GetBufferSetLength(nLength));
        result.ReleaseBuffer(nLength);
    }
    return result;
}

// A negative count, as snprintf answers on an encoding error, or zero gives an empty string.
CString FromBuffer(const char* buffer, int written)
{
    return written > 0 ? CString(buffer, written) : CString();
}

}  // namespace

// --- splitting and stripping -----------------------------------------------------------------

int SParseURL(const char* url, int* protocol, CString* host, CString* path, int* port,
              bool allowOtherSchemes)
{
    const CString trimmed = Trimmed(CString(url));
    CString lower(trimmed);
    lower.MakeLower();

    struct Scheme {
        const char* prefix;
        int protocol;
        int port;
    };
    // A known scheme fixes the protocol and a default port that an explicit ":port" later
    // overrides; the first prefix that matches wins.
    static const Scheme kSchemes[] = {
        {"http://", URL_PROTOCOL_HTTP, 80},
        {"https://", URL_PROTOCOL_HTTPS, 443},
        {"ftp://", URL_PROTOCOL_FTP, 21},
        {"file://", URL_PROTOCOL_FILE, 0},
    };
    int nProtocol = 0;
    int nPort = 0;
    int nSkip = -1;
    for (const Scheme& scheme : kSchemes) {
        if (StartsWith(lower, scheme.prefix)) {
            nProtocol = scheme.protocol;
            nPort = scheme.port;
            nSkip = static_cast<int>(strlen(scheme.prefix));
            break;
        }
    }
    if (nSkip < 0) {
        if (!allowOtherSchemes)
            return 0;
        const int nMark = lower.Find("://");
        if (nMark <= 0)
            return 0;
        nProtocol = URL_PROTOCOL_OTHER;
        nPort = 0;
        nSkip = nMark + 3;
    }
    *protocol = nProtocol;
    *port = nPort;

    // The host text starts as everything after the scheme; the path defaults to "/" for all but
    // file URLs.
    CString strHost = trimmed.Mid(nSkip);
    CString strPath = "/";

    if (nProtocol == URL_PROTOCOL_FILE) {
        strHost.Replace('/', '\\');
        strPath.Empty();
        const int nSlash = strHost.Find('\\');
        if (nSlash > 0) {
            strPath = strHost.Mid(nSlash);
            strHost = strHost.Left(nSlash);
        }
        *host = strHost;
        *path = strPath;
        return 1;
    }

    // Only a slash after the first character splits off the path, and the path keeps its leading
    // '/'.
    const int nSlash = strHost.Find('/');
    if (nSlash > 0) {
        strPath = strHost.Mid(nSlash);
        strHost = strHost.Left(nSlash);
    }

    // The last '@' ends any user part, so "a@b@host" leaves "host".
    const int nAt = strHost.ReverseFind('@');
    if (nAt >= 0)
        strHost = Trimmed(strHost.Mid(nAt + 1));

    CString strPort;
    // A ']' marks a bracketed IPv6 literal whose own colons must not be taken for the port:
    // "[::1]:8443" gives host "[::1]" and port text "8443".
    const int nBracket = strHost.Find(']');
    if (nBracket > 0) {
        const CString afterBracket = strHost.Mid(nBracket + 1);
        const int nColon = afterBracket.ReverseFind(':');
        if (nColon >= 0)
            strPort = Trimmed(afterBracket.Mid(nColon + 1));
        strHost = strHost.Left(nBracket + 1);
    } else {
        // Otherwise the last ':' splits off the port; "h:" leaves empty port text, and the
        // scheme's default port stands.
        const int nColon = strHost.ReverseFind(':');
        if (nColon >= 0) {
            strPort = Trimmed(strHost.Mid(nColon + 1));
            strHost = Trimmed(strHost.Left(nColon));
        }
    }
    // strtol reads only the leading digits, so "80x" gives 80 and "x" gives 0.
    if (!strPort.IsEmpty()) {
        // Saturate rather than wrap, so that a port out of range stays out of range for the
        // callers' narrowing checks instead of turning into another, valid port.
        const long value = strtol(strPort, nullptr, 10);
        *port = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
    }

    *host = strHost;
    *path = strPath;
    return 1;
}

// Splits text at the first separator, or the last when useLast is non-zero, and returns its index
// or -1; without a separator head gets all the text and tail is empty. With '=' and useLast,
// "a=b=c" gives "a=b", "c" and 3.
int SSplitAt(const char* text, CString* head, CString* tail, char separator, char keep,
             char useLast)
{
    // head first: text may be head's own characters.
    *head = text ? text : "";
    tail->Empty();
    const int nIndex = useLast ? head->ReverseFind(separator) : head->Find(separator);
    if (nIndex >= 0) {
        *tail = head->Mid(nIndex + 1);
        *head = head->Left(nIndex);
    }
    // The returned index counts in the untrimmed text, so for "  a = b" it is 4 while head is just
    // "a".
    if (keep != 1) {
        head->TrimLeft();
        head->TrimRight();
        tail->TrimLeft();
        tail->TrimRight();
    }
    return nIndex;
}

// Accepts only text with a '=' after its first character; name is the trimmed text before the
// first '=', value the trimmed rest, which may hold more '=': "  key = v=1" gives "key" and "v=1".
// A blank before '=' still passes and gives an empty name.
int SParseNameValue(const char* text, CString* name, CString* value)
{
    const char* equals = text ? strchr(text, '=') : nullptr;
    if (equals == nullptr || equals == text)
        return 0;
    const CString strName = Trimmed(CString(text, static_cast<int>(equals - text)));
    const CString strValue = Trimmed(CString(equals + 1));
    *name = strName;
    *value = strValue;
    return 1;
}

int SSplitPath(const char* path, CString* folder, CString* file)
{
    const CString strPath(path);
    // The later of the last '/' and the last '\\' separates folder from file, and the folder
    // always ends in '/' whichever was found: "a/b\\c.txt" gives folder "a/b/" and file "c.txt".
    const int nSeparator = std::max(strPath.ReverseFind('/'), strPath.ReverseFind('\\'));
    CString strFolder;
    CString strFile;
    if (nSeparator < 0) {
        strFile = strPath;
    } else {
        strFile = strPath.Mid(nSeparator + 1);
        strFolder = strPath.Left(nSeparator) + "/";
    }
    // A final "." or ".." names a folder, so the whole path becomes the folder and file is empty:
    // "a/.." gives folder "a/..".
    if (strcmp(strFile, ".") == 0 || strcmp(strFile, "..") == 0) {
        strFolder = strPath;
        strFile.Empty();
    }
    *folder = strFolder;
    *file = strFile;
    return 1;
}

// Removes at most n copies of c from the front; an n of zero or less returns text as it is.
CString SStripLeading(const CString& text, char c, int n)
{
    int nCount = 0;
    while (nCount < n && nCount < text.GetLength() && text.GetAt(nCount) == c)
        ++nCount;
    return nCount == 0 ? text : text.Mid(nCount);
}

// Same from the back: SStripTrailing("a//", '/', 5) gives "a".
CString SStripTrailing(const CString& text, char c, int n)
{
    const int nLength = text.GetLength();
    int nCount = 0;
    while (nCount < n && nCount < nLength && text.GetAt(nLength - 1 - nCount) == c)
        ++nCount;
    return nCount == 0 ? text : text.Left(nLength - nCount);
}

// A last of '\0' means the same character at both ends. Leading copies go first, so a text of one
// quote with n 1 loses it at the front and comes out empty.
CString SStripChars(const CString& text, char first, char last, int n)
{
    if (last == '\0')
        last = first;
    return SStripTrailing(SStripLeading(text, first, n), last, n);
}

CString SStripChars(const CString& text, char first, char last)
{
    return SStripChars(text, first, last, 1);
}

// Null and empty texts do not end in a slash; both '/' and '\\' count.
bool SEndsWithSlash(const char* text)
{
    const size_t nLength = text ? strlen(text) : 0;
    return nLength > 0 && (text[nLength - 1] == '/' || text[nLength - 1] == '\\');
}

CString SAddTrailingSlash(const char* text)
{
    CString result(text);
    if (!SEndsWithSlash(text))
        result += '/';
    return result;
}

// --- encodings -----------------------------------------------------------------------------

int Base64Encode(const char* data, int length, CString* out)
{
    // Appends to *out, keeping what it held, and returns the number of characters added; null data
    // or a non-positive length adds nothing and returns 0.
    if (data == nullptr || length <= 0)
        return 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    // Each started group of 3 bytes becomes 4 characters, summed in long long so length + 2 cannot
    // overflow int: 5 bytes give (5 + 2) / 3 * 4 = 8.
    const int nChars = static_cast<int>((static_cast<long long>(length) + 2) / 3 * 4);
    const CString encoded = MakeString(nChars, [&](char* dst) {
        int i = 0;
        // Whole 3-byte groups: 24 bits split into four 6-bit indexes.
        for (; i + 2 < length; i += 3) {
            const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
            *dst++ = kBase64Alphabet[(v >> 18) & 0x3F];
            *dst++ = kBase64Alphabet[(v >> 12) & 0x3F];
            *dst++ = kBase64Alphabet[(v >> 6) & 0x3F];
            *dst++ = kBase64Alphabet[v & 0x3F];
        }
        // One or two bytes left: missing bits are zero and '=' pads to 4 characters, so "Ma" gives
        // "TWE=".
        if (i < length) {
            const unsigned v = (bytes[i] << 16) | (i + 1 < length ? bytes[i + 1] << 8 : 0);
            *dst++ = kBase64Alphabet[(v >> 18) & 0x3F];
            *dst++ = kBase64Alphabet[(v >> 12) & 0x3F];
            *dst++ = i + 1 < length ? kBase64Alphabet[(v >> 6) & 0x3F] : '=';
            *dst++ = '=';
        }
    });
    *out += encoded;
    return nChars;
}

CString Base64EncodeText(const char* text)
{
    CString result;
    // A null text gives an empty string; the text is taken up to its NUL.
    if (text != nullptr)
        Base64Encode(text, static_cast<int>(strlen(text)), &result);
    return result;
}

CString URLEncode(const CString& text)
{
    const int nLength = text.GetLength();
    const char* src = text;
    // A first pass counts the output so MakeString can size the buffer exactly: 1 character for
    // each ASCII letter or digit, 3 for any other byte.
    int nOut = 0;
    for (int i = 0; i < nLength; ++i)
        nOut += IsAsciiAlnum(static_cast<unsigned char>(src[i])) ? 1 : 3;
    return MakeString(nOut, [&](char* dst) {
        for (int i = 0; i < nLength; ++i) {
            const unsigned char c = static_cast<unsigned char>(src[i]);
            // Everything but ASCII letters and digits, '-', '.' and '_' included, becomes %XX in
            // upper case: "a b" gives "a%20b".
            if (IsAsciiAlnum(c)) {
                *dst++ = static_cast<char>(c);
            } else {
                *dst++ = '%';
                *dst++ = kUpperHexDigits[c >> 4];
                *dst++ = kUpperHexDigits[c & 0x0F];
            }
        }
    });
}

// Every byte of the C text as prefix + two upper-case hex digits.
static CString HexEachByte(const char* text, bool bPercent)
{
    // A null text gives an empty string; "Hi" gives "%48%69" with bPercent and "4869" without.
    const int nLength = text ? static_cast<int>(strlen(text)) : 0;
    const int nPer = bPercent ? 3 : 2;
    return MakeString(nLength * nPer, [&](char* dst) {
        for (int i = 0; i < nLength; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (bPercent)
                *dst++ = '%';
            *dst++ = kUpperHexDigits[c >> 4];
            *dst++ = kUpperHexDigits[c & 0x0F];
        }
    });
}

CString SPercentEncodeAll(const char* text)
{
    return HexEachByte(text, true);
}

CString SHexEncode(const char* text)
{
    return HexEachByte(text, false);
}

CString SHexDump(const char* data, int length, int flags)
{
    // Null data or a non-positive length gives an empty string.
    if (data == nullptr || length <= 0)
        return CString();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    std::string out;
    // Without HEXDUMP_LINES the bytes run together as lower-case pairs, each followed by a space
    // when HEXDUMP_SPACED is set, the last one too.
    if (!(flags & HEXDUMP_LINES)) {
        out.reserve(static_cast<size_t>(length) * 3);
        for (int i = 0; i < length; ++i) {
            out += kLowerHexDigits[bytes[i] >> 4];
            out += kLowerHexDigits[bytes[i] & 0x0F];
            if (flags & HEXDUMP_SPACED)
                out += ' ';
        }
        return CString(out.data(), static_cast<int>(out.size()));
    }

    const size_t kHexColumn = 52;  // the ASCII column starts two blanks after it
    std::string hex;
    std::string ascii;
    // Lines of 16 bytes: two extra blanks follow the 8th byte, and a line is flushed when the next
    // one begins, after two more blanks, so a full hex part is 16 * 3 + 2 + 2 = 52 characters, the
    // width a shorter last line is padded to.
    for (int i = 0; i < length; ++i) {
        const int nInLine = i % 16;
        if (nInLine == 8 || (nInLine == 0 && i > 0)) {
            hex += "  ";
            ascii += ' ';
        }
        if (nInLine == 0 && i > 0) {
            out += hex + "  " + ascii + "\n";
            hex.clear();
            ascii.clear();
        }
        hex += kLowerHexDigits[bytes[i] >> 4];
        hex += kLowerHexDigits[bytes[i] & 0x0F];
        hex += ' ';
        // Bytes 32 to 127 show as themselves in the ASCII column, all others as '.'.
        ascii += (bytes[i] >= 32 && bytes[i] <= 127) ? static_cast<char>(bytes[i]) : '.';
    }
    // Even when the length is a multiple of 16, the last line is still pending here.
    if (!hex.empty()) {
        if (hex.size() < kHexColumn)
            hex.append(kHexColumn - hex.size(), ' ');
        out += hex + "  " + ascii + "\n";
    }
    return CString(out.data(), static_cast<int>(out.size()));
}

// Returns 1 and stores 0..15 for a hex digit in either case; any other character returns 0 and
// leaves *value unchanged.
int SHexDigitValue(char c, unsigned char* value)
{
    if (c >= '0' && c <= '9')
        *value = static_cast<unsigned char>(c - '0');
    else if (c >= 'a' && c <= 'f')
        *value = static_cast<unsigned char>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        *value = static_cast<unsigned char>(c - 'A' + 10);
    else
        return 0;
    return 1;
}

static int HexToBytes(const char* hex, char* buffer, unsigned size, bool bReversed)
{
    // Each pair of hex digits becomes one byte and an odd last digit is ignored, so "abc" yields
    // the single byte 0xAB; the buffer is not NUL-terminated.
    const size_t nBytes = hex ? strlen(hex) / 2 : 0;
    // Too small a buffer returns -1 before anything is written.
    if (size < nBytes)
        return -1;
    for (size_t i = 0; i < nBytes; ++i) {
        unsigned char hi;
        unsigned char lo;
        // A non-hex digit returns -2, with the bytes before it already written.
        if (!SHexDigitValue(hex[2 * i], &hi) || !SHexDigitValue(hex[2 * i + 1], &lo))
            return -2;
        // Reversed order puts the first pair last: "0102" becomes 0x02, 0x01.
        buffer[bReversed ? nBytes - 1 - i : i] = static_cast<char>((hi << 4) | lo);
    }
    return 0;
}

int SHexToBytes(const char* hex, char* buffer, unsigned size)
{
    return HexToBytes(hex, buffer, size, false);
}

int SHexToBytesReversed(const char* hex, char* buffer, unsigned size)
{
    return HexToBytes(hex, buffer, size, true);
}

// --- values as text --------------------------------------------------------------------------

namespace {
// Room for any 64-bit integer in decimal with its sign, or in hex after "0x", plus the NUL.
constexpr size_t kNumberBuffer = 40;

template <class T>
CString NumberText(const char* format, T value)
{
    char buffer[kNumberBuffer];
    // A negative snprintf count becomes an empty string through FromBuffer.
    return FromBuffer(buffer, snprintf(buffer, sizeof buffer, format, value));
}
}  // namespace

CString toString(unsigned long value) { return NumberText("%lu", value); }
CString toString(unsigned int value) { return NumberText("%u", value); }
// Narrow types are widened to match %u and %d.
CString toString(unsigned short value) { return NumberText("%u", static_cast<unsigned>(value)); }
CString toString(unsigned char value) { return NumberText("%u", static_cast<unsigned>(value)); }
CString toString(long value) { return NumberText("%ld", value); }
CString toString(int value) { return NumberText("%d", value); }
CString toString(short value) { return NumberText("%d", static_cast<int>(value)); }
CString toString(unsigned long long value) { return NumberText("%llu", value); }
CString toString(long long value) { return NumberText("%lld", value); }
CString toHexString(unsigned long value) { return NumberText("0x%lx", value); }

CString toString(char value)
{
    // A NUL character gives an empty string, not a one-character one.
    return value == '\0' ? CString() : CString(&value, 1);
}

CString toString(double value)
{
    // %lf prints as %f does, with six decimals: 1.5 gives "1.500000".
    return SFormat("%lf", value);
}

CString toString(float value)
{
    return SFormat("%f", static_cast<double>(value));
}

CString toString(const void* value)
{
    // Null is spelled out with 16 zero digits; other pointers go through %p, whose form the C
    // library sets.
    if (value == nullptr)
        return CString("0x0000000000000000");
    return NumberText("%p", value);
}

CString toString(bool value)
{
    return CString(value ? "true" : "false");
}

CString toString(const CString& value)
{
    return value;
}

CString toString(const char* text, int length, const char* nullText)
{
    // A null text gives nullText; a positive length stops at the first NUL or after length
    // characters, whichever comes first; zero or negative takes the whole C text.
    if (text == nullptr)
        return CString(nullText);
    if (length > 0)
        return CString(text, static_cast<int>(strnlen(text, static_cast<size_t>(length))));
    return CString(text);
}

CString toString(const void* /*ignored*/, const char* text, int length, const char* nullText)
{
    return toString(text, length, nullText);
}

CString toStringMax(const char* text, int maxLength)
{
    // Unlike toString with a length, a maxLength below 1 gives an empty string, not the whole
    // text.
    if (text == nullptr || maxLength < 1)
        return CString();
    return CString(text, static_cast<int>(strnlen(text, static_cast<size_t>(maxLength))));
}

CString toString(const std::string& text)
{
    // CString lengths are int, so a longer string is refused rather than cut; inner NULs are kept.
    if (text.size() > static_cast<size_t>(INT_MAX - 1))
        throw std::length_error("toString: text too long");
    return CString(text.data(), static_cast<int>(text.size()));
}

// --- building texts --------------------------------------------------------------------------

CString SFormat(const char* format, ...)
{
    CString result;
    va_list args;
    va_start(args, format);
    // FormatV sizes the result from the format and the arguments; the va_list is ended before
    // returning.
    result.FormatV(format, args);
    va_end(args);
    return result;
}

CString DWORDtoStrIP(unsigned long value)
{
    char buffer[kNumberBuffer];
    const int n = snprintf(buffer, sizeof buffer, "%d.%d.%d.%d", static_cast<int>(value & 0xFF),
                           static_cast<int>((value >> 8) & 0xFF),
                           static_cast<int>((value >> 16) & 0xFF),
                           static_cast<int>((value >> 24) & 0xFF));
    return FromBuffer(buffer, n);
}

CString& SAppendInt(CString& text, int value)
{
    // Returns text so that calls can be chained.
    text += toString(value);
    return text;
}

CString& SAppendUInt(CString& text, unsigned value)
{
    text += toString(value);
    return text;
}

CString SReplace(const CString& text, char chOld, char chNew)
{
    // Works on a copy, so text itself is unchanged.
    CString result(text);
    result.Replace(chOld, chNew);
    return result;
}

CString SReplace(const CString& text, const char* lpszOld, const char* lpszNew)
{
    CString result(text);
    result.Replace(lpszOld, lpszNew);
    return result;
}

CString SRemoveLineBreaks(const char* text)
{
    // Carriage returns and line feeds are removed, not replaced: "a\r\nb" gives "ab".
    CString result(text);
    result.Replace("\r", "");
    result.Replace("\n", "");
    return result;
}

CString SGetErrnoText(int error)
{
    char buffer[256];
    // The GNU strerror_r answers a pointer to the text (ours or a static one).
    return CString(strerror_r(error, buffer, sizeof buffer));
}

CString SGetLastErrnoText()
{
    // errno is read at call time, so this must run before anything else that may change it.
    return SGetErrnoText(errno);
}

// These answers are fixed, not read from the running system.
const char* SGetPlatform()
{
    return "Linux";
}

const char* SGetCPUType()
{
    return "x64";
}

const char* SGetUserAgent()
{
    return "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.1; Trident/6.0; Trelk Corp Client)";
}

// --- comparing and changing C texts ----------------------------------------------------------

int _tcsicmp(const char* a, const char* b)
{
    // Null counts as an empty text. Only ASCII A to Z fold, to lower case, so the result does not
    // depend on the locale; it is the difference of the first folded bytes that differ: "ABC"
    // against "abd" gives 'c' - 'd' = -1, and "_" sorts before both "a" and "A".
    const unsigned char* pa = reinterpret_cast<const unsigned char*>(a ? a : "");
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(b ? b : "");
    auto fold = [](unsigned char c) -> int { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
    int ca;
    int cb;
    do {
        ca = fold(*pa++);
        cb = fold(*pb++);
    } while (ca != 0 && ca == cb);
    return ca - cb;
}

char* SStrLower(char* text)
{
    // Unlike _tcsicmp, isupper and tolower follow the current C locale; the text changes in place,
    // and a null text is returned as is.
    for (char* p = text; p && *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (isupper(c))
            *p = static_cast<char>(tolower(c));
    }
    return text;
}

char* SStrUpper(char* text)
{
    for (char* p = text; p && *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (islower(c))
            *p = static_cast<char>(toupper(c));
    }
    return text;
}

// Replaces each occurrence of find in place, left to right, without rescanning replaced text; a
// null replacement removes them: L"a--b" with L"--" and L"-" gives L"a-b". An empty or null find
// changes nothing and returns 0.
int SReplaceWide(wchar_t* text, const wchar_t* find, const wchar_t* replacement)
{
    if (text == nullptr)
        return -1;
    const size_t nFind = find ? wcslen(find) : 0;
    if (nFind == 0)
        return 0;
    const wchar_t* repl = replacement ? replacement : L"";
    const size_t nText = wcslen(text);
    std::wstring result;
    result.reserve(nText);
    for (const wchar_t* p = text; *p != L'\0';) {
        if (wcsncmp(p, find, nFind) == 0) {
            result += repl;
            p += nFind;
        } else {
            result += *p++;
        }
        // result only grows, so once it passes the original length the finished text would too;
        // text has not been touched yet.
        if (result.size() > nText)
            return -1;  // would not fit where the text is
    }
    // Copies the terminating NUL too; it fits because result is no longer than the original.
    wmemcpy(text, result.c_str(), result.size() + 1);
    return 0;
}

// --- wiping secrets ------------------------------------------------------------------------

int SZeroMemory(void* buffer, unsigned length)
{
    // Always returns 1; explicit_bzero, unlike memset, is not removed as a dead store.
    if (buffer != nullptr && length != 0)
        explicit_bzero(buffer, length);
    return 1;
}

void SZeroString(char* text)
{
    // Wipes up to the NUL, which stays, so the text reads as empty afterwards.
    if (text != nullptr)
        explicit_bzero(text, strlen(text));
}

int SZeroString(CString& text)
{
    if (text.GetData() == afxDataNil)
        return 1;  // owns nothing
    // A shared block is copied first by GetBuffer, so other holders keep their text; the whole
    // room is wiped, including what an earlier, longer text left behind it.
    char* buffer = text.GetBuffer(text.GetLength());
    explicit_bzero(buffer, static_cast<size_t>(text.GetData()->nAllocLength));
    // With -1 the length is taken from the zeroed buffer, so text ends up empty.
    text.ReleaseBuffer(-1);
    return 1;
}

void SZeroStringAndRelease(CString& text)
{
    // After the wipe, the destructor gives up the block and a fresh empty CString is built in the
    // same place, so text stays usable.
    SZeroString(text);
    text.~CString();
    new (&text) CString();
}
