// PPP options, the negotiation of option lists and the control-frame framing of the PPP
// emulation channel, on the byte strings of RFC 1661 packets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "UHashTable.h"
#include "UTrelkFramePacketizerChannel.h"
#include "UTrelkPPPEmulationChannel.h"
#include "support/CapturingErrorLog.h"
#include "support/HexBytes.h"
#include "support/PacketRecorder.h"

namespace {

const unsigned char* bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

std::string value(const AutoMemory& m)
{
    return m.m_pBuffer ? std::string(static_cast<const char*>(m.m_pBuffer), m.m_nSize) : std::string();
}

// The channel over the real frame packetizer in Trelk-frame mode over a scripted transport.
struct PPPNegotiationTest : ::testing::Test
{
    PacketRecorder transport;
    UTrelkFramePacketizerChannel packetizer{&transport};
    UTrelkPPPEmulationChannel channel{&packetizer};
    CapturingErrorLog log;

    void SetUp() override
    {
        UPropertyList fast;
        fast.setProperty("FastPPPMode", "2");
        packetizer.setProperties(fast);
        ASSERT_EQ(packetizer.Open(), CHANNEL_OK);
        channel.allocateBuffers();
        channel.BuildLCPOptions();
        channel.BuildIPCPOptions();
        channel.BuildIPV6CPOptions();
    }
    std::string reply() const
    {
        return toHex(std::string(reinterpret_cast<const char*>(const_cast<UTrelkPPPEmulationChannel&>(channel).replyBuffer()),
                                 static_cast<size_t>(channel.replyLength())));
    }
    int validate(int protocol, const std::string& options, uint8_t id = 0x42)
    {
        return channel.ValidateRequest(channel.record(protocol), id, bytes(options), static_cast<int>(options.size()));
    }
    int process(int protocol, uint8_t code, const std::string& options)
    {
        return channel.ProcessRCX(channel.record(protocol), code, bytes(options), static_cast<int>(options.size()));
    }
    XCP_OPTION& option(int protocol, int index) { return *channel.record(protocol).m_options[index]; }
};

}  // namespace

TEST(PPPOptionsTest, CalculateMRU)
{
    const struct {
        int client, server;
        bool ipv6;
        int expected;
        const char* log;
    } cases[] = {
        {1500, 1400, false, 1400, nullptr},
        {1400, 1500, false, 1400, nullptr},
        {1500, 20000, false, 1500, nullptr},
        {20000, 20000, false, 16384, nullptr},
        {1500, 500, false, 1500,
         "Required MRU value is 500 which less than minumum (576) for IPv4 transport. Dropping value to "
         "MAX(ServerMRU=500, ClientMRU=1500) since tunnel will have fragmentation anyway"},
        {500, 576, false, 1500,
         "Required MRU value is 500 which less than minumum (576) for IPv4 transport. Dropping value to default MRU "
         "(1500) since tunnel will have fragmentation anyway"},
        {1400, 1300, true, 1300, nullptr},
        {1500, 1000, true, 1500, "Dropping value to MAX(ServerMRU=1000, ClientMRU=1500)"},
        {1000, 1100, true, 1500,
         "Required MRU value is 1000 which less than minumum (1280) for IPv6 transport. Dropping value to default MRU"},
    };
    for (const auto& c : cases) {
        CapturingErrorLog log;
        EXPECT_EQ(calculateMRU(static_cast<int16_t>(c.client), static_cast<int16_t>(c.server), c.ipv6), c.expected)
            << c.client << " " << c.server;
        if (c.log) {
            EXPECT_TRUE(log.contains("2, /UTrelkPPPOptions, ")) << log.text();
            EXPECT_TRUE(log.contains("SHORT calculateMRU(SHORT, SHORT, bool), Required MRU value is")) << log.text();
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.text();
        }
    }
}

