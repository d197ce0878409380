// Base64 encode/decode round trip, and the lenient decoder on arbitrary text.
#include "Array.h"
#include "Base64Decode.h"
#include "m_strings.h"
#include "str_helper.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Any input above 65536 bytes returns at once.
    if (size > 1 << 16)
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data);

    CString encoded;
    int characters = Base64Encode(bytes, static_cast<int>(size), &encoded);
    // Base64 uses 4 characters for each started group of 3 bytes, so 5 bytes give (5+2)/3*4 = 8.
    if (characters != encoded.GetLength() || characters != static_cast<int>((size + 2) / 3 * 4))
        std::abort();
    CArray<unsigned char, unsigned char> decoded;
    if (Base64Decode(encoded, decoded) != static_cast<int>(size) || decoded.GetSize() != static_cast<int>(size))
        std::abort();
    if (size && std::memcmp(decoded.GetData(), data, size) != 0)
        std::abort();
    CString text = Base64DecodeBytes(encoded);
    if (text.GetLength() != static_cast<int>(size) || (size && std::memcmp(text, data, size) != 0))
        std::abort();

    // The same bytes read as noisy base64 text: never more than 3 bytes per 4 characters.
    std::string noisy(bytes, size);
    CArray<unsigned char, unsigned char> lenient;
    int appended = Base64Decode(noisy.c_str(), lenient);
    // The count appended must not be negative and must equal the array's size.
    if (appended < 0 || appended != lenient.GetSize() || static_cast<size_t>(appended) > noisy.size() * 3 / 4)
        std::abort();
    CString into;
    // Base64DecodeInto must return the same count, but the text it fills may be shorter, so its
    // length is only bounded above.
    if (Base64DecodeInto(noisy.c_str(), into) != appended || into.GetLength() > appended)
        std::abort();
    return 0;
}
