// The PPP engine and its control messages in process: the channel over the real frame
// packetizer (Trelk frames) over a scripted transport, with a fake clock.
#include <gtest/gtest.h>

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
#include "support/ReferenceHDLC.h"

namespace {

// Milliseconds of a clock that moves only when the engine waits for data.
struct FakeClock
{
    unsigned long long now = 1000000;
};

class ClockedChannel : public UTrelkPPPEmulationChannel
{
public:
    ClockedChannel(IUChannel* transport, FakeClock& clock) : UTrelkPPPEmulationChannel(transport), m_clock(clock) {}
    void setPhase(int phase) { m_nPhase = phase; }
    void markOpened() { m_bOpened = true; }

protected:
    unsigned long long nowMs() override { return m_clock.now; }
    int waitForData(int timeoutMs) override
    {
        const int available = m_iTransport->isAvailable(0);
        if (available == 0)
            m_clock.now += static_cast<unsigned long long>(timeoutMs);
        return available;
    }

private:
    FakeClock& m_clock;
};

// Keeps the fake time of every packet written.
class TimedRecorder : public PacketRecorder
{
public:
    explicit TimedRecorder(FakeClock& clock) : m_clock(clock) {}
    std::vector<unsigned long long> times;
    // When not 0: past the script nothing is waiting, and a Read then costs this much of the
    // clock, as a blocking read with a receive time-out does.
    unsigned long long blockMs = 0;
    int Write(const char* buffer, int offset, int length) override
    {
        times.push_back(m_clock.now);
        return PacketRecorder::Write(buffer, offset, length);
    }
    int Read(char* buffer, int size) override
    {
        if (blockMs != 0 && readsDone())
            m_clock.now += blockMs;
        return PacketRecorder::Read(buffer, size);
    }
    int isAvailable(int timeoutMs) override
    {
        return blockMs != 0 && readsDone() ? 0 : PacketRecorder::isAvailable(timeoutMs);
    }

private:
    FakeClock& m_clock;
};

// FF 03 <protocol> <code> <id> <length> <data>, framed.
std::string message(const char* protocol, int code, int id, const std::string& data)
{
    std::string m = hex(protocol);
    m += static_cast<char>(code);
    m += static_cast<char>(id);
    const size_t length = 4 + data.size();
    m += static_cast<char>(length >> 8);
    m += static_cast<char>(length & 0xFF);
    return std::string("\xff\x03", 2) + m + data;
}

std::string framed(const std::string& pppMessage)
{
    return refhdlc::trelk(pppMessage);
}

constexpr const char* LCP = "C0 21";
constexpr const char* IPCP = "80 21";
constexpr const char* IPV6CP = "80 57";

struct PPPEngineTest : ::testing::Test
{
    FakeClock clock;
    TimedRecorder transport{clock};
    UTrelkFramePacketizerChannel packetizer{&transport};
    ClockedChannel channel{&packetizer, clock};
    CapturingErrorLog log;

    void SetUp() override
    {
        UPropertyList fast;
        fast.setProperty("FastPPPMode", "2");
        packetizer.setProperties(fast);
        transport.endResult = CHANNEL_NOTHING_YET;
        channel.allocateBuffers();
        channel.BuildLCPOptions();
        channel.BuildIPCPOptions();
        channel.BuildIPV6CPOptions();
        ASSERT_EQ(packetizer.Open(), CHANNEL_OK);
    }
    // The gateway sends these frames; the channel handles every one of them.
    int receive(const std::vector<std::string>& messages)
    {
        script(messages);
        return channel.ReadControlMessage();
    }
    void script(const std::vector<std::string>& messages)
    {
        std::deque<ScriptedChannel::ReadStep> steps;
        for (const std::string& m : messages)
            steps.push_back({framed(m)});
        transport.script(steps);
    }
    // A gateway that Naks this side's first LCP request for MRU 1400 and acks the second,
    // gives this side 10.1.2.3 and itself 10.1.2.1 (and, with IPV6CP, interface identifiers
    // ending in 02 and 01): what Open reads once its first requests are out.
    static std::vector<std::string> healthyGateway(bool ipv6cp)
    {
        std::vector<std::string> m = {
            message(LCP, 3, 1, hex("01 04 05 78")),
            message(LCP, 2, 2, hex("01 04 05 78 02 06 00 00 00 00 07 02 08 02")),
            message(LCP, 1, 7, hex("02 06 00 00 00 00 07 02 08 02")),
            message(IPCP, 3, 1, hex("03 06 0A 01 02 03")),
            message(IPCP, 2, 2, hex("03 06 0A 01 02 03")),
            message(IPCP, 1, 3, hex("03 06 0A 01 02 01")),
        };
        if (ipv6cp) {
            m.push_back(message(IPV6CP, 3, 1, hex("01 0A 02 00 00 5E FF FE 00 02")));
            m.push_back(message(IPV6CP, 2, 2, hex("01 0A 02 00 00 5E FF FE 00 02")));
            m.push_back(message(IPV6CP, 1, 4, hex("01 0A 02 00 00 5E FF FE 00 01")));
        }
        return m;
    }
    // Open against healthyGateway(); the frames it sent are dropped.
    void openHealthy(bool ipv6cp)
    {
        channel.setNegotiateIPV6CP(ipv6cp);
        script(healthyGateway(ipv6cp));
        ASSERT_EQ(channel.Open(), CHANNEL_OK) << log.text();
        sent();
    }
    std::string property(const char* name)
    {
        UPropertyList list;
        channel.getProperties(list);
        return std::string(list.getValue(name, "<absent>"));
    }
    std::vector<std::string> sent()
    {
        std::vector<std::string> out;
        for (const std::string& p : transport.packets)
            out.push_back(toHex(p.substr(4)));  // without the Trelk header
        transport.packets.clear();
        return out;
    }
    PPPProtocolRecord& lcp() { return channel.record(0); }
    PPPProtocolRecord& ipcp() { return channel.record(1); }
    PPPProtocolRecord& ipv6cp() { return channel.record(2); }
};

const std::string kFirstRequest = "FF 03 C0 21 01 01 00 0E 02 06 00 00 00 00 07 02 08 02";

}  // namespace

