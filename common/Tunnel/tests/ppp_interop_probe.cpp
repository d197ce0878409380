// Runs one option set against a real PPP implementation over TCP in HDLC framing: the socket
// channel, the frame packetizer and the PPP emulation channel, as the tunnel stacks them.
// Used by tools/ppp_interop.sh (make interop), which starts the peer with the set's options.
//
//   ppp_interop_probe <host> <port> <set>
// Checks what the set expects (addresses, echoes carrying every byte value both ways, the link
// ending or a protocol closing) and prints one line; exit status 0 when the set passed.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "EventHandlerImplBase.h"
#include "UHashTable.h"
#include "USocketChannel.h"
#include "UTrelkFramePacketizerChannel.h"
#include "UTrelkPPPEmulationChannel.h"
#include "mac/m_sync.h"

UEventHandlerImplBase g_defaultEventHandler;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

unsigned long sum16(const unsigned char* data, size_t length, unsigned long sum = 0)
{
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += (data[i] << 8) | data[i + 1];
    if (length % 2)
        sum += data[length - 1] << 8;
    return sum;
}

unsigned short fold(unsigned long sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<unsigned short>(~sum);
}

bool parseIPv4(const char* text, unsigned char out[4])
{
    unsigned a, b, c, d;
    if (std::sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d) != 4)
        return false;
    const unsigned parts[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(parts[i]);
    return true;
}

// "fe80::xxxx:xxxx:xxxx:xxxx" as the channel formats it.
bool parseLinkLocal(const char* text, unsigned char out[16])
{
    unsigned g[4];
    if (std::sscanf(text, "fe80::%x:%x:%x:%x", &g[0], &g[1], &g[2], &g[3]) != 4)
        return false;
    std::memset(out, 0, 16);
    out[0] = 0xFE;
    out[1] = 0x80;
    for (int i = 0; i < 4; ++i) {
        out[8 + 2 * i] = static_cast<unsigned char>(g[i] >> 8);
        out[9 + 2 * i] = static_cast<unsigned char>(g[i]);
    }
    return true;
}

// An echo payload: every byte value, then `extra` more.
Bytes echoPayload(size_t extra)
{
    Bytes payload;
    for (size_t i = 0; i < 256 + extra; ++i)
        payload.push_back(static_cast<unsigned char>(i));
    return payload;
}

// An ICMP or ICMPv6 echo request of `type` (checksum left 0) and its payload.
void writeEchoHeader(unsigned char* icmp, unsigned char type, unsigned short sequence, const Bytes& payload)
{
    icmp[0] = type;
    icmp[4] = 0x12;
    icmp[5] = 0x34;
    icmp[6] = static_cast<unsigned char>(sequence >> 8);
    icmp[7] = static_cast<unsigned char>(sequence);
    std::memcpy(icmp + 8, payload.data(), payload.size());
}

Bytes icmpEcho(const unsigned char* source, const unsigned char* destination, unsigned short sequence,
               const Bytes& payload)
{
    Bytes packet(28 + payload.size());
    const size_t total = packet.size();
    const unsigned char header[20] = {0x45, 0, static_cast<unsigned char>(total >> 8), static_cast<unsigned char>(total),
                                      0,    1, 0, 0, 64, 1};
    std::memcpy(packet.data(), header, sizeof header);
    std::memcpy(&packet[12], source, 4);
    std::memcpy(&packet[16], destination, 4);
    const unsigned short ipSum = fold(sum16(packet.data(), 20));
    packet[10] = static_cast<unsigned char>(ipSum >> 8);
    packet[11] = static_cast<unsigned char>(ipSum);
    unsigned char* icmp = &packet[20];
    writeEchoHeader(icmp, 8, sequence, payload);
    const unsigned short icmpSum = fold(sum16(icmp, 8 + payload.size()));
    icmp[2] = static_cast<unsigned char>(icmpSum >> 8);
    icmp[3] = static_cast<unsigned char>(icmpSum);
    return packet;
}

