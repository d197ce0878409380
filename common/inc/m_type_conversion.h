// Narrowing integer conversions with a range test.
//
// Each returns the value unchanged when it fits the narrower type and otherwise throws
// UException (code -1, file "/m_type_conversion") naming the limit and the offending value.
#pragma once

#include <cstdint>

uint16_t UINT32ToUINT16(uint32_t value);
uint16_t UINT64ToUINT16(uint64_t value);
int32_t INT64ToINT32(int64_t value);
uint32_t IntToUINT32(int value);
uint8_t UINT16ToUINT8(uint16_t value);
uint8_t UINT32ToUINT8(uint32_t value);
// Despite the name this is the byte range test (0 to 255) used for address octets.
uint32_t IntToDWORD(int value);
