// The passive-FTP layer's reader of the tunnel server's answer line. Invariants: a refused line
// leaves the outs alone; an accepted one carries "result" = 0.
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
    if (ok && line.find("result") == std::string::npos)
        std::abort();
    return 0;
}
