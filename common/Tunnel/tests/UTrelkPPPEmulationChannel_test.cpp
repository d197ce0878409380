// The PPP emulation channel: IP packets over the negotiated link, end to end against the
// scripted PPP peer over loopback TCP (socket channel, frame packetizer, this channel), in
// HDLC framing and in Trelk frames; and the PPP header both its write paths put in front.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "UHashTable.h"
#include "USocketChannel.h"
#include "UTrelkFramePacketizerChannel.h"
#include "UTrelkPPPEmulationChannel.h"
#include "support/CapturingErrorLog.h"
#include "support/HexBytes.h"
#include "support/PPPPeerProcess.h"
#include "support/PacketRecorder.h"
#include "support/Tshark.h"

namespace {

// Internet checksum: bytes are summed as big-endian 16-bit words, a final odd byte counts as the
// high byte of a word whose low byte is zero, carries are folded back in and the sum is
// complemented. For example, "08 00 00 00" sums to 0x0800 and gives 0xF7FF.
uint16_t checksum(const std::string& data)
{
    uint32_t sum = 0;
    // The bound i + 1 < size stops the pair loop one byte early on odd lengths, so the last byte
    // is never read past the end.
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        sum += (static_cast<uint8_t>(data[i]) << 8) | static_cast<uint8_t>(data[i + 1]);
    if (data.size() % 2)
        sum += static_cast<uint8_t>(data.back()) << 8;
    // Folding repeats because adding a carry can carry again. For example, 0x1FFFE becomes 0xFFFE
    // + 1 = 0xFFFF.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    // The result is only right if the checksum field inside `data` was zero when summed. The
    // callers below build their headers with zeros there and fill the field in afterwards.
    return static_cast<uint16_t>(~sum);
}

// An ICMP echo request from 10.0.0.2 to 10.0.0.1 with `payload` bytes of data.
std::string icmpEcho(uint16_t sequence, size_t payload = 32)
{
    // Type 8, code 0, a zeroed checksum, then the identifier 12 34; the sequence number follows in
    // big-endian order.
    std::string icmp = hex("08 00 00 00 12 34");
    icmp += static_cast<char>(sequence >> 8);
    icmp += static_cast<char>(sequence & 0xFF);
    icmp += std::string(payload, 'p');
    // The sum covers the ICMP header and its payload, and is taken before bytes 2 and 3 receive
    // it.
    const uint16_t sum = checksum(icmp);
    icmp[2] = static_cast<char>(sum >> 8);
    icmp[3] = static_cast<char>(sum & 0xFF);
    std::string ip = hex("45 00 00 00 00 01 00 00 40 01 00 00 0A 00 00 02 0A 00 00 01");
    // The total length is 20 + 8 + payload. With the default 32 bytes of payload that is 60,
    // written as 00 3C.
    ip[2] = static_cast<char>((20 + icmp.size()) >> 8);
    ip[3] = static_cast<char>((20 + icmp.size()) & 0xFF);
    // This checksum covers only the 20 header bytes, so it must be taken after the total length is
    // filled in.
    const uint16_t ipSum = checksum(ip);
    ip[10] = static_cast<char>(ipSum >> 8);
    ip[11] = static_cast<char>(ipSum & 0xFF);
    return ip + icmp;
}

// A stack of socket channel, frame packetizer and PPP channel aimed at the peer.
struct Stack
{
    // Members are built in declaration order, so each layer's pointer refers to the layer below,
    // which already exists. They are destroyed in the reverse order.
    USocketEx socket;
    USocketChannel bottom{&socket};
    UTrelkFramePacketizerChannel packetizer{&bottom};
    UTrelkPPPEmulationChannel channel{&packetizer};

