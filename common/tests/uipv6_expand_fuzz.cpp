// Fuzz target: the "::" expansion and the IPv6 value parsers against inet_pton.
//
// Whenever the expansion of a text parses, its bytes must be the bytes inet_pton gives for
// the expanded text; an IPv6 text inet_pton reads without a dotted tail and with at most
// seven colons must expand and parse to the same bytes. The mask and subnet parsers run on
// the same input so that the sanitizers watch their scans.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "UIPAddress.h"

namespace {

template <class Parse>
bool parses(Parse parse)
{
    try {
        parse();
        return true;
    } catch (const UException&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024)
        return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();
    const CString input(text.c_str());

    CString expanded;
    UIPv6AddressExpanded address;
    bool ok = parses([&] {
        expanded = UIPv6Address::Expand(input);
        address.parse(expanded);
    });
    unsigned char bytes[16];
    if (ok && (inet_pton(AF_INET6, expanded, bytes) != 1 ||
               std::memcmp(bytes, address.getBytes(), sizeof bytes) != 0))
        std::abort();

    int colons = 0;
    for (char c : text)
        colons += c == ':';
    if (inet_pton(AF_INET6, text.c_str(), bytes) == 1 && text.find('.') == std::string::npos &&
        colons <= 7 && (!ok || std::memcmp(bytes, address.getBytes(), sizeof bytes) != 0))
        std::abort();

    parses([&] { UIPv6NetmaskExpanded().parse(input); });
    parses([&] { UIPv4Netmask().parse(input); });
    parses([&] { UIPvXSubnet<UIPv4Address, UIPv4Netmask>().parse(input); });
    parses([&] { UIPvXSubnet<UIPv6AddressExpanded, UIPv6NetmaskExpanded>().parse(input); });
    return 0;
}
