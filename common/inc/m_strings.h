// Conversions from text to numbers, character-set tests, percent and base64 decoding into
// texts, wide/multibyte text, the process-unique id, and program/temporary paths.
//
// Text-to-number converters take a text, a default and an optional success flag. They trim
// the text, answer the default on every failure, clear *ok on entry and set it only on
// success, and never let an exception out (a refused text leaves its exception in the log).
// The path, narrowing and byte-stream functions throw UException instead.
#pragma once

#include "String.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class AutoMemory;
template <class TYPE, class ARG_TYPE> class CArray;

// --- text to number -------------------------------------------------------------------

// True when the trimmed text is non-empty and made only of '0'-'9' and '-' (in any order).
// Texts whose run is longer than 64 characters are refused.
bool isNumber(const char* a_str);
// sscanf "%d" of a number text; "-" alone answers the default with *ok true.
int toInt(const char* a_str, int a_default, bool* a_ok = nullptr);
long toINT64(const char* a_str, long a_default, bool* a_ok = nullptr);
// A leading "-" wraps as strtoull does.
unsigned long toUINT64(const char* a_str, unsigned long a_default, bool* a_ok = nullptr);
// Numbers above 65535 are refused (logged) and answer the default.
uint16_t toUINT16(const char* a_str, int a_default, bool* a_ok = nullptr);
// Decimal (-2147483648..4294967295, answered as its low 32 bits) or "0x" hexadecimal
// (one to eight digits).
uint32_t toDWORD(const char* a_str, int a_default, bool* a_ok = nullptr);
// Dotted IPv4 text, first number in the most significant byte. Refusals are not logged.
uint32_t strIPtoDWORD(const char* a_str, int a_default, bool* a_ok = nullptr);
// "true" / "false" in any case.
bool toBool(const char* a_str, bool a_default);

// True when every character of a_text belongs to a_set, a scanf set such as "[0-9,.]" or
// "[^-]". A text longer than a_maxLength (when not 0), an empty text or a set that is not
// in brackets answers false after a logged exception.
bool checkCharacterSet(const CString& a_text, const CString& a_set, unsigned a_maxLength);

// --- percent decoding ------------------------------------------------------------------

// "%" followed by two hex digits becomes that byte; everything else ("+" included) is
// copied. Inner NUL bytes are kept.
std::vector<char> SPercentDecodeBytes(const char* a_bytes, size_t a_length);
CString URLDecode(const CString& a_text);
std::string URLDecode(const std::string& a_text);

// --- wide and multibyte text (current locale) ------------------------------------------

// Multibyte form of the whole wide text (a_length is not applied). A null text, or one
// that cannot be converted (logged at level 2), gives a_default.
CString createString(const wchar_t* a_text, int a_length, const char* a_default);
CString createString(const std::wstring& a_text);
CString createString(const wchar_t* a_text, int a_length);

// Writes the text into a_buffer and answers the number of bytes written, not counting the
// terminator. Mode 0: the bytes as they are; mode 2: wide characters (4 bytes each);
// other modes: converted to wide and back. Conversion failures throw UException.
int StringToByteStream(const CString& a_text, AutoMemory& a_buffer, int a_mode);
// Mode 2: the wide characters; other modes: the multibyte form.
int StringToByteStream(const wchar_t* a_text, AutoMemory& a_buffer, int a_mode);

// --- base64 into texts (decoding itself is Base64Decode) -------------------------------

// The decoded bytes up to the first NUL byte among them.
CString Base64DecodeText(const char* a_base64, unsigned a_ignored = 0);
// Exactly the decoded bytes, NUL bytes kept.
CString Base64DecodeBytes(const char* a_base64);
// Writes the decoded bytes into a_out, which then ends at the first NUL among them;
// answers the number of bytes decoded.
int Base64DecodeInto(const char* a_base64, CString& a_out);
// The bytes as characters, NUL bytes left out.
CString SBytesToText(const CArray<unsigned char, unsigned char>& a_bytes);

// "pid-timestamp-counter" as little-endian hex, unique within the process.
CString SGetUniqueId();

// --- paths and environment -------------------------------------------------------------

// Target of "/proc/self/exe"; throws UException when it cannot be read.
CString SGetModuleFileName();
// Folder of SGetModuleFileName() with a trailing "/".
CString SGetModuleFolder();
// File part of a path (after the last slash or backslash); a_default has no effect.
CString SGetFileName(const char* a_path, const char* a_default = "");
// Folder part of a path with a trailing "/"; empty without a separator.
CString SGetFilePath(const char* a_path, const char* a_default = "");
CString SGetTempFolder();
// Creates a new empty file (mode 0600) in the temporary folder and answers its name. The
// file is kept, so the name cannot be taken by someone else; the caller removes it.
// Throws UException when no file can be created.
CString SGetTempPath();
// The variable's value, or a_default when it is not set or empty.
CString SGetEnv(const char* a_name, const char* a_default = "");