TEST_F(PPPEngineTest, SilentGatewayGetsRequestsOnTheRestartTimerThenTheLimit)
{
    transport.availableResult = 0;
    const unsigned long long start = clock.now;
    EXPECT_EQ(channel.beginConnection(), -1);
    ASSERT_FALSE(transport.packets.empty());
    EXPECT_EQ(toHex(transport.packets[0].substr(4)), kFirstRequest);
    std::vector<unsigned long long> seconds;
    for (unsigned long long t : transport.times)
        seconds.push_back((t - start) / 1000);
    EXPECT_EQ(seconds, (std::vector<unsigned long long>{0, 2, 6, 14, 22, 30, 38}));
    EXPECT_GT(clock.now - start, 40000u);
    EXPECT_TRUE(log.contains("****** Maximum Connection Timeout Reached ******"));
    EXPECT_TRUE(log.contains("Current link phase is Dead, switching to Establish"));
    EXPECT_EQ(lcp().m_nState, PPP_STATE_REQ_SENT);
    EXPECT_EQ(lcp().m_nIdentifier, 7);
}

TEST_F(PPPEngineTest, StopRequestEndsTheConnection)
{
    transport.availableResult = 0;
    channel.RequestStop();
    EXPECT_EQ(channel.beginConnection(), -1);
    EXPECT_TRUE(log.contains("requested to stop. abort"));
}

TEST_F(PPPEngineTest, AGatewayThatAnswersOnceAndFallsSilentGetsTheRepeatOnTheRestartTimer)
{
    // The gateway acks our first request and sends nothing more. Reading on with nothing
    // waiting would block in the transport: the repeat would leave 30 s late, and a stop
    // would wait as long.
    transport.blockMs = 30000;
    transport.script({{framed(message(LCP, 2, 1, hex("02 06 00 00 00 00 07 02 08 02")))}});
    const unsigned long long start = clock.now;
    EXPECT_EQ(channel.beginConnection(), -1);
    ASSERT_GE(transport.times.size(), 2u);
    EXPECT_EQ(toHex(transport.packets[1].substr(4)), "FF 03 C0 21 01 02 00 0E 02 06 00 00 00 00 07 02 08 02");
    EXPECT_EQ((transport.times[1] - start) / 1000, 2u);
}

TEST_F(PPPEngineTest, TransitionCells)
{
    const struct {
        int record;
        int state;
        int event;
        int next;
        std::vector<std::string> frames;
    } cases[] = {
        {1, PPP_STATE_OPENED, PPP_EVENT_OPEN, PPP_STATE_OPENED, {}},
        {0, PPP_STATE_INITIAL, PPP_EVENT_CLOSE, PPP_STATE_INITIAL, {}},
        {1, PPP_STATE_STOPPING, PPP_EVENT_DOWN, PPP_STATE_STARTING, {}},
        {0, PPP_STATE_STOPPED, PPP_EVENT_OPEN, PPP_STATE_STOPPED, {}},
        {0, PPP_STATE_CLOSING, PPP_EVENT_OPEN, PPP_STATE_STOPPING, {}},
        {0, PPP_STATE_REQ_SENT, PPP_EVENT_RCA, PPP_STATE_ACK_RCVD, {}},
        {0, PPP_STATE_ACK_SENT, PPP_EVENT_TO_PLUS, PPP_STATE_ACK_SENT, {"FF 03 C0 21 01 01 00 0E 02 06 00 00 00 00 07 02 08 02"}},
        {1, PPP_STATE_REQ_SENT, PPP_EVENT_TO_MINUS, PPP_STATE_STOPPED, {}},
        {0, PPP_STATE_INITIAL, PPP_EVENT_RCA, PPP_STATE_INITIAL, {}},  // "-": nothing happens
        {1, PPP_STATE_ACK_RCVD, PPP_EVENT_RXJ_PLUS, PPP_STATE_REQ_SENT, {}},
        {1, PPP_STATE_OPENED, PPP_EVENT_RXR, PPP_STATE_OPENED, {"FF 03 80 21 0A 00 00 08 00 00 00 00"}},
    };
    for (const auto& c : cases) {
        SetUp();
        PPPProtocolRecord& record = channel.record(c.record);
        record.m_nState = c.state;
        record.m_nRestartCounter = 3;
        channel.SendEvent(&record, c.event);
        EXPECT_EQ(record.m_nState, c.next) << PPPStateName(c.state) << " " << PPPEventName(c.event);
        EXPECT_EQ(sent(), c.frames) << PPPStateName(c.state) << " " << PPPEventName(c.event);
    }
    EXPECT_EQ(channel.SendEvent(nullptr, PPP_EVENT_UP), -1);
    EXPECT_TRUE(log.contains("Invalid Parameter"));
}