    // Only the top channel is handed these settings: the tunnel address, the framing mode, the
    // packet-info word and IPV6CP.
    Stack(unsigned short port, bool trelkFrames, bool tunInfo, bool ipv6cp = true)
    {
        UPropertyList settings;
        settings.setProperty("TunnelHost", "127.0.0.1");
        settings.setProperty("TunnelPort", std::to_string(port).c_str());
        // "2" is the value the packetizer tests use for Trelk frames; "0" is used here for HDLC.
        settings.setProperty("FastPPPMode", trelkFrames ? "2" : "0");
        settings.setProperty("UseTUNPacketInfo", tunInfo ? "1" : "0");
        settings.setProperty("NegotiateIPCPv6", ipv6cp ? "1" : "0");
        channel.setProperties(settings);
    }
    // Reads until an IP packet arrives (control frames answer 0) or the time is up.
    // Waits for one frame and reads it: what Read answers.
    int handleOne()
    {
        // -100 is the test's own marker for "nothing arrived within 3 s". It is kept apart from
        // the channel's results, which include 0 for a control frame.
        char buffer[2000];
        return channel.isAvailable(3000) > 0 ? channel.Read(buffer, sizeof buffer) : -100;
    }
    std::string readPacket(int& rc, int size = 2000)
    {
        std::string buffer(static_cast<size_t>(size), '\0');
        // Up to 200 waits of 50 ms each, about 10 s in all. A Read that answers 0 has handled a
        // control frame, so the loop goes on. On timeout the caller gets rc = 0 and an empty
        // string.
        for (int round = 0; round < 200; ++round) {
            if (channel.isAvailable(50) <= 0)
                continue;
            rc = channel.Read(&buffer[0], size);
            if (rc != 0)
                return rc > 0 ? buffer.substr(0, static_cast<size_t>(rc)) : std::string();
        }
        rc = 0;
        return std::string();
    }
};

// "<absent>" tells a property that was never set apart from one that is set to an empty string.
std::string property(UTrelkPPPEmulationChannel& channel, const char* name)
{
    UPropertyList list;
    channel.getProperties(list);
    return std::string(list.getValue(name, "<absent>"));
}

}  // namespace

TEST(PPPHeaderTest, EachCompressionShapesTheHeader)
{
    const struct {
        uint16_t protocol;
        bool compressAddressControl;
        bool compressProtocol;
        const char* header;
    } cases[] = {
        {PPP_PROTOCOL_IPV4, false, false, "FF 03 00 21"},
        {PPP_PROTOCOL_IPV6, true, false, "00 57"},
        {PPP_PROTOCOL_IPV4, false, true, "FF 03 21"},
        {PPP_PROTOCOL_IPV6, true, true, "57"},
        // A protocol with a high byte keeps its two bytes under protocol-field compression.
        {PPP_PROTOCOL_LCP, false, true, "FF 03 C0 21"},
        {PPP_PROTOCOL_IPCP, true, true, "80 21"},
    };
    for (const auto& c : cases) {
        unsigned char header[8] = {};
        // n is the number of header bytes written. With no compression IPv4 gives FF 03 00 21 (4
        // bytes); with protocol compression the zero high byte goes, giving FF 03 21 (3 bytes).
        const unsigned n = WritePPPHeader(header, c.protocol, c.compressAddressControl, c.compressProtocol);
        EXPECT_EQ(toHex(std::string(reinterpret_cast<const char*>(header), n)), c.header) << c.header;
        // Checked on the written bytes themselves: FF 03 must lead exactly when address/control
        // compression is off.
        EXPECT_EQ(HasPPPAddressControl(header), !c.compressAddressControl) << c.header;
    }
}

