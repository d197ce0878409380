// The client's reply reader over a real pipe holding arbitrary bytes: the first byte picks the
// exchange (check, recurring check, version, install), the rest is what the "daemon" wrote
// before closing its end.
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "trelk/qt/PolicyServerPipe.h"

using namespace trelk::qt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 60000)  // the whole reply fits in the pipe before it is read
        return 0;
    int reply[2], request[2];
    if (pipe(reply) != 0)
        return 0;
    if (pipe(request) != 0) {
        close(reply[0]);
        close(reply[1]);
        return 0;
    }
    const size_t written = static_cast<size_t>(write(reply[1], data + 1, size - 1));
    close(reply[1]);
    (void)written;
    {
        PolicyServerPipe channel(request[1], reply[0], Clock::now() + std::chrono::seconds(5));
        std::string text = "previous";
        switch (data[0] % 4) {
        case 0: sendCheckRequest(0, "data", text, channel); break;
        case 1: sendCheckRequest(0x10001, "data", text, channel); break;
        case 2: sendVersionRequest(channel, text, 2); break;
        default: sendInstallRequest("/tmp/p", "sig", "1.0", channel, 4); break;
        }
    }
    close(request[0]);
    return 0;
}