Bytes icmp6Echo(const unsigned char* source, const unsigned char* destination, unsigned short sequence,
                const Bytes& payload)
{
    const size_t length = 8 + payload.size();
    Bytes packet(40 + length);
    packet[0] = 0x60;
    packet[4] = static_cast<unsigned char>(length >> 8);
    packet[5] = static_cast<unsigned char>(length);
    packet[6] = 58;
    packet[7] = 255;
    std::memcpy(&packet[8], source, 16);
    std::memcpy(&packet[24], destination, 16);
    unsigned char* icmp = &packet[40];
    writeEchoHeader(icmp, 128, sequence, payload);
    // The pseudo-header: addresses, upper-layer length, next header.
    unsigned long sum = sum16(&packet[8], 32);
    sum += static_cast<unsigned long>(length >> 16) + (length & 0xFFFF) + 58;
    const unsigned short icmpSum = fold(sum16(icmp, length, sum));
    icmp[2] = static_cast<unsigned char>(icmpSum >> 8);
    icmp[3] = static_cast<unsigned char>(icmpSum);
    return packet;
}

struct Probe
{
    USocketEx socket;
    USocketChannel bottom{&socket};
    UTrelkFramePacketizerChannel packetizer{&bottom};
    UTrelkPPPEmulationChannel channel{&packetizer};
    std::string failure;