TEST(PPPOptionsTest, ValuesDescriptionsAndLinkLocalText)
{
    CapturingErrorLog log;
    LCPMRUOption mru;
    mru.Setup("Maximum Receive Unit", 1, 4, 4, false);
    EXPECT_TRUE(mru.SetLocalValue(bytes(hex("05 DC")), 2));
    EXPECT_FALSE(mru.SetLocalValue(bytes(hex("05 DC 00")), 3));
    EXPECT_TRUE(log.contains("Option exceeds maximum allowed size, 2")) << log.text();
    EXPECT_EQ(toHex(value(mru.m_localValue)), "05 DC");
    EXPECT_FALSE(mru.SetLocalValue(bytes(hex("05")), 1));
    EXPECT_TRUE(log.contains("Option does not meet the minimum size requirement , 2")) << log.text();

    XCP_OPTION pfc;
    pfc.Setup("Protocol Field Compression", 7, 2, 2, true);
    EXPECT_TRUE(pfc.SetRemoteValue(nullptr, 0));
    EXPECT_EQ(pfc.m_remoteValue.m_pBuffer, nullptr);
    EXPECT_FALSE(pfc.SetRemoteValue(bytes("x"), 1));
    EXPECT_TRUE(log.contains("Option exceeds maximum allowed size, 0")) << log.text();
    EXPECT_TRUE(pfc.ValidateAck(7, 2, nullptr));
    EXPECT_EQ(std::string(pfc.GetDescription()),
              "\nName: Protocol Field Compression\nLocal Value: \nRemote Value: \nDefault Value: \nRejected: false");

    IPCPIPAddressOption address;
    address.Setup("IP-Address", 3, 6, 6, true);
    EXPECT_EQ(std::string(address.GetDescription()),
              "\nName: IP-Address\nLocal Value: 00 00 00 00 \nRemote Value: 00 00 00 00 \nDefault Value: 00 00 00 00 "
              "\nRejected: false");
    EXPECT_TRUE(address.ValidateAck(3, 6, bytes(hex("00 00 00 00"))));
    EXPECT_FALSE(address.ValidateAck(3, 6, bytes(hex("0A 00 00 01"))));
    EXPECT_FALSE(address.ValidateAck(3, 5, bytes(hex("00 00 00"))));

    EXPECT_EQ(std::string(FormatLinkLocalAddress(bytes(hex("02 00 5e ff fe 00 53 01")))), "fe80::0200:5eff:fe00:5301");
}

