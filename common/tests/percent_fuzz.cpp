// Percent decoding of arbitrary bytes, and decode(encode(x)) == x.
#include "m_strings.h"
#include "str_helper.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs over 65536 bytes are skipped to keep each run short.
    if (size > 1 << 16)
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data);

    // Decoding never grows the input, since each %XX triple becomes one byte, and the std::string
    // overload must agree byte for byte.
    std::vector<char> decoded = SPercentDecodeBytes(bytes, size);
    if (decoded.size() > size)
        std::abort();
    std::string viaString = URLDecode(std::string(bytes, size));
    if (viaString != std::string(decoded.begin(), decoded.end()))
        std::abort();

    CString original(bytes, static_cast<int>(size));
    // The CString is built with an explicit length so inner NULs survive the round trip; memcmp is
    // skipped for empty input.
    CString roundTrip = URLDecode(URLEncode(original));
    if (roundTrip.GetLength() != original.GetLength() || (size && std::memcmp(roundTrip, original, size) != 0))
        std::abort();
    return 0;
}
