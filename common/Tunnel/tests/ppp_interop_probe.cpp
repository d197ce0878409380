// Negotiates with a real PPP implementation over TCP in HDLC framing and pings its address:
// the socket channel, the frame packetizer and the PPP emulation channel, as the tunnel
// stacks them. Used by tools/ppp_interop.sh (make interop).
//
//   ppp_interop_probe <host> <port>
// Prints the negotiated properties and the echo reply; exit status 0 when both worked.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "EventHandlerImplBase.h"
#include "UHashTable.h"
#include "USocketChannel.h"
#include "UTrelkFramePacketizerChannel.h"
#include "UTrelkPPPEmulationChannel.h"
#include "mac/m_sync.h"

UEventHandlerImplBase g_defaultEventHandler;

namespace {

unsigned short checksum(const unsigned char* data, size_t length)
{
    unsigned long sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += (data[i] << 8) | data[i + 1];
    if (length % 2)
        sum += data[length - 1] << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<unsigned short>(~sum);
}

bool parseAddress(const char* text, unsigned char out[4])
{
    unsigned a, b, c, d;
    if (std::sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d) != 4)
        return false;
    out[0] = static_cast<unsigned char>(a);
    out[1] = static_cast<unsigned char>(b);
    out[2] = static_cast<unsigned char>(c);
    out[3] = static_cast<unsigned char>(d);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <host> <port>\n", argv[0]);
        return 2;
    }
    USocketEx socket;
    USocketChannel bottom(&socket);
    UTrelkFramePacketizerChannel packetizer(&bottom);
    UTrelkPPPEmulationChannel channel(&packetizer);
    UPropertyList settings;
    settings.setProperty("TunnelHost", argv[1]);
    settings.setProperty("TunnelPort", argv[2]);
    settings.setProperty("FastPPPMode", "0");
    settings.setProperty("UseTUNPacketInfo", "0");
    channel.setProperties(settings);
    if (channel.Open() != 0) {
        std::fprintf(stderr, "PPP negotiation failed\n");
        return 1;
    }
    UPropertyList properties;
    channel.getProperties(properties);
    const CString client = properties.getValue("X-PPP-client-IPv4", "");
    const CString server = properties.getValue("X-PPP-server-IPv4", "");
    std::printf("negotiated: client %s server %s peer MRU %s\n", static_cast<const char*>(client),
                static_cast<const char*>(server), static_cast<const char*>(properties.getValue("LCP_PEERMRU", "")));

    unsigned char packet[20 + 8 + 32] = {0x45, 0, 0, sizeof packet, 0, 1, 0, 0, 64, 1};
    if (!parseAddress(client, packet + 12) || !parseAddress(server, packet + 16)) {
        std::fprintf(stderr, "no IPv4 addresses\n");
        return 1;
    }
    const unsigned short ipSum = checksum(packet, 20);
    packet[10] = static_cast<unsigned char>(ipSum >> 8);
    packet[11] = static_cast<unsigned char>(ipSum);
    unsigned char* icmp = packet + 20;
    icmp[0] = 8;
    icmp[4] = 0x12;
    icmp[5] = 0x34;
    icmp[7] = 1;
    for (int i = 8; i < 40; ++i)
        icmp[i] = static_cast<unsigned char>('a' + i % 26);
    const unsigned short icmpSum = checksum(icmp, 40);
    icmp[2] = static_cast<unsigned char>(icmpSum >> 8);
    icmp[3] = static_cast<unsigned char>(icmpSum);
    // The guest configures its interface only after IPCP is up on its side: ask once a
    // second for a while.
    char reply[2000];
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (channel.Write(reinterpret_cast<const char*>(packet), 0, sizeof packet) <= 0) {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
        for (int round = 0; round < 10; ++round) {
            if (channel.isAvailable(100) <= 0)
                continue;
            const int n = channel.Read(reply, sizeof reply);
            if (n < 0) {
                std::fprintf(stderr, "read failed: %d\n", n);
                return 1;
            }
            if (n >= 28 && (reply[0] >> 4) == 4 && reply[9] == 1 && reply[20] == 0) {
                std::printf("echo reply from %s: %d bytes, attempt %d\n", static_cast<const char*>(server), n,
                            attempt + 1);
                channel.Close();
                return 0;
            }
        }
    }
    std::fprintf(stderr, "no echo reply\n");
    return 1;
}
