// Free text helpers: URL, path and name/value splitting, stripping, encodings, hex dumps,
// values as text (the conversions the message formatter applies to its arguments), the
// fixed client texts and wipes of secret texts. Stateless; safe on several threads.
#pragma once

#include <cstddef>
#include <string>
#include <wchar.h>

#include "String.h"

// --- splitting and stripping -------------------------------------------------------------

// URL protocol codes of SParseURL.
enum {
    URL_PROTOCOL_OTHER = -1,
    URL_PROTOCOL_HTTP = 1,
    URL_PROTOCOL_HTTPS = 2,
    URL_PROTOCOL_FTP = 3,
    URL_PROTOCOL_FILE = 4,
};

// Splits a URL into protocol (URL_PROTOCOL_*), host, path and port. Answers 1 when split,
// 0 when the scheme is not accepted (nothing written then). Known schemes: http (80),
// https (443), ftp (21), file (0); with allowOtherSchemes any "scheme://" gives protocol -1
// and port 0. User information before an "@" is dropped; an IPv6 host keeps its brackets.
// The path starts at the first "/" after the host (query and fragment included), else "/".
int SParseURL(const char* url, int* protocol, CString* host, CString* path, int* port,
              bool allowOtherSchemes = false);

// Splits at the first (useLast: last) separator into head and tail, both trimmed unless keep
// is 1. Without separator: head = the text, tail empty. Answers the separator's index or -1.
// head may be the very string whose characters are passed as text.
int SSplitAt(const char* text, CString* head, CString* tail, char separator, char keep = 0,
             char useLast = 0);
// name = before the first "=", value = after it, both trimmed; answers 1. No "=", or "=" first,
// answers 0 and leaves both unchanged.
int SParseNameValue(const char* text, CString* name, CString* value);
// Splits at the last slash or backslash: folder (ending in "/") and file. A file part of "."
// or ".." leaves the whole path in folder. Answers 1.
int SSplitPath(const char* path, CString* folder, CString* file);

// Removes one leading first and one trailing last character where present (last NUL: first).
CString SStripChars(const CString& text, char first, char last = '\0');
// Removes up to n leading first characters, then up to n trailing last ones (last NUL: first).
CString SStripChars(const CString& text, char first, char last, int n);
CString SStripLeading(const CString& text, char c, int n = 1);
CString SStripTrailing(const CString& text, char c, int n = 1);
// Whether the last character is a slash or backslash (false for "").
bool SEndsWithSlash(const char* text);
// The text with "/" appended unless it already ends with a slash or backslash.
CString SAddTrailingSlash(const char* text);

// --- encodings ---------------------------------------------------------------------------

// Appends the base64 text (RFC 4648, "=" padding, no line breaks) of length bytes to *out;
// answers the number of characters appended.
int Base64Encode(const char* data, int length, CString* out);
// Base64 of the C text; null gives "".
CString Base64EncodeText(const char* text);
// Letters and digits kept; every other byte of the full length as "%XX".
CString URLEncode(const CString& text);
// Every byte up to the NUL as "%XX".
CString SPercentEncodeAll(const char* text);
// Every byte up to the NUL as "XX".
CString SHexEncode(const char* text);

// SHexDump flags.
enum {
    HEXDUMP_SPACED = 1,  // a blank after each byte
    HEXDUMP_LINES = 2,   // 16 bytes a line with an ASCII column (SPACED is then ignored)
};
// Hex text of length bytes ("%.2x" each); see the flags.
CString SHexDump(const char* data, int length, int flags);
// 1 and *value for a hex digit; 0 (value untouched) for any other character.
int SHexDigitValue(char c, unsigned char* value);
// Pairs of hex digits into bytes (strlen/2 of them, an odd last digit ignored). Answers 0,
// -1 when size is too small (nothing written), -2 at the first bad pair (earlier bytes kept).
int SHexToBytes(const char* hex, char* buffer, unsigned size);
// The same with the first pair in the last byte (big-endian text into little-endian bytes).
int SHexToBytesReversed(const char* hex, char* buffer, unsigned size);

// --- values as text ----------------------------------------------------------------------

CString toString(unsigned long value);
CString toString(unsigned int value);
CString toString(unsigned short value);
CString toString(unsigned char value);  // a number, not a character
CString toString(long value);
CString toString(int value);
CString toString(short value);
CString toString(char value);  // the character; NUL gives ""
CString toString(double value);
CString toString(float value);
CString toString(const void* value);  // "%p"; null gives "0x0000000000000000"
CString toString(bool value);
CString toString(unsigned long long value);
CString toString(long long value);
CString toString(const CString& value);
// text null: nullText (null: ""); length > 0: at most length characters (an earlier NUL ends
// it); otherwise the whole C text.
CString toString(const char* text, int length = -1, const char* nullText = "");
// The same; the first argument is ignored.
CString toString(const void* ignored, const char* text, int length, const char* nullText);
// The first min(maxLength, strlen(text)) characters; text not null, maxLength >= 1.
CString toStringMax(const char* text, int maxLength);
CString toString(const std::string& text);
// "0x%lx".
CString toHexString(unsigned long value);

// --- building texts ----------------------------------------------------------------------

CString SFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "%d.%d.%d.%d" of the four low bytes, lowest byte first.
CString DWORDtoStrIP(unsigned long value);
CString& SAppendInt(CString& text, int value);
CString& SAppendUInt(CString& text, unsigned value);
CString SReplace(const CString& text, char chOld, char chNew);
CString SReplace(const CString& text, const char* lpszOld, const char* lpszNew);
// Every "\r", then every "\n" removed.
CString SRemoveLineBreaks(const char* text);
CString SGetErrnoText(int error);
CString SGetLastErrnoText();

// Fixed client texts.
const char* SGetPlatform();   // "Linux"
const char* SGetCPUType();    // "x64"
const char* SGetUserAgent();  // the User-Agent of the gateway requests

// --- comparing and changing C texts ------------------------------------------------------

// Compares after folding ASCII A-Z onto a-z only; answers the difference of the first
// differing folded bytes (as unsigned), 0 when equal.
int _tcsicmp(const char* a, const char* b);
char* SStrLower(char* text);
char* SStrUpper(char* text);
// Replaces every find by replacement in place; answers 0, or -1 (text unchanged) when the
// result would be longer than text.
int SReplaceWide(wchar_t* text, const wchar_t* find, const wchar_t* replacement);

// --- wiping secrets (not removable by the optimiser) -------------------------------------

int SZeroMemory(void* buffer, unsigned length);
void SZeroString(char* text);
// Zeroes this string's characters (a shared block is copied first, so other holders keep
// their text) and leaves it with length 0; answers 1.
int SZeroString(CString& text);
// SZeroString, then releases the block: the string ends empty.
void SZeroStringAndRelease(CString& text);