TEST_F(PPPEngineTest, FullNegotiationInProcess)
{
    channel.setNegotiateIPV6CP(false);
    lcp().m_nState = PPP_STATE_STARTING;
    ASSERT_EQ(channel.ChangePhase(PPP_PHASE_ESTABLISH), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{kFirstRequest});
    ipv6cp().m_bDisabled = true;
    ipcp().m_nState = PPP_STATE_STARTING;

    // The gateway acks ours and asks for MRU 1400, ACCM, PFC, ACFC with identifier 7.
    const std::string request = hex("01 04 05 78 02 06 00 00 00 00 07 02 08 02");
    EXPECT_EQ(receive({message(LCP, 1, 7, request), message(LCP, 2, 1, hex("02 06 00 00 00 00 07 02 08 02"))}), 0);
    std::vector<std::string> frames = sent();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], "FF 03 C0 21 02 07 00 12 " + toHex(request));
    EXPECT_EQ(frames[1], "FF 03 80 21 01 01 00 0A 03 06 00 00 00 00");  // LCP up: IPCP starts
    EXPECT_EQ(lcp().m_nState, PPP_STATE_OPENED);
    EXPECT_EQ(channel.phase(), PPP_PHASE_NETWORK);
    EXPECT_EQ(channel.peerMRU(), 1400);
    EXPECT_EQ(channel.localMRU(), 1400);

    // IPCP: our address is Nak'ed to 10.1.2.3, the gateway's 10.1.2.1 acked.
    receive({message(IPCP, 3, 1, hex("03 06 0A 01 02 03")), message(IPCP, 1, 3, hex("03 06 0A 01 02 01")),
             message(IPCP, 2, 2, hex("03 06 0A 01 02 03"))});
    frames = sent();
    EXPECT_EQ(frames, (std::vector<std::string>{"FF 03 80 21 01 02 00 0A 03 06 0A 01 02 03",
                                                "FF 03 80 21 02 03 00 0A 03 06 0A 01 02 01"}));
    EXPECT_EQ(ipcp().m_nState, PPP_STATE_OPENED);
    EXPECT_EQ(std::string(channel.clientIPv4()), "10.1.2.3");
    EXPECT_EQ(std::string(channel.serverIPv4()), "10.1.2.1");

    // Echo and Discard requests are answered with Echo-Replies carrying the magic number 0.
    // In the Network phase every message is handled by itself (Read hands over one frame).
    receive({message(LCP, 9, 0x21, hex("00 00 00 00"))});
    receive({message(LCP, 11, 0x22, hex("00 00 00 00"))});
    EXPECT_EQ(sent(), (std::vector<std::string>{"FF 03 C0 21 0A 21 00 08 00 00 00 00",
                                                "FF 03 C0 21 0A 22 00 08 00 00 00 00"}));

    // A Terminate-Request in Opened is acknowledged; the link leaves the Network phase, and
    // the restart timer takes LCP from Stopping to Stopped, the link to Dead.
    receive({message(LCP, 5, 0x30, "bye\x01")});
    EXPECT_EQ(sent(), std::vector<std::string>{"FF 03 C0 21 06 30 00 04"});
    EXPECT_EQ(lcp().m_nState, PPP_STATE_STOPPING);
    EXPECT_EQ(ipcp().m_nState, PPP_STATE_STARTING);
    EXPECT_EQ(ipcp().m_nRestartDeadline, 0u);
    EXPECT_EQ(channel.phase(), PPP_PHASE_TERMINATE);
    EXPECT_TRUE(log.contains("IPCP down"));
    EXPECT_TRUE(log.contains("Received Term-Req, LCP, bye\\x01"));
    EXPECT_TRUE(std::string(channel.clientIPv4()).empty());  // IPCP left Opened with the link
    EXPECT_TRUE(std::string(channel.serverIPv4()).empty());
    clock.now += 2001;
    channel.CheckForTimerExpiry();
    EXPECT_EQ(lcp().m_nState, PPP_STATE_STOPPED);
    EXPECT_EQ(channel.phase(), PPP_PHASE_DEAD);
}

