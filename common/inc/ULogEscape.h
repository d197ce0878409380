#pragma once
// Values from outside (file names, expressions, signatures, what a peer sent) in log lines.
//
// A value is written into a line as it is but for its control bytes, which become "\xNN",
// so that a line feed in a value cannot forge a line of its own, and its length, of which at
// most LOG_VALUE_MAX_LENGTH bytes are kept ("..." marks the cut).

#include <cstddef>
#include <string>

constexpr size_t LOG_VALUE_MAX_LENGTH = 1024;

std::string SEscapeForLog(const char* value, size_t length);
// A null value gives an empty text.
std::string SEscapeForLog(const char* value);
std::string SEscapeForLog(const std::string& value);
