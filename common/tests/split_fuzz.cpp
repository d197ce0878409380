// UStrings::split: first byte the separator, second the flags, the rest the text.
#include "UStrings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 1 << 16)
        return 0;
    const char separator = static_cast<char>(data[0]);
    // Only the two low bits of the second byte are used, called bit 0 and bit 1 below.
    const int flags = data[1] & 3;
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

    UStrings list(text.c_str(), separator, flags);
    size_t pieceCharacters = 0;
    size_t separators = 0;
    for (int i = 0; i < list.getCount(); ++i) {
        const char* item = list.getAt(i);
        // With bit 0 set and a non-NUL separator, an item that is just the separator counts as a
        // kept separator, not as a piece.
        if (std::strcmp(item, std::string(1, separator).c_str()) == 0 && separator && (flags & 1)) {
            ++separators;
            continue;
        }
        if (separator && std::strchr(item, separator))
            std::abort();
        // With bit 1 clear no piece may be empty.
        if (!(flags & 2) && !*item)
            std::abort();
        pieceCharacters += std::strlen(item);
    }
    // Without trimming every character of the text is in a piece or a kept separator.
    const char* end = text.c_str() + std::strlen(text.c_str());
    // end stops at the text's first NUL, so the counts cover only what the C-string constructor
    // sees.
    size_t textSeparators = separator ? static_cast<size_t>(std::count(text.c_str(), end, separator)) : 0;
    // For "a,,b" with ',' and bit 1 clear, the pieces can only be "a" and "b": 2 characters plus 2
    // separators make the length 4.
    if (!(flags & 2) && pieceCharacters + textSeparators != static_cast<size_t>(end - text.c_str()))
        std::abort();
    // With bit 0 set, every separator in the text must come back as its own item.
    if ((flags & 1) && separators != textSeparators)
        std::abort();

    UStrings copy(list);
    CString joined = copy.join();
    // The re-split and findPrefix only have to run without failing; their results are not
    // compared.
    UStrings again(joined, separator, flags & 1 ? 1 : 0);
    (void)again.findPrefix(text.c_str());
    return 0;
}
