// A scripted transport that also keeps each Write as one packet, for layers whose contract
// is one packet per transport write.
#pragma once

#include <string>
#include <vector>

#include "support/ScriptedChannel.h"

class PacketRecorder : public ScriptedChannel
{
public:
    std::vector<std::string> packets;  // every Write's bytes, accepted or not

    int Write(const char* buffer, int offset, int length) override
    {
        packets.emplace_back(buffer + offset, static_cast<size_t>(length));
        return ScriptedChannel::Write(buffer, offset, length);
    }
};