TEST(PPPOptionsTest, RequestJudgements)
{
    CapturingErrorLog log;
    LCPMRUOption mru;
    mru.Setup("Maximum Receive Unit", 1, 4, 4, false);
    const std::string m1500 = hex("05 DC");
    mru.SetDefaultValue(bytes(m1500), 2);
    mru.SetLocalValue(bytes(m1500), 2);
    unsigned char scratch[255] = {};
    unsigned length = 255;
    EXPECT_TRUE(mru.ValidateReq(1, 4, bytes(hex("05 DC")), length, scratch));
    EXPECT_EQ(length, 255u);
    // 20000 asks for more than ours: the Nak proposes 1500, and all three values hold it.
    EXPECT_FALSE(mru.ValidateReq(1, 4, bytes(hex("4E 20")), length, scratch));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(toHex(std::string(reinterpret_cast<char*>(scratch), 2)), "05 DC");
    mru.SetLocalValue(bytes(hex("05 78")), 2);  // 1400
    length = 255;
    EXPECT_FALSE(mru.ValidateReq(1, 4, bytes(hex("05 DC")), length, scratch));
    EXPECT_EQ(toHex(value(mru.m_localValue)) + "|" + toHex(value(mru.m_remoteValue)) + "|" +
                  toHex(value(mru.m_defaultValue)),
              "05 78|05 78|05 78");
    // Never above the largest packet the frame reader takes (4996), whatever the MRU rule
    // gives: a local MRU below the floor would take the gateway's jumbo one.
    const struct {
        const char* local;
        const char* requested;
        const char* agreed;  // acknowledged when it is the request, else proposed in a Nak
    } jumbo[] = {
        {"13 84", "23 28", "13 84"},  // both ends asking 9000, ours capped at 4996
        {"01 F4", "23 28", "13 84"},  // ours 500, below the floor: the rule takes the larger
        {"01 F4", "13 84", "13 84"},
        {"01 F4", "13 85", "13 84"},
        {"01 F4", "FF FF", "05 DC"},  // a request read as negative: the default
    };
    for (const auto& j : jumbo) {
        mru.SetLocalValue(bytes(hex(j.local)), 2);
        unsigned char nak[255] = {};
        length = 255;
        EXPECT_EQ(mru.ValidateReq(1, 4, bytes(hex(j.requested)), length, nak),
                  std::string(j.requested) == j.agreed)
            << j.local << " " << j.requested;
        if (std::string(j.requested) != j.agreed) {
            EXPECT_EQ(toHex(std::string(reinterpret_cast<char*>(nak), 2)), j.agreed) << j.local << " " << j.requested;
        }
        EXPECT_EQ(toHex(value(mru.m_localValue)), j.agreed) << j.local << " " << j.requested;
    }

    // Wrong lengths: the required length, carrying the bytes actually received.
    const std::string received = hex("01 05 05 DC 77");  // length 5: three value bytes
    unsigned char longScratch[255] = {};
    length = 255;
    EXPECT_FALSE(mru.ValidateReq(1, 5, bytes(received) + 2, length, longScratch));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(toHex(std::string(reinterpret_cast<char*>(longScratch), 3)), "05 DC 00");
    unsigned char shortScratch[255] = {};
    length = 255;
    EXPECT_FALSE(mru.ValidateReq(1, 3, bytes(hex("05")), length, shortScratch));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(toHex(std::string(reinterpret_cast<char*>(shortScratch), 2)), "05 00");

    // Interface identifiers: a different non-zero one is fine; ours or zeros get a fresh one.
    IPV6CPInterfaceIDOption id;
    id.Setup("Interface Identifier", 1, 10, 10, true);
    const std::string ours = hex("02 00 5e ff fe 00 53 01");
    id.SetLocalValue(bytes(ours), 8);
    length = 255;
    EXPECT_TRUE(id.ValidateReq(1, 10, bytes(hex("02 00 5e ff fe 00 53 02")), length, scratch));
    EXPECT_TRUE(log.contains("Remote LL address requested, fe80::0200:5eff:fe00:5302")) << log.text();
    for (const std::string& bad : {ours, std::string(8, '\0')}) {
        unsigned char proposal[255] = {};
        length = 255;
        EXPECT_FALSE(id.ValidateReq(1, 10, bytes(bad), length, proposal));
        EXPECT_EQ(length, 10u);
        const std::string proposed(reinterpret_cast<char*>(proposal), 8);
        EXPECT_NE(proposed, ours);
        EXPECT_NE(proposed, std::string(8, '\0'));
    }

    // Naks: lengths checked, zeros refused, values taken.
    EXPECT_FALSE(id.ValidateNak(1, 10, bytes(std::string(8, '\0'))));
    EXPECT_TRUE(log.contains("Interface ID cannot be all zeros")) << log.text();
    EXPECT_EQ(value(id.m_localValue), ours);
    EXPECT_FALSE(id.ValidateNak(1, 9, bytes(ours)));
    EXPECT_TRUE(log.contains("Unexpected option length, 9")) << log.text();
    EXPECT_TRUE(id.ValidateNak(1, 10, bytes(hex("0a 0b 0c 0d 0e 0f 10 11"))));
    EXPECT_EQ(toHex(value(id.m_localValue)), "0A 0B 0C 0D 0E 0F 10 11");
    EXPECT_FALSE(mru.ValidateNak(1, 5, bytes(hex("01 00 00"))));
    EXPECT_TRUE(log.contains("Wrong MRU Length, 3")) << log.text();
    // A suggested MRU is taken only from the MRU rule's floor up to the largest packet the
    // frame reader takes in (a payload of 5000 bytes, the PPP header's 4 among them).
    const struct {
        const char* suggested;
        bool ipv6Transport;
        bool taken;
    } suggestions[] = {
        {"00 00", false, false}, {"00 01", false, false}, {"02 3F", false, false},  // 575: below the IPv4 floor
        {"02 40", false, true},  {"13 84", false, true},  {"13 85", false, false},  // 4996 is the cap
        {"23 28", false, false}, {"40 00", false, false},                           // 9000, 16384
        {"FF FF", false, false}, {"04 FF", true, false},  {"05 00", true, true},   // 1280: the IPv6 floor
    };
    for (const auto& c : suggestions) {
        mru.SetLocalValue(bytes(hex("05 78")), 2);
        mru.SetIPv6Transport(c.ipv6Transport);
        EXPECT_EQ(mru.ValidateNak(1, 4, bytes(hex(c.suggested))), c.taken) << c.suggested;
        EXPECT_EQ(toHex(value(mru.m_localValue)), c.taken ? c.suggested : "05 78") << c.suggested;
    }
    EXPECT_TRUE(log.contains("MRU suggested out of range, 65535")) << log.text();
    // An async map counter-offer joins ours.
    LCPACCMOption accm;
    accm.Setup("Asynchronous Control Character Map", 2, 6, 6, true);
    EXPECT_TRUE(accm.ValidateNak(2, 6, bytes(hex("00 0A 00 00"))));
    EXPECT_TRUE(accm.ValidateNak(2, 6, bytes(hex("80 00 00 01"))));
    EXPECT_EQ(toHex(value(accm.m_localValue)), "80 0A 00 01");
    EXPECT_FALSE(accm.ValidateNak(2, 4, bytes(hex("FF FF"))));
    EXPECT_TRUE(log.contains("Wrong ACCM Length, 2")) << log.text();
    EXPECT_EQ(toHex(value(accm.m_localValue)), "80 0A 00 01");
    IPCPIPAddressOption address;
    address.Setup("IP-Address", 3, 6, 6, true);
    EXPECT_FALSE(address.ValidateNak(3, 4, bytes(hex("0A 00"))));
    EXPECT_TRUE(log.contains("Wrong IP Address Length, 2")) << log.text();
    EXPECT_TRUE(address.ValidateNak(3, 6, bytes(hex("0A 00 00 02"))));
    EXPECT_EQ(toHex(value(address.m_localValue)), "0A 00 00 02");
}

