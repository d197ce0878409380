// The passive-FTP layer's reply rewrite over fuzz-chosen reply bytes, capacity and passive
// state. The data tunnel is answered in-process (its success, local host and port from the
// input). Invariants: the result never exceeds the capacity and nothing is read or written
// outside the caller's buffer (the sanitizers watch the exact-size heap buffer).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "IUErrorLog.h"
#include "UPassiveFTPChannel.h"
#include "support/ScriptedChannel.h"

namespace {

class AnsweredTunnel : public UPassiveFTPChannel
{
public:
    AnsweredTunnel(IUChannel* transport, bool succeed, const char* localHost, unsigned short localPort)
        : UPassiveFTPChannel(transport), m_succeed(succeed), m_localHost(localHost), m_localPort(localPort)
    {
    }
    bool _openNewTunnel(const CString&, unsigned short, CString& localHost, unsigned short& localPort) override
    {
        if (!m_succeed)
            return false;
        localHost = m_localHost;
        localPort = m_localPort;
        return true;
    }

private:
    bool m_succeed;
    const char* m_localHost;
    unsigned short m_localPort;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6 || size > 1 << 14)
        return 0;
    g_pErrorLog = nullptr;  // no log files from fuzzing
    const char* command = data[0] % 3 == 0 ? "PASV\r\n" : data[0] % 3 == 1 ? "EPSV\r\n" : "NOOP\r\n";
    const bool succeed = (data[0] & 0x80) == 0;
    const char* localHost = (data[0] & 0x40) ? "255.255.255.255" : "10.0.0.1";
    const int capacity = 1 + ((data[1] << 8 | data[2]) % 2048);
    const unsigned short localPort = static_cast<unsigned short>(data[3] << 8 | data[4]);
    const size_t piece = 1 + data[5] % 128;
    const std::string reply(reinterpret_cast<const char*>(data) + 6, size - 6);

    ScriptedChannel transport;
    transport.script(ScriptedChannel::cut(reply, piece));
    AnsweredTunnel channel(&transport, succeed, localHost, localPort);
    UPropertyList properties;
    properties.setProperty("RemoteHost", "ftp.example");
    properties.setProperty("LocalHost", "10.0.0.1");
    channel.setProperties(properties);
    channel.Write(command, 0, 6);
    std::vector<char> buffer(static_cast<size_t>(capacity));
    const int result = channel.Read(buffer.data(), capacity);
    if (result > capacity)
        std::abort();
    if (channel.getPassiveState() != UPassiveFTPChannel::PassiveNone && result > 0)
        std::abort();
    return 0;
}
