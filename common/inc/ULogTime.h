#pragma once
// Time and thread stamps shared by the file and console logs.

// Longest text SFormatLogTime writes, without the terminating NUL.
constexpr int LOG_TIME_TEXT_MAX = 23;

// Writes the current time as "H:MM:SS:mmm" (hour right-aligned in two places with a blank),
// preceded by "YYYY-MM-DD," when withDate is set, and a terminating NUL; answers the length.
// out must hold LOG_TIME_TEXT_MAX + 1 characters.
int SFormatLogTime(char* out, bool withDate);

// Writes value in decimal, at least `width` digits padded on the left with `pad`; answers
// the position after the last character. No terminating NUL.
char* SAppendDecimal(char* out, unsigned long value, int width = 1, char pad = '0');

// The calling thread's kernel thread id.
long SGetKernelThreadId();
