/*
 * Checked integer narrowing. Each converter compares its argument with fixed bounds and, when it
 * lies outside them, throws a UException whose text carries the description and the formatted
 * value. Otherwise it returns a plain static_cast.
 */
#include "m_type_conversion.h"

#include "UException.h"
#include "str_helper.h"

namespace {

const char kFile[] = "/m_type_conversion";

// Every refusal uses code -1 and the text "EXCEPTION - description, value".
[[noreturn]] void refuse(const char* function, int line, const char* description, const CString& value)
{
    throw UException(-1, kFile, function, line, "EXCEPTION - %s, %s", description, static_cast<const char*>(value));
}

} // namespace

uint16_t UINT32ToUINT16(uint32_t value)
{
    if (value > UINT16_MAX)
        refuse("UINT32ToUINT16()", __LINE__, "input value is greater then UINT16_MAX", SFormat("%u", value));
    return static_cast<uint16_t>(value);
}

uint16_t UINT64ToUINT16(uint64_t value)
{
    if (value > UINT16_MAX)
        refuse("UINT64ToUINT16()", __LINE__, "input value is greater then UINT16_MAX",
               SFormat("%lu", static_cast<unsigned long>(value)));
    return static_cast<uint16_t>(value);
}

// Both bounds are checked, so values from INT32_MIN to INT32_MAX pass unchanged.
int32_t INT64ToINT32(int64_t value)
{
    if (value > INT32_MAX)
        refuse("INT64ToINT32()", __LINE__, "input value is greater then INT32_MAX", SFormat("%ld", static_cast<long>(value)));
    if (value < INT32_MIN)
        refuse("INT64ToINT32()", __LINE__, "input value is less then INT32_MIN", SFormat("%ld", static_cast<long>(value)));
    return static_cast<int32_t>(value);
}

// Only negatives are refused; 0 passes.
uint32_t IntToUINT32(int value)
{
    if (value < 0)
        refuse("IntToUINT32()", __LINE__, "input value is negative", SFormat("%d", value));
    return static_cast<uint32_t>(value);
}

uint8_t UINT16ToUINT8(uint16_t value)
{
    if (value > UINT8_MAX)
        refuse("UINT16ToUINT8()", __LINE__, "input value is greater then UINT8_MAX", SFormat("%hu", value));
    return static_cast<uint8_t>(value);
}

uint8_t UINT32ToUINT8(uint32_t value)
{
    if (value > UINT8_MAX)
        refuse("UINT32ToUINT8()", __LINE__, "input value is greater then UINT8_MAX", SFormat("%u", value));
    return static_cast<uint8_t>(value);
}

// By the two checks, only 0 to 255 are accepted; 256 throws.
uint32_t IntToDWORD(int value)
{
    if (value < 0)
        refuse("IntToDWORD()", __LINE__, "input value is negative", SFormat("%d", value));
    if (value > UINT8_MAX)
        refuse("IntToDWORD()", __LINE__, "input value is greater then BYTE_MAX", SFormat("%d", value));
    return static_cast<uint32_t>(value);
}