    bool fail(const char* format, ...)
    {
        char text[300];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        if (failure.empty())
            failure = text;
        return false;
    }
    CString property(const char* key)
    {
        UPropertyList properties;
        channel.getProperties(properties);
        return properties.getValue(key, "");
    }
    // Sends `packet` once a second until the echo reply with `sequence` and the same payload
    // comes back (reply type 0 for IPv4, 129 for IPv6), reading every frame meanwhile.
    bool echo(const Bytes& packet, bool ipv6, unsigned short sequence, size_t payloadLength, int attempts = 20)
    {
        const size_t header = ipv6 ? 40 : 20;
        char reply[4000];
        for (int attempt = 0; attempt < attempts; ++attempt) {
            if (channel.Write(reinterpret_cast<const char*>(packet.data()), 0, static_cast<int>(packet.size())) <= 0)
                return fail("write failed");
            for (int round = 0; round < 10; ++round) {
                if (channel.isAvailable(100) <= 0)
                    continue;
                const int n = channel.Read(reply, sizeof reply);
                if (n < 0)
                    return fail("read failed: %d", n);
                const auto* r = reinterpret_cast<const unsigned char*>(reply);
                if (static_cast<size_t>(n) != packet.size() || (r[0] >> 4) != (ipv6 ? 6 : 4))
                    continue;
                if (r[header] != (ipv6 ? 129 : 0) || r[header + 6] != (sequence >> 8) ||
                    r[header + 7] != (sequence & 0xFF))
                    continue;
                if (std::memcmp(r + header + 8, packet.data() + header + 8, payloadLength) != 0)
                    return fail("echo payload differs");
                return true;
            }
        }
        return fail("no %s echo reply", ipv6 ? "IPv6" : "IPv4");
    }
    bool ipv4Addresses(unsigned char client[4], unsigned char server[4])
    {
        if (!parseIPv4(property("X-PPP-client-IPv4"), client) || !parseIPv4(property("X-PPP-server-IPv4"), server))
            return fail("no IPv4 addresses");
        return true;
    }
    bool echo4(unsigned short sequence, const Bytes& payload, int attempts = 20)
    {
        unsigned char client[4], server[4];
        if (!ipv4Addresses(client, server))
            return false;
        return echo(icmpEcho(client, server, sequence, payload), false, sequence, payload.size(), attempts);
    }
    bool echo6(unsigned short sequence, const Bytes& payload)
    {
        unsigned char client[16], server[16];
        if (!parseLinkLocal(property("X-PPP-client-IPv6-LL"), client) ||
            !parseLinkLocal(property("X-PPP-server-IPv6-LL"), server))
            return fail("no IPv6 link-local addresses");
        return echo(icmp6Echo(client, server, sequence, payload), true, sequence, payload.size());
    }
    bool addresses(const char* client, const char* server)
    {
        const CString c = property("X-PPP-client-IPv4"), s = property("X-PPP-server-IPv4");
        if (std::strcmp(c, client) != 0 || std::strcmp(s, server) != 0)
            return fail("addresses %s/%s, expected %s/%s", static_cast<const char*>(c), static_cast<const char*>(s),
                        client, server);
        return true;
    }
    // Reads (the channel answers the peer's control frames meanwhile) until `done` holds, at
    // most `seconds`; whether it held.
    template <class Done>
    bool readUntil(double seconds, Done done)
    {
        const Clock::time_point start = Clock::now();
        char buffer[4000];
        while (!done()) {
            if (secondsSince(start) >= seconds)
                return false;
            if (channel.isAvailable(100) > 0)
                channel.Read(buffer, sizeof buffer);
        }
        return true;
    }
    // Reads until the link leaves the Network phase (the peer terminated it), at most
    // `seconds`; isWritable must answer 0 from then on.
    bool linkEnds(double seconds)
    {
        if (!readUntil(seconds, [this] { return channel.phase() != PPP_PHASE_NETWORK; }))
            return fail("the link did not end within %.0f s", seconds);
        return channel.isWritable() == 0 ? true : fail("isWritable after the link ended");
    }
    // Reads until IPCP is no longer Opened, at most `seconds`.
    bool ipcpCloses(double seconds)
    {
        if (!readUntil(seconds, [this] {
                return channel.record(UTrelkPPPEmulationChannel::kIPCP).m_nState != PPP_STATE_OPENED;
            }))
            return fail("IPCP still open after %.0f s", seconds);
        return true;
    }
    // Only reads (the peer's Echo-Requests are answered) for `seconds`; the link must stay.
    bool idle(double seconds)
    {
        readUntil(seconds, [] { return false; });
        return channel.phase() == PPP_PHASE_NETWORK ? true : fail("the link went down while idle");
    }
    // Bursts of `count` 1400-byte echoes written back to back, then their replies read, for
    // `seconds`: the peer's LCP Echo-Requests must be answered meanwhile.
    bool load(double seconds, int count)
    {
        unsigned char client[4], server[4];
        if (!ipv4Addresses(client, server))
            return false;
        const Bytes payload = echoPayload(1400 - 28 - 256);
        const Clock::time_point start = Clock::now();
        unsigned short sequence = 100;
        long replies = 0, sent = 0;
        char buffer[4000];
        while (secondsSince(start) < seconds) {
            for (int i = 0; i < count; ++i, ++sent) {
                const Bytes packet = icmpEcho(client, server, sequence++, payload);
                if (channel.Write(reinterpret_cast<const char*>(packet.data()), 0, static_cast<int>(packet.size())) <= 0)
                    return fail("write failed after %ld echoes", sent);
            }
            const Clock::time_point wait = Clock::now();
            while (secondsSince(wait) < 2 && replies < sent) {
                if (channel.isAvailable(100) <= 0)
                    continue;
                const int n = channel.Read(buffer, sizeof buffer);
                if (n < 0)
                    return fail("read failed: %d", n);
                if (n == 1400 && buffer[20] == 0)
                    ++replies;
            }
            if (channel.phase() != PPP_PHASE_NETWORK)
                return fail("the link went down under load");
        }
        std::printf("interop: load: %ld echoes of 1400 bytes sent, %ld replies\n", sent, replies);
        return replies > 0 ? true : fail("no echo reply under load");
    }
    // The peer asked in a Configure-Nak for the control bytes of `bits` in the map this side
    // requests: the map agreed holds them, and was not given up for a Reject.
    bool asyncMapJoined(unsigned long bits)
    {
        const PPPProtocolRecord& lcp = channel.record(UTrelkPPPEmulationChannel::kLCP);
        for (int i = 0; i < lcp.m_options.GetSize(); ++i) {
            const XCP_OPTION& option = *lcp.m_options[i];
            if (option.m_nType != LCP_OPTION_ACCM)
                continue;
            if (option.m_bRejected)
                return fail("the async map was rejected");
            const auto* map = static_cast<const unsigned char*>(option.m_localValue.m_pBuffer);
            const unsigned long value = option.m_localValue.m_nSize == 4
                                            ? (static_cast<unsigned long>(map[0]) << 24) | (map[1] << 16) |
                                                  (map[2] << 8) | map[3]
                                            : 0;
            return (value & bits) == bits ? true : fail("async map %08lx lacks %08lx", value, bits);
        }
        return fail("no async map option");
    }
    // Ends the link as RFC 1661 says (LCP Close: a Terminate-Request, the peer's
    // Terminate-Ack), so that the peer is gone before the next set starts.
    void terminate()
    {
        if (channel.phase() == PPP_PHASE_NETWORK) {
            channel.SendEvent(&channel.record(UTrelkPPPEmulationChannel::kLCP), PPP_EVENT_CLOSE);
            char buffer[4000];
            const Clock::time_point start = Clock::now();
            while (channel.phase() != PPP_PHASE_DEAD && secondsSince(start) < 5) {
                if (channel.isAvailable(100) > 0)
                    channel.Read(buffer, sizeof buffer);
            }
        }
        channel.Close();
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <host> <port> <set>\n", argv[0]);
        return 2;
    }
    const std::string set = argv[3];
    const bool ipv6 = set == "ipv6" || set == "ipcp-closes";
    const bool failsToOpen = set == "ends-in-negotiation" || set == "no-address";
    Probe probe;
    UPropertyList settings;
    settings.setProperty("TunnelHost", argv[1]);
    settings.setProperty("TunnelPort", argv[2]);
    settings.setProperty("FastPPPMode", "0");
    settings.setProperty("UseTUNPacketInfo", "0");
    settings.setProperty("NegotiateIPCPv6", ipv6 ? "1" : "0");
    probe.channel.setProperties(settings);

