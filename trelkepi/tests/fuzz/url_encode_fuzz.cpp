// The URL decoder on arbitrary bytes (never longer than its input, nothing read past it), and
// decode(encode(x)) == x.
#include "trelk/CURLEncode.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    // An exact-size copy, so that a read past the end is caught.
    std::vector<char> bytes(data, data + size);
    const CString input(bytes.data(), static_cast<int>(size));
    const CURLEncode codec;
    if (codec.Decode(input).GetLength() > input.GetLength())
        std::abort();
    const CString encoded = codec.Encode(input);
    for (int i = 0; i < encoded.GetLength(); ++i) {
        if (codec.IsUnsafe(static_cast<unsigned char>(encoded[i])) && encoded[i] != '%')
            std::abort();
    }
    const CString back = codec.Decode(encoded);
    if (back.GetLength() != input.GetLength() || (size && std::memcmp(back, input, size) != 0))
        std::abort();
    return 0;
}
