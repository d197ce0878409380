// The PPP option parser on arbitrary bytes: ValidateRequest and ProcessRCX on the option
// list for each protocol, GetProtocol on the bytes as a frame. Input: a selector byte
// (protocol index, and the code for ProcessRCX), then the bytes. Checks that every reply
// stays inside the reply buffer with a consistent length field and well-formed options;
// reading past the input is left to AddressSanitizer (the list is copied to a buffer of
// its exact size).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "IUErrorLog.h"
#include "UTrelkPPPEmulationChannel.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void checkReply(UTrelkPPPEmulationChannel& channel, int verdict)
{
    const int length = channel.replyLength();
    if (verdict == PPP_VERDICT_ACK) {
        check(length == 8);
        return;
    }
    if (verdict == PPP_VERDICT_MALFORMED) {
        check(length == 0);
        return;
    }
    check(length >= 8 && length <= UTrelkPPPEmulationChannel::kBufferSize);
    const unsigned char* reply = channel.replyBuffer();
    check(((reply[6] << 8) | reply[7]) == length - 4);
    check(reply[4] == (verdict == PPP_VERDICT_NAK ? PPP_CODE_CONFIGURE_NAK : PPP_CODE_CONFIGURE_REJECT));
    int at = 8;
    while (at < length) {
        check(length - at >= 2);
        check(reply[at + 1] >= 2 && reply[at + 1] <= length - at);
        at += reply[at + 1];
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    g_pErrorLog = nullptr;
    const int protocol = data[0] % 3;
    const uint8_t code = static_cast<uint8_t>(2 + (data[0] / 3) % 3);
    std::vector<unsigned char> bytes(data + 1, data + size);
    const int length = static_cast<int>(bytes.size());

    UTrelkPPPEmulationChannel channel(nullptr);
    channel.allocateBuffers();
    channel.BuildLCPOptions();
    channel.BuildIPCPOptions();
    channel.BuildIPV6CPOptions();
    PPPProtocolRecord& record = channel.record(protocol);
    checkReply(channel, channel.ValidateRequest(record, 7, bytes.data(), length));
    const int processed = channel.ProcessRCX(record, code, bytes.data(), length);
    check(processed == 0 || processed == -1);
    // After Naks and Rejects the next request is judged on the changed options.
    checkReply(channel, channel.ValidateRequest(record, 8, bytes.data(), length));

    uint16_t found = 0;
    unsigned offset = 0;
    unsigned char compressed = 0;
    if (channel.GetProtocol(bytes.data(), static_cast<unsigned>(length), found, offset, compressed))
        check(offset + (compressed ? 1u : 2u) <= static_cast<unsigned>(length));
    return 0;
}