TEST(PPPEmulationChannelTest, PacketsBothWaysInBothFramings)
{
    for (bool trelk : {false, true}) {
        SCOPED_TRACE(trelk ? "trelk frames" : "hdlc");
        PPPPeerProcess peer({"--framing", trelk ? "trelk" : "hdlc", "--behave", "echo"});
        ASSERT_TRUE(peer.ok()) << peer.error();
        Stack stack(peer.port(), trelk, true);
        UTrelkPPPEmulationChannel& channel = stack.channel;
        ASSERT_EQ(channel.Open(), CHANNEL_OK);
        // A second Open on an open channel must answer OK without starting a new negotiation.
        EXPECT_EQ(channel.Open(), CHANNEL_OK);  // open already: no second negotiation
        EXPECT_EQ(property(channel, "X-PPP-client-IPv4"), "10.0.0.2");
        EXPECT_EQ(property(channel, "X-PPP-server-IPv4"), "10.0.0.1");
        // The link-local addresses are built from the interface identifiers 02 00 00 5e ff fe 00
        // 02 and ...01 that the peer gives.
        EXPECT_EQ(property(channel, "X-PPP-client-IPv6-LL"), "fe80::0200:005e:fffe:0002");
        EXPECT_EQ(property(channel, "X-PPP-server-IPv6-LL"), "fe80::0200:005e:fffe:0001");
        EXPECT_EQ(property(channel, "LCP_PEERMRU"), "1500");
        EXPECT_EQ(property(channel, "LCP_LOCAL_MRU"), "1500");
        EXPECT_EQ(property(channel, "NegotiateIPCPv6"), "1");
        EXPECT_GT(channel.isWritable(), 0);

        // With the address-family word, then without it.
        const std::string request = icmpEcho(1);
        // UseTUNPacketInfo is 1 in Stack, so writes start with the 4-byte address-family word.
        const std::string withFamily = hex("00 00 00 02") + request;
        const int written = channel.Write(withFamily.data(), 0, static_cast<int>(withFamily.size()));
        // Only the Trelk count is fixed; under HDLC the written size depends on how many bytes are
        // escaped.
        if (trelk) {
            EXPECT_EQ(written, static_cast<int>(request.size()) + 5);  // A7 00 len, 21: PFC and ACFC
        }
        int rc = 0;
        std::string reply = stack.readPacket(rc);
        // Reads also carry the 4-byte family word, so the reply is the request's length plus 4.
        ASSERT_EQ(rc, static_cast<int>(request.size()) + 4);
        EXPECT_EQ(toHex(reply.substr(0, 4)), "00 00 00 02");
        // Bytes 12 to 15 of the reply's IP header are its source. They must equal bytes 16 to 19
        // of the request, its destination 10.0.0.1.
        EXPECT_EQ(reply.substr(4 + 12, 4), request.substr(16, 4));  // from the peer's address
        // Offset 20 is the ICMP type; 0 means Echo-Reply.
        EXPECT_EQ(static_cast<uint8_t>(reply[4 + 20]), 0);            // echo reply

        UPropertyList raw;
        raw.setProperty("UseTUNPacketInfo", "0");
        // Only UseTUNPacketInfo changes, so later writes and reads carry bare IP packets with no
        // family word.
        channel.setProperties(raw, false);
        const std::string second = icmpEcho(2);
        ASSERT_GT(channel.Write(second.data(), 0, static_cast<int>(second.size())), 0);
        reply = stack.readPacket(rc);
        ASSERT_EQ(rc, static_cast<int>(second.size()));
        // Bytes 26 and 27 are the ICMP sequence number: 20 bytes of IP header plus 6 bytes into
        // the ICMP header.
        EXPECT_EQ(reply.substr(26, 2), second.substr(26, 2));  // the sequence number

        // A link check the peer answers.
        EXPECT_EQ(channel.IOControl(0, 0, 0), 0);
        EXPECT_EQ(stack.handleOne(), 0);  // the Echo-Reply
        channel.Close();
        peer.wait();
        const std::string record = peer.record();
        // In the peer's record 7d 23 is the escaped 03. 7d 29 and 7d 2a are the escaped LCP codes
        // 09 (Echo-Request) and 0A (Echo-Reply).
        EXPECT_NE(record.find("# in\n0000 7e ff 7d 23 c0 21 7d 29"), std::string::npos) << record;  // Echo-Request
        EXPECT_NE(record.find("# out\n0000 7e ff 7d 23 c0 21 7d 2a"), std::string::npos) << record;  // Echo-Reply
    }
}

TEST(PPPEmulationChannelTest, RejectedCompressionAndIPV6CP)
{
    PPPPeerProcess peer({"--framing", "trelk", "--behave", "reject-compress,reject-ipv6cp"});
    ASSERT_TRUE(peer.ok()) << peer.error();
    // tunInfo is false here, so the packet is written and read without the family word.
    Stack stack(peer.port(), true, false);
    ASSERT_EQ(stack.channel.Open(), CHANNEL_OK);
    EXPECT_EQ(property(stack.channel, "X-PPP-client-IPv6-LL"), "");
    const std::string request = icmpEcho(3);
    // Rejected compression leaves the full FF 03 00 21 header, so 4 Trelk header bytes plus 4 PPP
    // header bytes are written.
    EXPECT_EQ(stack.channel.Write(request.data(), 0, static_cast<int>(request.size())),
              static_cast<int>(request.size()) + 8);  // A7 00 len, FF 03 00 21
    int rc = 0;
    stack.readPacket(rc);
    EXPECT_EQ(rc, static_cast<int>(request.size()));
}