TEST_F(PPPEngineTest, ConfigureAckOfTheGatewaysRequest)
{
    lcp().m_nState = PPP_STATE_REQ_SENT;
    receive({message(LCP, 1, 7, hex("02 06 00 00 00 00 07 02 08 02"))});
    EXPECT_EQ(sent(), std::vector<std::string>{"FF 03 C0 21 02 07 00 0E 02 06 00 00 00 00 07 02 08 02"});
    EXPECT_EQ(lcp().m_nState, PPP_STATE_ACK_SENT);
    EXPECT_EQ(toHex(std::string(static_cast<char*>(lcp().m_options[1]->m_remoteValue.m_pBuffer), 4)), "00 00 00 00");
    EXPECT_EQ(toHex(std::string(static_cast<char*>(lcp().m_options[0]->m_remoteValue.m_pBuffer), 2)), "05 DC");
}

TEST_F(PPPEngineTest, SixthNakGoesOutAsReject)
{
    lcp().m_nState = PPP_STATE_REQ_SENT;
    std::vector<std::string> requests;
    for (int id = 1; id <= 6; ++id)
        requests.push_back(message(LCP, 1, id, hex("01 04 4E 20")));
    receive(requests);
    const std::vector<std::string> frames = sent();
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[4], "FF 03 C0 21 03 05 00 08 01 04 05 DC");
    EXPECT_EQ(frames[5], "FF 03 C0 21 04 06 00 08 01 04 05 DC");
}

TEST_F(PPPEngineTest, IdentifiersAndRejectedOptions)
{
    lcp().m_nState = PPP_STATE_OPENED;
    channel.SendEchoRequest(lcp());
    channel.SendConfigRequest(lcp());
    channel.SendEchoRequest(lcp());
    std::vector<std::string> frames = sent();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], "FF 03 C0 21 09 01 00 08 00 00 00 00");
    EXPECT_EQ(frames[1].substr(0, 17), "FF 03 C0 21 01 02");
    EXPECT_EQ(frames[2], "FF 03 C0 21 09 03 00 08 00 00 00 00");

    // An Echo-Reply with the last identifier gives nothing; another is only logged.
    lcp().m_nIdentifier = 3;
    EXPECT_EQ(receive({message(LCP, 10, 3, hex("00 00 00 00")), message(LCP, 10, 9, hex("00 00 00 00"))}), 0);
    EXPECT_TRUE(log.contains("Echo-Reply ID does not match previous Echo-Req, 9, 3"));

    // A counter-offer of the async map adds its bytes to ours (RFC 1662 7.1); a Reject of PFC
    // and ACFC leaves them out of the next request.
    lcp().m_nState = PPP_STATE_REQ_SENT;
    receive({message(LCP, 3, 3, hex("02 06 00 0A 00 00"))});
    EXPECT_EQ(sent(), std::vector<std::string>{"FF 03 C0 21 01 04 00 0E 02 06 00 0A 00 00 07 02 08 02"});
    receive({message(LCP, 3, 4, hex("02 06 00 00 00 01"))});
    receive({message(LCP, 4, 5, hex("07 02 08 02"))});
    EXPECT_EQ(sent(), (std::vector<std::string>{"FF 03 C0 21 01 05 00 0E 02 06 00 0A 00 01 07 02 08 02",
                                                "FF 03 C0 21 01 06 00 0A 02 06 00 0A 00 01"}));
}

TEST_F(PPPEngineTest, ProtocolRejects)
{
    // The gateway rejects IPV6CP: the record is reset and disabled, LCP sees RXJ+.
    lcp().m_nState = PPP_STATE_OPENED;
    ipcp().m_nState = PPP_STATE_OPENED;
    ipv6cp().m_nState = PPP_STATE_REQ_SENT;
    ipv6cp().m_nRestartDeadline = 5;
    receive({message(LCP, 8, 4, hex("80 57 01 01 00 04"))});
    EXPECT_TRUE(ipv6cp().m_bDisabled);
    EXPECT_EQ(ipv6cp().m_nState, PPP_STATE_INITIAL);
    EXPECT_EQ(ipv6cp().m_nRestartDeadline, 0u);
    EXPECT_EQ(lcp().m_nState, PPP_STATE_OPENED);
    EXPECT_TRUE(log.contains("************** RECEIVED Protocol-Reject **************, 0x8057"));

    // IPV6CP messages are now answered with a Protocol-Reject naming 80 57.
    lcp().m_nIdentifier = 4;
    receive({message(IPV6CP, 1, 1, hex("01 0A 00 00 00 00 00 00 00 01"))});
    EXPECT_EQ(sent(), std::vector<std::string>{"FF 03 C0 21 08 05 00 14 80 57 01 01 00 0E 01 0A 00 00 00 00 00 00 00 01"});
    // Data frames are never rejected, compressed or not.
    for (const char* data : {"21 45 00", "00 21 45 00", "57 60 00", "00 57 60 00"}) {
        transport.script({{refhdlc::trelk(hex("FF 03") + hex(data))}});
        channel.ReadControlMessage();
    }
    EXPECT_TRUE(sent().empty());
    // Another protocol's message larger than the peer's MRU is cut to fit it.
    receive({std::string("\xff\x03\xc2\x23", 4) + std::string(3000, 'z')});
    const std::vector<std::string> frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size(), (4 + 1500) * 3 - 1u);  // FF 03 C0 21 and an LCP packet of the MRU
    EXPECT_EQ(frames[0].substr(0, 29), "FF 03 C0 21 08 06 05 DC C2 23");
    // With LCP not open, only logged.
    lcp().m_nState = PPP_STATE_REQ_SENT;
    receive({message(IPV6CP, 1, 1, "")});
    EXPECT_TRUE(sent().empty());
    // LCP itself rejected: RXJ-.
    receive({message(LCP, 8, 4, hex("C0 21"))});
    EXPECT_EQ(lcp().m_nState, PPP_STATE_STOPPED);
}