TEST_F(PPPNegotiationTest, OptionSetsAsBuilt)
{
    EXPECT_EQ(channel.record(0).m_options.GetSize(), 4);
    EXPECT_EQ(toHex(value(option(0, 0).m_localValue)), "05 DC");
    EXPECT_TRUE(channel.IsOptionEnabled(0, LCP_OPTION_ACFC));
    EXPECT_FALSE(channel.IsOptionEnabled(1, LCP_OPTION_ACFC));
    EXPECT_EQ(toHex(value(option(2, 0).m_localValue)), "00 00 00 00 00 00 00 00");
    unsigned char out[8] = {};
    EXPECT_EQ(channel.AddRequestOption(option(0, 3), out, sizeof out), 2);
    EXPECT_EQ(toHex(std::string(reinterpret_cast<char*>(out), 2)), "08 02");
    EXPECT_EQ(channel.AddRequestOption(option(0, 1), out, 5), -1);
    EXPECT_EQ(channel.AddReplyOption(3, 1, nullptr, out, sizeof out), -1);
    EXPECT_EQ(channel.AddReplyOption(3, 9, bytes(std::string(7, 'a')), out, sizeof out), -1);
    EXPECT_EQ(out[0], 8);  // nothing written
}

TEST_F(PPPNegotiationTest, ValidateRequestVerdicts)
{
    // MRU 20000 then an unknown type: the Nak comes first and the unknown option is dropped.
    EXPECT_EQ(validate(0, hex("01 04 4E 20 03 06 0A 00 00 01"), 0x42), PPP_VERDICT_NAK);
    EXPECT_EQ(reply(), "FF 03 C0 21 03 42 00 08 01 04 05 DC");
    // Reversed: a Reject holding only the unknown option as received.
    EXPECT_EQ(validate(0, hex("03 06 0A 00 00 01 01 04 4E 20"), 0x43), PPP_VERDICT_REJECT);
    EXPECT_EQ(reply(), "FF 03 C0 21 04 43 00 0A 03 06 0A 00 00 01");
    // Acceptable options and an empty list: Ack, reply buffer untouched.
    EXPECT_EQ(validate(0, hex("01 04 05 DC 02 06 00 00 00 00 07 02 08 02"), 0x44), PPP_VERDICT_ACK);
    EXPECT_EQ(channel.replyLength(), 8);
    EXPECT_EQ(reply(), "FF 03 C0 21 04 43 00 0A");
    EXPECT_EQ(validate(0, ""), PPP_VERDICT_ACK);
    EXPECT_EQ(channel.replyLength(), 8);
    // Malformed lists: nothing to send.
    for (const std::string& bad : {hex("01 04 05 DC 02 07 00 00 00 00"), hex("01"), hex("01 01 05 DC")}) {
        EXPECT_EQ(validate(0, bad), PPP_VERDICT_MALFORMED) << toHex(bad);
        EXPECT_EQ(channel.replyLength(), 0);
    }
    EXPECT_TRUE(log.contains("Malformed Peer Configure Request"));
    // An option named twice is rejected, the repeat as received: acknowledged, the two ends
    // could each take another of its values.
    EXPECT_EQ(validate(0, hex("02 06 00 00 00 00 07 02 02 06 FF FF FF FF"), 0x45), PPP_VERDICT_REJECT);
    EXPECT_EQ(reply(), "FF 03 C0 21 04 45 00 0A 02 06 FF FF FF FF");
    // A short MRU (length 3) is Nak'ed at length 4 with the byte received, zero-filled.
    EXPECT_EQ(validate(0, hex("01 03 05")), PPP_VERDICT_NAK);
    EXPECT_EQ(reply(), "FF 03 C0 21 03 42 00 08 01 04 05 00");
}

