// The tunnel-opening channel's answer-header reader over a transport that hands out the fuzz
// bytes in fuzz-chosen pieces: no "HTTP", the 2000-byte cap, CR inside X-VPN values, stray bytes
// before the status line. Invariants: Open answers 0, -1 or the invalid-session code, and the
// channel is open exactly when it answered 0.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "IUErrorLog.h"
#include "UCryptedString.h"
#include "UHTTPChannel.h"
#include "UHashTable.h"
#include "support/ScriptedChannel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 13)
        return 0;
    g_pErrorLog = nullptr;  // no log files from fuzzing
    UHTTPChannel::SetPreconfigState(UHTTPChannel::PreconfigFetched);
    const size_t piece = 1 + data[0] % 32;
    const std::string answer(reinterpret_cast<const char*>(data) + 1, size - 1);

    ScriptedChannel transport;
    transport.script(ScriptedChannel::cut(answer, piece));
    UHTTPChannel channel(&transport);
    channel.setAnswerTimeoutMs(0);
    CString session;
    UCryptedString::EncryptString("0123456789abcdef", session);
    UPropertyList properties;
    properties.setProperty("TunnelTypeInt", "2");
    properties.setProperty("SessionID", session);
    channel.setProperties(properties);
    const int result = channel.Open();
    if (result != 0 && result != -1 && result != UHTTPChannel::kInvalidSession)
        std::abort();
    if ((result == 0) != channel.isOpened())
        std::abort();
    UPropertyList out;
    channel.getProperties(out);
    return 0;
}
