/*
 * Makes a byte string fit for one log line. Control bytes and 0x7F become \xHH in upper-case hex,
 * and input longer than LOG_VALUE_MAX_LENGTH bytes is cut and marked with "...". The other two
 * overloads forward here, and a null C string gives an empty result.
 */
#include "ULogEscape.h"

#include <cstring>

std::string SEscapeForLog(const char* value, size_t length)
{
    static const char hex[] = "0123456789ABCDEF";
    const bool cut = length > LOG_VALUE_MAX_LENGTH;
    if (cut)
        length = LOG_VALUE_MAX_LENGTH;
    std::string text;
    text.reserve(length + 3);
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        // Bytes 0x80 and above pass unchanged, so multi-byte UTF-8 text stays readable; a tab
        // (0x09) becomes \x09.
        if (c >= 0x20 && c != 0x7F) {
            text += static_cast<char>(c);
            continue;
        }
        text += "\\x";
        text += hex[c >> 4];
        text += hex[c & 0xF];
    }
    if (cut)
        text += "...";
    return text;
}

std::string SEscapeForLog(const char* value)
{
    return value ? SEscapeForLog(value, std::strlen(value)) : std::string();
}

std::string SEscapeForLog(const std::string& value)
{
    return SEscapeForLog(value.data(), value.size());
}