    const Clock::time_point start = Clock::now();
    const int opened = probe.channel.Open();
    const double openSeconds = secondsSince(start);
    bool ok = true;
    if (failsToOpen) {
        // Open must end at once with the cause, not at its 40-second limit.
        if (opened == 0)
            ok = probe.fail("Open succeeded");
        else if (openSeconds > 15)
            ok = probe.fail("Open took %.1f s to fail", openSeconds);
    } else if (opened != 0) {
        ok = probe.fail("PPP negotiation failed");
    } else if (set == "ipcp-closes") {
        // The peer has no address of its own and closes IPCP; IPv6 and the link go on.
        ok = probe.echo6(1, echoPayload(0)) && probe.ipcpCloses(10);
        for (unsigned short sequence = 2; ok && sequence <= 4; ++sequence)
            ok = probe.echo6(sequence, echoPayload(sequence * 100));
        if (ok && probe.channel.phase() != PPP_PHASE_NETWORK)
            ok = probe.fail("the link went down with IPCP");
    } else if (set == "ends-in-data-phase") {
        ok = probe.addresses("10.0.0.2", "10.0.0.1") && probe.echo4(1, echoPayload(0)) && probe.linkEnds(15);
    } else if (set == "echo-under-load") {
        ok = probe.addresses("10.0.0.2", "10.0.0.1") && probe.load(8, 32) && probe.idle(5) &&
             probe.echo4(1, echoPayload(0));
    } else {
        ok = probe.addresses("10.0.0.2", "10.0.0.1") && probe.echo4(1, echoPayload(0)) &&
             probe.echo4(2, echoPayload(1000));
        if (ok && set == "mru-1400" && std::strcmp(probe.property("LCP_PEERMRU"), "1400") != 0)
            ok = probe.fail("peer MRU %s", static_cast<const char*>(probe.property("LCP_PEERMRU")));
        if (ok && set == "ipv6")
            ok = probe.echo6(3, echoPayload(0)) && probe.echo6(4, echoPayload(1000));
        if (ok && set == "asyncmap-counter-offer")
            ok = probe.asyncMapJoined(0x000A0000);
    }
    const std::string cause = opened != 0 ? std::string("; Open ended: ") + static_cast<const char*>(probe.channel.linkEndCause()) : "";
    const CString client = probe.property("X-PPP-client-IPv4");
    const CString client6 = probe.property("X-PPP-client-IPv6-LL");
    probe.terminate();
    std::fflush(stdout);
    std::printf("interop: %-20s %s  (open %s after %.1f s; client %s %s; %.1f s%s)%s%s\n", set.c_str(),
                ok ? "PASS" : "FAIL", opened == 0 ? "ok" : "failed", openSeconds,
                client.IsEmpty() ? "-" : static_cast<const char*>(client),
                client6.IsEmpty() ? "-" : static_cast<const char*>(client6), secondsSince(start), cause.c_str(),
                probe.failure.empty() ? "" : ": ", probe.failure.c_str());
    return ok ? 0 : 1;
}