TEST_F(PPPEngineTest, TerminateRequestDuringNegotiationEndsTheConnectionAtOnce)
{
    // LCP is up and IPCP negotiates when the peer gives up on the link.
    transport.script({{framed(message(LCP, 5, 0x11, "No network protocols running\n"))}});
    const unsigned long long start = clock.now;
    EXPECT_EQ(channel.beginConnection(), -1);
    EXPECT_LT(clock.now - start, 5000u);
    EXPECT_TRUE(log.contains("The link ended, the peer ended the link: No network protocols running\\x0A"))
        << log.text();
    EXPECT_EQ(toHex(transport.packets.back().substr(4)), "FF 03 C0 21 06 11 00 04");
}

TEST_F(PPPEngineTest, OneNetworkProtocolClosingLeavesTheOthers)
{
    channel.setPhase(PPP_PHASE_NETWORK);
    for (PPPProtocolRecord* r : {&lcp(), &ipcp(), &ipv6cp()})
        r->m_nState = PPP_STATE_OPENED;
    receive({message(IPCP, 5, 0x21, "")});
    EXPECT_EQ(sent(), std::vector<std::string>{"FF 03 80 21 06 21 00 04"});
    EXPECT_EQ(ipcp().m_nState, PPP_STATE_STOPPING);
    EXPECT_EQ(ipv6cp().m_nState, PPP_STATE_OPENED);
    EXPECT_EQ(lcp().m_nState, PPP_STATE_OPENED);
    EXPECT_EQ(channel.phase(), PPP_PHASE_NETWORK);
    // Its restart timer ends Stopping in Stopped; the link stays.
    clock.now += 2001;
    channel.CheckForTimerExpiry();
    EXPECT_EQ(ipcp().m_nState, PPP_STATE_STOPPED);
    EXPECT_EQ(channel.phase(), PPP_PHASE_NETWORK);

    // The last network protocol closing takes LCP down with a Terminate-Request.
    receive({message(IPV6CP, 5, 0x22, "")});
    EXPECT_EQ(sent(), (std::vector<std::string>{"FF 03 80 57 06 22 00 04",
                                                "FF 03 C0 21 05 01 00 20 " + toHex("No network protocols running")}));
    EXPECT_EQ(lcp().m_nState, PPP_STATE_CLOSING);
    EXPECT_EQ(channel.phase(), PPP_PHASE_TERMINATE);
    // The peer's Terminate-Ack closes LCP; the link is Dead.
    receive({message(LCP, 6, 1, "")});
    EXPECT_EQ(lcp().m_nState, PPP_STATE_CLOSED);
    EXPECT_EQ(channel.phase(), PPP_PHASE_DEAD);
}

TEST_F(PPPEngineTest, AClosedProtocolsPacketsAreDroppedAndADownLinkIsNotWritable)
{
    UPropertyList noPacketInfo;
    noPacketInfo.setProperty("UseTUNPacketInfo", "0");
    noPacketInfo.setProperty("FastPPPMode", "2");
    channel.setProperties(noPacketInfo);
    channel.markOpened();
    channel.setPhase(PPP_PHASE_NETWORK);
    lcp().m_nState = PPP_STATE_OPENED;
    ipcp().m_nState = PPP_STATE_STOPPED;  // the peer closed IPCP
    ipv6cp().m_nState = PPP_STATE_OPENED;
    const std::string ipv4 = hex("45 00 00 14") + std::string(16, '\0');
    const std::string ipv6 = hex("60 00 00 00") + std::string(36, '\0');
    EXPECT_EQ(channel.Write(ipv4.data(), 0, static_cast<int>(ipv4.size())), static_cast<int>(ipv4.size()));
    EXPECT_TRUE(sent().empty());
    EXPECT_GT(channel.Write(ipv6.data(), 0, static_cast<int>(ipv6.size())), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"57 " + toHex(ipv6)});  // both compressions agreed
    char buffer[200];
    transport.script({{framed(hex("FF 03 00 21") + ipv4)}, {framed(hex("FF 03 00 57") + ipv6)}});
    EXPECT_EQ(channel.Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(channel.Read(buffer, sizeof buffer), static_cast<int>(ipv6.size()));
    EXPECT_EQ(channel.isWritable(), 1);

    // LCP terminated by the peer: not writable, and a repeated Terminate-Request is still
    // read and answered.
    receive({message(LCP, 5, 0x40, "")});
    EXPECT_EQ(channel.isWritable(), 0);
    transport.script({{framed(message(LCP, 5, 0x41, ""))}});
    EXPECT_EQ(channel.Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"FF 03 C0 21 06 40 00 04", "FF 03 C0 21 06 41 00 04"}));
    // Past the restart timer the link is Dead and Read reports it.
    clock.now += 2001;
    EXPECT_EQ(channel.Read(buffer, sizeof buffer), CHANNEL_PEER_CLOSED);
    EXPECT_EQ(channel.phase(), PPP_PHASE_DEAD);
}

