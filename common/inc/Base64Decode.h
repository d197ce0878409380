#pragma once

template <class TYPE, class ARG_TYPE> class CArray;

// Lenient base64 decoder (standard alphabet, RFC 4648).
//
// Decodes a_text and appends the bytes to a_bytes; answers the number of bytes appended.
// Bytes outside the alphabet ("=" padding, blanks, line breaks, anything else) are skipped;
// decoding stops at the terminating NUL or at the first byte of 0x80 or above. Every four
// digits give three bytes; a final group of two digits gives one byte, of three digits two
// bytes; a single left-over digit gives nothing. A null text appends nothing and answers 0.
// Safe on several threads at once.
int Base64Decode(const char* a_text, CArray<unsigned char, unsigned char>& a_bytes);
