// The passive-FTP layer's reader of the tunnel server's answer line. Invariants: a refused line
// leaves the outs alone; an accepted one carries "result" (any case) = 0.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "IUErrorLog.h"
#include "UPassiveFTPChannel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 14)
        return 0;
    g_pErrorLog = nullptr;
    const std::string line(reinterpret_cast<const char*>(data), size);
    CString host("untouched");
    unsigned short port = 4242;
    const bool ok = UPassiveFTPChannel::ParseTunnelAnswer(line.c_str(), host, port);
    if (!ok && (std::strcmp(host, "untouched") != 0 || port != 4242))
        std::abort();
    std::string lower(line);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ok && lower.find("result") == std::string::npos)  // names are compared without case
        std::abort();
    return 0;
}