TEST_F(PPPEngineTest, NakAndRejectRoundsAreBounded)
{
    lcp().m_nState = PPP_STATE_REQ_SENT;
    lcp().m_nRestartCounter = 10;
    lcp().m_nIdentifier = 1;
    // A Reject of an option the request did not hold is dropped and counts nothing.
    receive({message(LCP, 4, 1, hex("05 06 00 00 00 01"))});
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(log.contains("Configure-Reject of options the request did not hold - dropped"));
    // A gateway Naking every request with alternating MRUs gets ten answers, then the end.
    for (int round = 1; round <= 10; ++round) {
        receive({message(LCP, 3, lcp().m_nIdentifier, hex(round % 2 ? "01 04 05 78" : "01 04 05 DC"))});
        EXPECT_EQ(sent().size(), 1u) << round;
    }
    receive({message(LCP, 3, lcp().m_nIdentifier, hex("01 04 05 78"))});
    const std::vector<std::string> frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].substr(0, 17), "FF 03 C0 21 05 0C");  // Terminate-Request
    EXPECT_EQ(lcp().m_nState, PPP_STATE_CLOSING);
    EXPECT_EQ(std::string(channel.linkEndCause()), "LCP: more than 10 Configure-Nak/Reject received");
}

TEST_F(PPPEngineTest, EachOpenCountsItsOwnNaksAndRejects)
{
    // An attempt Nak'ed past the bound fails ...
    std::vector<std::string> naks;
    for (int id = 1; id <= 11; ++id)
        naks.push_back(message(LCP, 3, id, hex("01 04 05 78")));
    script(naks);
    EXPECT_EQ(channel.Open(), CHANNEL_FAILED);
    EXPECT_TRUE(log.contains("LCP: more than 10 Configure-Nak/Reject received")) << log.text();
    // ... and the next one on the same channel, Nak'ed once, comes up.
    openHealthy(false);
    EXPECT_EQ(channel.phase(), PPP_PHASE_NETWORK);
    EXPECT_EQ(std::string(channel.clientIPv4()), "10.1.2.3");
}

TEST_F(PPPEngineTest, ProtocolRejectOfIPCPInTheDataPhaseClosesIt)
{
    for (bool ipv6cp : {true, false}) {
        SCOPED_TRACE(ipv6cp ? "IPV6CP open" : "IPCP alone");
        channel.Close();
        SetUp();
        openHealthy(ipv6cp);
        ASSERT_EQ(property("X-PPP-server-IPv4"), "10.1.2.1");
        receive({message(LCP, 8, 0x31, hex("80 21 01 05 00 04"))});
        EXPECT_TRUE(ipcp().m_bDisabled);
        EXPECT_EQ(property("X-PPP-client-IPv4"), "");
        EXPECT_EQ(property("X-PPP-server-IPv4"), "");
        const std::vector<std::string> frames = sent();
        if (ipv6cp) {
            // The other protocol goes on, and with it the link.
            EXPECT_TRUE(frames.empty());
            EXPECT_EQ(property("X-PPP-client-IPv6-LL"), "fe80::0200:005e:fffe:0002");
            EXPECT_EQ(channel.phase(), PPP_PHASE_NETWORK);
            EXPECT_EQ(lcp().m_nState, PPP_STATE_OPENED);
        } else {
            // None left: LCP terminates, and the link no longer takes packets.
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0].substr(0, 14), "FF 03 C0 21 05");
            EXPECT_EQ(channel.phase(), PPP_PHASE_TERMINATE);
            EXPECT_EQ(channel.isWritable(), 0);
        }
    }
}

TEST_F(PPPEngineTest, SilenceAfterTheGatewaysTerminateRequestEndsTheLinkAfterOneRestartTime)
{
    openHealthy(false);
    EXPECT_EQ(channel.OnPushEvent(), 0);  // nothing to time while the link is up
    receive({message(LCP, 5, 0x30, "")});
    EXPECT_EQ(sent(), std::vector<std::string>{"FF 03 C0 21 06 30 00 04"});
    EXPECT_EQ(property("X-PPP-client-IPv4"), "");
    // The data pump's turns: woken at the restart deadline, then told the link is gone.
    EXPECT_EQ(channel.OnPushEvent(), 2000 * 1000);
    clock.now += 1999;
    EXPECT_EQ(channel.OnPushEvent(), 1000);
    EXPECT_EQ(channel.phase(), PPP_PHASE_TERMINATE);
    clock.now += 1;
    EXPECT_EQ(channel.OnPushEvent(), CHANNEL_PEER_CLOSED);
    EXPECT_EQ(channel.phase(), PPP_PHASE_DEAD);
    char buffer[64];
    EXPECT_EQ(channel.Read(buffer, sizeof buffer), CHANNEL_PEER_CLOSED);
    EXPECT_TRUE(sent().empty());
}