TEST(PPPEmulationChannelTest, TsharkReadsTheNegotiation)
{
    if (!haveTshark())
        GTEST_SKIP() << "tshark and text2pcap are not installed";
    PPPPeerProcess peer({"--framing", "hdlc", "--behave", "nak-mru"});
    ASSERT_TRUE(peer.ok()) << peer.error();
    {
        // The block ends the Stack, closing its socket, before peer.wait(), so the peer sees the
        // connection end.
        Stack stack(peer.port(), false, true);
        ASSERT_EQ(stack.channel.Open(), CHANNEL_OK);
        stack.channel.Close();
    }
    peer.wait();
    const std::string output =
        tsharkFields(peer.recordPath(), "-e ppp.fcs.status -e ppp.protocol -e ppp.code -e lcp.opt.type -e lcp.opt.mru"
                                        " -e ipcp.opt.ip_address -e ipv6cp.opt.interface_identifier");
    // Our requests, as the peer received them ("# in"): every FCS good, the options decoded.
    EXPECT_EQ(output.find("0 0x"), std::string::npos) << output;  // no bad FCS
    // LCP Configure-Requests: the first offers options 2, 7 and 8, and the second, after the MRU
    // Nak, also offers MRU 1400.
    EXPECT_NE(output.find("1 0xc021 1 2,7,8 "), std::string::npos) << output;
    EXPECT_NE(output.find("1 0xc021 1 1,2,7,8 1400 "), std::string::npos) << output;
    EXPECT_NE(output.find("1 0x8021 1   0.0.0.0 "), std::string::npos) << output;
    EXPECT_NE(output.find("1 0x8021 1   10.0.0.2 "), std::string::npos) << output;
    // IPV6CP asks with a zero identifier first, then with the identifier the peer gave.
    EXPECT_NE(output.find("1 0x8057 1    010a0000000000000000"), std::string::npos) << output;
    EXPECT_NE(output.find("1 0x8057 1    010a0200005efffe0002"), std::string::npos) << output;
}

TEST(PPPEmulationChannelTest, OutsideTheNetworkPhase)
{
    PacketRecorder transport;
    UTrelkPPPEmulationChannel channel(&transport);
    CapturingErrorLog log;
    char buffer[64] = {};
    // Before any negotiation, Read, Write and the link check (code 0) answer CHANNEL_PEER_CLOSED,
    // and nothing reaches the transport.
    EXPECT_EQ(channel.Read(buffer, sizeof buffer), CHANNEL_PEER_CLOSED);
    EXPECT_EQ(channel.Write(buffer, 0, 40), CHANNEL_PEER_CLOSED);
    EXPECT_EQ(channel.IOControl(0, 0, 0), CHANNEL_PEER_CLOSED);
    // Any code other than 0 goes to the transport, and its answer comes back unchanged.
    EXPECT_EQ(channel.IOControl(5, 0, 0), 3);  // passed on: the scripted transport knows no code 5
    EXPECT_TRUE(transport.packets.empty());
    EXPECT_TRUE(log.contains("Link is not network phase"));
    EXPECT_EQ(channel.isWritable(), CHANNEL_FAILED);
    // Before any negotiation.
    EXPECT_EQ(property(channel, "LCP_PEERMRU"), "1500");
    EXPECT_EQ(property(channel, "X-PPP-client-IPv4"), "");
    EXPECT_EQ(property(channel, "NegotiateIPCPv6"), "0");
}

TEST(PPPEmulationChannelTest, SettingsShapeTheOptionSets)
{
    PacketRecorder transport;
    UTrelkPPPEmulationChannel channel(&transport);
    UPropertyList settings;
    // 1400 is 0x0578, so LCP's first option holds 05 78.
    settings.setProperty("LCP_LOCAL_MRU", "1400");
    settings.setProperty("IPCPV6_IFACEID", "AgAAXv/+AAM=");  // 02 00 00 5e ff fe 00 03
    channel.setProperties(settings);
    channel.InitNegotiation();
    auto value = [&](int protocol) {
        // Record 0 is LCP and record 2 is IPV6CP. Option 0 of each holds the value this side will
        // ask for.
        const AutoMemory& v = channel.record(protocol).m_options[0]->m_localValue;
        return toHex(std::string(static_cast<const char*>(v.m_pBuffer), v.m_nSize));
    };
    EXPECT_EQ(value(0), "05 78");
    EXPECT_EQ(value(2), "02 00 00 5E FF FE 00 03");
    UPropertyList six;
    // Six decoded bytes are not the eight an identifier needs, so the option keeps eight zero
    // bytes.
    six.setProperty("IPCPV6_IFACEID", "AgAAXv/+");  // 6 bytes: not an identifier
    UTrelkPPPEmulationChannel other(&transport);
    other.setProperties(six);
    other.InitNegotiation();
    const AutoMemory& v = other.record(2).m_options[0]->m_localValue;
    EXPECT_EQ(toHex(std::string(static_cast<const char*>(v.m_pBuffer), v.m_nSize)), "00 00 00 00 00 00 00 00");
}