TEST_F(PPPNegotiationTest, ProcessAnswers)
{
    // Reject of PFC and ACFC: both flags set; the other options stay.
    EXPECT_EQ(process(0, PPP_CODE_CONFIGURE_REJECT, hex("07 02 08 02")), 0);
    EXPECT_TRUE(option(0, 2).m_bRejected);
    EXPECT_TRUE(option(0, 3).m_bRejected);
    EXPECT_FALSE(channel.IsOptionEnabled(0, LCP_OPTION_PFC));
    EXPECT_FALSE(option(0, 1).m_bRejected);
    // Nak: the address is taken; an unknown type changes nothing.
    EXPECT_EQ(process(1, PPP_CODE_CONFIGURE_NAK, hex("03 06 0A 01 02 03 09 03 00")), 0);
    EXPECT_EQ(toHex(value(option(1, 0).m_localValue)), "0A 01 02 03");
    EXPECT_EQ(process(1, PPP_CODE_CONFIGURE_NAK, hex("03 04 0A 01")), 0);
    EXPECT_TRUE(log.contains("code_config_nak - Unable to satisfy remote requested value"));
    // Ack with another address: -1 after the rest was looked at.
    EXPECT_EQ(process(1, PPP_CODE_CONFIGURE_ACK, hex("03 06 0A 01 02 04")), -1);
    EXPECT_TRUE(log.contains("code_config_ack - Peer ack'ed value different than what we requested!"));
    EXPECT_EQ(process(1, PPP_CODE_CONFIGURE_ACK, hex("03 06 0A 01 02 03")), 0);
    EXPECT_EQ(process(1, PPP_CODE_CONFIGURE_ACK, hex("03 07 0A")), -1);
    EXPECT_TRUE(log.contains("Malformed Peer Configure-Ack"));
    EXPECT_EQ(process(1, PPP_CODE_CONFIGURE_ACK, ""), 0);
}

