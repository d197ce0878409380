// The local-network range checks on what the gateway's profile may send. Any address text
// against any range text, of both families (the input's bytes up to its first NUL are the
// address, the rest the range): nothing is read outside either. And a host, a network and a
// prefix length made from the first 34 bytes, the range written as a gateway may write it
// (blanks and leading zeros around the number): the answer must be the one counted bit by bit.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "trelk/qt/Session.h"

using trelk::qt::Session;

namespace {

// An exact-size, NUL-terminated copy, so that a read past the end is caught.
std::vector<char> text(const std::string& value)
{
    return std::vector<char>(value.c_str(), value.c_str() + value.size() + 1);
}

bool sameLeadingBits(const uint8_t* a, const uint8_t* b, int bits)
{
    for (int bit = 0; bit < bits; ++bit) {
        const int mask = 0x80 >> (bit % 8);
        if ((a[bit / 8] & mask) != (b[bit / 8] & mask))
            return false;
    }
    return true;
}

// A host and a range built from the input's first bytes, against the answer counted here.
void checkBuiltRange(const uint8_t* data)
{
    const bool v6 = data[0] & 1;
    const int af = v6 ? AF_INET6 : AF_INET;
    const int maxBits = v6 ? 128 : 32;
    const uint8_t* host = data + 1;
    // The network differs from the host in the bits set in the next 16 bytes: zeros (which
    // mutations make often) give the host's own network, one set bit a first difference there.
    uint8_t network[16];
    for (int i = 0; i < 16; ++i)
        network[i] = host[i] ^ data[17 + i];
    const int prefix = data[33];  // 0 to 255: past the family's bits too
    char hostText[INET6_ADDRSTRLEN] = {}, networkText[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(af, host, hostText, sizeof hostText) || !inet_ntop(af, network, networkText, sizeof networkText))
        std::abort();
    // The next bits of the first byte choose how the number is written.
    const std::string blanks = (data[0] & 2) ? " \t" : "";
    const std::string zeros = (data[0] & 4) ? "00" : "";
    const std::string after = (data[0] & 8) ? "  " : "";
    const std::string range = std::string(networkText) + "/" + blanks + zeros + std::to_string(prefix) + after;
    const bool expected = prefix <= maxBits && sameLeadingBits(host, network, prefix);
    const std::vector<char> address = text(hostText), written = text(range);
    const bool inside = v6 ? Session::isInLANV6Range(address.data(), written.data())
                           : Session::isInLANV4Range(address.data(), written.data());
    if (inside != expected)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const size_t nul = bytes.find('\0');
    const std::vector<char> address = text(bytes.substr(0, nul));
    const std::vector<char> range = text(nul == std::string::npos ? std::string() : bytes.substr(nul + 1));
    Session::isInLANV4Range(address.data(), range.data());
    Session::isInLANV6Range(address.data(), range.data());
    if (size >= 34)
        checkBuiltRange(data);
    return 0;
}