TEST_F(PPPEngineTest, ALocalPacketLargerThanThePeersMRUIsDroppedAndCounted)
{
    openHealthy(false);
    ASSERT_EQ(channel.peerMRU(), 1500);
    const auto packet = [](size_t size) { return hex("00 00 00 02 45") + std::string(size - 1, '\0'); };
    const std::string big = packet(1501), fits = packet(1500);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(channel.Write(big.data(), 0, static_cast<int>(big.size())), static_cast<int>(big.size()));
    EXPECT_TRUE(sent().empty());
    clock.now += 1000;
    EXPECT_EQ(channel.Write(big.data(), 0, static_cast<int>(big.size())), static_cast<int>(big.size()));
    EXPECT_EQ(property("PPP_OVERSIZE_DROPPED"), "4");
    // One line a second, the next one telling the drops left out before it.
    const std::string text = log.text();
    const std::string line =
        "Packet larger than the peer's MRU dropped (bytes, MRU, drops unlogged before it), 1501, 1500, ";
    EXPECT_NE(text.find(line + "0"), std::string::npos) << text;
    EXPECT_NE(text.find(line + "2"), std::string::npos) << text;
    EXPECT_EQ(text.find(line, text.find(line) + 1), text.rfind(line));
    // The link carries on.
    EXPECT_GT(channel.Write(fits.data(), 0, static_cast<int>(fits.size())), 0);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(channel.phase(), PPP_PHASE_NETWORK);
}

// Both ends asking jumbo packets (MRU 9000): this side asks what its frame reader takes, so
// that the negotiation settles there; a larger local packet, or one that a packet socket's
// read cut at 8 KiB, is then dropped and counted as one over the MRU is.
TEST_F(PPPEngineTest, AJumboLocalMRUIsCappedAtWhatTheFrameReaderTakes)
{
    UPropertyList settings;
    settings.setProperty("LCP_LOCAL_MRU", "9000");
    channel.setProperties(settings);
    EXPECT_EQ(property("LCP_LOCAL_MRU"), "4996");
    EXPECT_NE(log.text().find("LCP_LOCAL_MRU larger than the frame reader takes (set, used), 9000, 4996"),
              std::string::npos)
        << log.text();
}

TEST_F(PPPEngineTest, AddressRules)
{
    channel.setPhase(PPP_PHASE_NETWORK);
    lcp().m_nState = PPP_STATE_OPENED;
    ipcp().m_nState = PPP_STATE_REQ_SENT;
    ipv6cp().m_bDisabled = true;
    // The gateway's own address follows the rules of ours: asking to be given one, or for one
    // that is no host's, it is refused the option.
    for (const char* own : {"00 00 00 00", "FF FF FF FF", "7F 00 00 01", "E0 00 00 01"}) {
        receive({message(IPCP, 1, 4, hex("03 06 ") + hex(own))});
        EXPECT_EQ(sent(), std::vector<std::string>{"FF 03 80 21 04 04 00 0A 03 06 " + std::string(own)}) << own;
    }
    EXPECT_TRUE(log.contains("IPCP: rejecting option 3 (6 bytes)"));
    receive({message(IPCP, 1, 5, hex("03 06 0A 00 00 01"))});
    sent();
    // Addresses the client must not take are refused; a usable one is taken.
    const struct {
        const char* offer;
        const char* kept;
    } offers[] = {{"FF FF FF FF", "00 00 00 00"}, {"7F 00 00 01", "00 00 00 00"}, {"E0 00 00 01", "00 00 00 00"},
                  {"00 00 00 00", "00 00 00 00"}, {"0A 00 00 01", "00 00 00 00"}, {"0A 00 00 02", "0A 00 00 02"}};
    XCP_OPTION& address = *ipcp().m_options[0];
    for (const auto& o : offers) {
        ipcp().m_nFailuresReceived = 0;
        receive({message(IPCP, 3, ipcp().m_nIdentifier, hex("03 06 ") + hex(o.offer))});
        EXPECT_EQ(toHex(std::string(static_cast<char*>(address.m_localValue.m_pBuffer), 4)), o.kept) << o.offer;
    }
    sent();
    // Nor may it take for itself the address it gave this side.
    receive({message(IPCP, 1, 6, hex("03 06 0A 00 00 02"))});
    EXPECT_EQ(sent(), std::vector<std::string>{"FF 03 80 21 04 06 00 0A 03 06 0A 00 00 02"});
    // A peer that rejects the address option leaves the client without one: IPCP closes,
    // and with it the link, as no other network protocol runs.
    address.m_bRejected = true;
    ipcp().m_nState = PPP_STATE_ACK_SENT;
    receive({message(IPCP, 2, ipcp().m_nIdentifier, "")});
    const std::vector<std::string> frames = sent();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].substr(0, 14), "FF 03 80 21 05");
    EXPECT_EQ(frames[1].substr(0, 14), "FF 03 C0 21 05");
    EXPECT_TRUE(std::string(channel.clientIPv4()).empty());
    EXPECT_EQ(channel.phase(), PPP_PHASE_TERMINATE);
}

