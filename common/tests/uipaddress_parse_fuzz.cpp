// Fuzz target: UIPAddress::Parse against the C library's address conversions.
//
// Parse must never throw and must class as 2 every text inet_pton reads as IPv4, and as 3
// every IPv6 text inet_pton reads that has no dotted tail and at most seven colons.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "UIPAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024)
        return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // the classifier reads a C text

    int result = UIPAddress::Parse(CString(text.c_str()));
    if (result < 0 || result > 3)
        std::abort();

    unsigned char v4[4];
    if (inet_pton(AF_INET, text.c_str(), v4) == 1 && result != 2)
        std::abort();

    unsigned char v6[16];
    int colons = 0;
    for (char c : text)
        colons += c == ':';
    if (inet_pton(AF_INET6, text.c_str(), v6) == 1 && text.find('.') == std::string::npos &&
        colons <= 7 && result != 3)
        std::abort();
    return 0;
}