TEST_F(PPPNegotiationTest, ControlFramesInAndOut)
{
    uint16_t protocol = 0;
    unsigned offset = 0;
    unsigned char compressed = 9;
    const struct {
        const char* frame;
        bool ok;
        uint16_t protocol;
        unsigned offset;
        unsigned char compressed;
    } cases[] = {
        {"A7 00 00 08 FF 03 C0 21 01 01 00 04", true, 0xC021, 6, 0},
        {"A7 00 00 06 C0 21 01 01 00 04", true, 0xC021, 4, 0},  // ACFC not rejected yet
        {"A7 00 00 07 FF 03 21 45 00 00 14", true, 0x21, 6, 1},
        {"A7 00 00 02 FF 03", true, 0xFF, 4, 1},
        {"A7 00 00 01 FF", false, 0, 0, 0},
        {"A7 00 00 00", false, 0, 0, 0},
        {"A7 00 00 03 FF 03 C0", false, 0, 0, 0},
        {"A6 00 00 08 FF 03 C0 21 01 01 00 04", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const std::string frame = hex(c.frame);
        EXPECT_EQ(channel.GetProtocol(bytes(frame), static_cast<unsigned>(frame.size()), protocol, offset, compressed),
                  c.ok)
            << c.frame;
        if (c.ok) {
            EXPECT_EQ(protocol, c.protocol) << c.frame;
            EXPECT_EQ(offset, c.offset) << c.frame;
            EXPECT_EQ(compressed, c.compressed) << c.frame;
        }
    }
    EXPECT_TRUE(log.contains("Not enough bytes reads, 4"));
    EXPECT_TRUE(log.contains("Buffer does not have Trelk Framing"));
    EXPECT_TRUE(log.contains("Buffer not big enough to determine its protocol, a7 00 00 03 ff 03 c0 "));
    process(0, PPP_CODE_CONFIGURE_REJECT, hex("08 02"));
    const std::string bare = hex("A7 00 00 06 C0 21 01 01 00 04");
    EXPECT_FALSE(channel.GetProtocol(bytes(bare), static_cast<unsigned>(bare.size()), protocol, offset, compressed));
    EXPECT_TRUE(log.contains("Missing Address Control Fields and ACFC is not enabled!  Drop frame."));

    // XCPRead through the frame packetizer: the frame from its protocol field on.
    transport.script({{hex("A7 00 00 08 FF 03 C0 21 01 01 00 04 00 11 22 A7 00 00 02 AA BB")}});
    unsigned char out[64] = {};
    EXPECT_EQ(channel.XCPRead(out, sizeof out, &protocol), 6);
    EXPECT_EQ(protocol, 0xC021);
    EXPECT_EQ(toHex(std::string(reinterpret_cast<char*>(out), 6)), "C0 21 01 01 00 04");
    // The packetizer skips the stray bytes; a 6-byte frame has its protocol field at 4.
    EXPECT_EQ(channel.XCPRead(out, sizeof out, &protocol), 2);
    EXPECT_EQ(protocol, 0xAABB);
    EXPECT_EQ(channel.XCPRead(out, 2, &protocol), -1);  // peer closed: negative transport result

    // XCPWrite: an 8-byte message framed into 12 bytes; an over-long one refused before writing.
    const std::string message = hex("FF 03 C0 21 09 01 00 04");
    EXPECT_EQ(channel.XCPWrite(bytes(message), 0, 8), 12);
    ASSERT_EQ(transport.packets.size(), 1u);
    EXPECT_EQ(toHex(transport.packets[0]), "A7 00 00 08 FF 03 C0 21 09 01 00 04");
    const std::string big(7497, 'x');
    EXPECT_EQ(channel.XCPWrite(bytes(big), 0, 7497), -1);
    EXPECT_TRUE(log.contains("Write buffer is too small. Needed:, 7501"));
    EXPECT_EQ(transport.packets.size(), 1u);
}