TEST_F(PPPEngineTest, MalformedMessages)
{
    lcp().m_nState = PPP_STATE_REQ_SENT;
    lcp().m_nIdentifier = 1;
    struct {
        std::string message;
        const char* logged;
    } cases[] = {
        {hex("FF 03 C0 21 01 07 00 20 01 04"), "Truncated negotiation message; 32 > 6."},
        {hex("FF 03 C0 21 01"), "EXCEPTION - Malformed negotiotion msg"},  // 3 bytes from the protocol
        {hex("FF 03 C0 21 01 07 00"), "Malformed negotiotion msg.  Missing Code, ID, Length."},
        {hex("FF 03 C0"), "Buffer not big enough to determine its protocol"},
        {hex("FF 03 C0 21 01 07 00 02"), "Malformed negotiation message length, 2"},
        {message(LCP, 2, 9, ""), "Configure-Ack ID does not match previous Configure-Req, 9, 1"},
        {message(LCP, 12, 1, ""), "************** RECEIVED Unknown Code **************, 12"},
    };
    for (const auto& c : cases) {
        receive({c.message});
        EXPECT_TRUE(log.contains(c.logged)) << c.logged << "\n" << log.text();
        EXPECT_TRUE(sent().empty()) << c.logged;
        EXPECT_EQ(lcp().m_nState, PPP_STATE_REQ_SENT) << c.logged;
    }
    // Bytes past the length field are ignored.
    receive({message(LCP, 1, 7, hex("07 02")) + hex("EE EE")});
    EXPECT_TRUE(log.contains("Trimmed negotiation message; 6 < 8."));
    EXPECT_EQ(sent(), std::vector<std::string>{"FF 03 C0 21 02 07 00 06 07 02"});
}

// The engine against the scripted PPP peer over loopback TCP, in both framings.
TEST(PPPEnginePeerTest, NegotiatesWithTheScriptedPeer)
{
    const struct {
        const char* behave;
        bool ipv6cp;
    } behaviours[] = {{"ack", true}, {"nak-mru", true}, {"reject-compress", true}, {"reject-ipv6cp", true},
                      {"ack", false}};
    for (const char* framing : {"hdlc", "trelk"}) {
        for (const auto& b : behaviours) {
            SCOPED_TRACE(std::string(framing) + " " + b.behave + (b.ipv6cp ? "" : " without IPV6CP"));
            PPPPeerProcess peer({"--framing", framing, "--behave", b.behave});
            ASSERT_TRUE(peer.ok()) << peer.error();
            USocketEx socket;
            USocketChannel bottom(&socket);
            UTrelkFramePacketizerChannel packetizer(&bottom);
            UTrelkPPPEmulationChannel channel(&packetizer);
            UPropertyList settings;
            settings.setProperty("TunnelHost", "127.0.0.1");
            settings.setProperty("TunnelPort", std::to_string(peer.port()).c_str());
            settings.setProperty("FastPPPMode", std::string(framing) == "trelk" ? "2" : "0");
            packetizer.setProperties(settings);
            channel.allocateBuffers();
            channel.BuildLCPOptions();
            channel.BuildIPCPOptions();
            channel.BuildIPV6CPOptions();
            channel.setNegotiateIPV6CP(b.ipv6cp);

            ASSERT_EQ(channel.beginConnection(), 0);
            EXPECT_EQ(channel.phase(), PPP_PHASE_NETWORK);
            EXPECT_EQ(channel.record(0).m_nState, PPP_STATE_OPENED);
            EXPECT_EQ(channel.record(1).m_nState, PPP_STATE_OPENED);
            EXPECT_EQ(std::string(channel.clientIPv4()), "10.0.0.2");
            EXPECT_EQ(std::string(channel.serverIPv4()), "10.0.0.1");
            const std::string behave = b.behave;
            EXPECT_EQ(channel.localMRU(), behave == "nak-mru" ? 1400 : 1500);
            EXPECT_EQ(channel.IsOptionEnabled(0, LCP_OPTION_PFC), behave != "reject-compress");
            EXPECT_EQ(channel.IsOptionEnabled(0, LCP_OPTION_ACFC), behave != "reject-compress");
            if (!b.ipv6cp || behave == "reject-ipv6cp") {
                EXPECT_TRUE(channel.record(2).m_bDisabled);
            } else {
                EXPECT_EQ(channel.record(2).m_nState, PPP_STATE_OPENED);
            }
            if (b.ipv6cp && behave != "reject-ipv6cp") {
                EXPECT_TRUE(peer.waitUp(5000));
            }
            bottom.Close();
        }
    }
}
