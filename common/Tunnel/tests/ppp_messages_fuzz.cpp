// PPP control messages on arbitrary bytes: the stream goes through the frame packetizer
// (Trelk frames) to ReadControlMessage and, frame by frame, to ProcessControlMessage, with
// the three automatons put in fuzz-chosen states first; in the Network phase through the
// channel's data-phase Read instead, which also takes IP packets. Input: three state bytes (the high
// bit disables the record), a phase byte, then the stream. Checks that every frame the
// channel writes is well formed: A7 00 with a consistent length, FF 03, the PPP length field
// matching, and Configure options inside the message.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "IUErrorLog.h"
#include "UHashTable.h"
#include "UTrelkFramePacketizerChannel.h"
#include "UTrelkPPPEmulationChannel.h"
#include "support/PacketRecorder.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void checkFrame(const std::string& frame)
{
    const auto* b = reinterpret_cast<const uint8_t*>(frame.data());
    check(frame.size() >= 4 && b[0] == 0xA7 && b[1] == 0);
    check(((b[2] << 8) | b[3]) == static_cast<int>(frame.size()) - 4);
    check(frame.size() >= 12 && b[4] == 0xFF && b[5] == 0x03);
    const int length = (b[10] << 8) | b[11];
    check(length == static_cast<int>(frame.size()) - 8);
    const uint8_t code = b[8];
    if (code >= 1 && code <= 4) {
        int at = 12;
        while (at < static_cast<int>(frame.size())) {
            check(static_cast<int>(frame.size()) - at >= 2);
            check(b[at + 1] >= 2 && at + b[at + 1] <= static_cast<int>(frame.size()));
            at += b[at + 1];
        }
    }
}

class PhasedChannel : public UTrelkPPPEmulationChannel
{
public:
    using UTrelkPPPEmulationChannel::UTrelkPPPEmulationChannel;
    void setPhase(int phase) { m_nPhase = phase; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > 1 << 15)
        return 0;
    g_pErrorLog = nullptr;
    PacketRecorder transport;
    transport.endResult = 0;
    UTrelkFramePacketizerChannel packetizer(&transport);
    UPropertyList fast;
    fast.setProperty("FastPPPMode", "2");
    packetizer.setProperties(fast);
    packetizer.Open();
    PhasedChannel channel(&packetizer);
    channel.allocateBuffers();
    channel.BuildLCPOptions();
    channel.BuildIPCPOptions();
    channel.BuildIPV6CPOptions();
    for (int i = 0; i < 3; ++i) {
        channel.record(i).m_nState = (data[i] & 0x7F) % PPP_STATE_COUNT;
        channel.record(i).m_nRestartCounter = data[i] & 3;
        channel.record(i).m_bDisabled = (data[i] & 0x80) != 0;
    }
    channel.setPhase(data[3] % 5);
    transport.script(ScriptedChannel::cut(std::string(reinterpret_cast<const char*>(data) + 4, size - 4), 64));
    char packet[2048];
    for (int round = 0; round < 64 && !transport.readsDone(); ++round) {
        if (channel.phase() == PPP_PHASE_NETWORK) {
            const int n = channel.Read(packet, static_cast<int>(sizeof packet));
            check(n <= static_cast<int>(sizeof packet));
        } else {
            channel.ReadControlMessage();
        }
    }
    for (const std::string& frame : transport.packets)
        checkFrame(frame);
    return 0;
}
