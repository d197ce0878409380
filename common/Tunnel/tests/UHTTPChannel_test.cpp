/*
 * Unit tests for UHTTPChannel over a ScriptedChannel transport that records what the channel
 * writes and plays back scripted answers. They check the exact tunnel request bytes for each
 * tunnel type and profile state, how each kind of gateway answer maps to Open's result, error
 * code, error text and log line, and that values unfit for a request line or header stop Open
 * before anything is written. They also cover stopping a waiting Open from another thread and the
 * full and update forms of setProperties. The profile state is process-wide: a test sets it with
 * SetPreconfigState, and the fixture's TearDown puts it back.
 */
#include "ChannelControl.h"
#include "UHTTPChannel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "UCryptedString.h"
#include "UHashTable.h"
#include "support/CapturingErrorLog.h"
#include "support/ScriptedChannel.h"

namespace {

// The plain session, 32 hex characters. It reaches the channel only in encrypted form through
// stored(), while the expected requests contain it in plain text, so the channel must decrypt it
// before putting it into the Cookie header or the sess= query.
const char kSession[] = "0123456789abcdef0123456789abcdef";

// Produces the encrypted form that the channel expects under "SessionID". getProperties must hand
// this same form back, never the plain value.
std::string stored(const char* plain)
{
    CString out;
    UCryptedString::EncryptString(plain, out);
    return std::string(out);
}

// The channel with the IPv6 probe answered by the test.
class TestChannel : public UHTTPChannel
{
public:
    TestChannel(IUChannel* transport, bool ipv6) : UHTTPChannel(transport), m_ipv6(ipv6) {}

protected:
    // Answers the IPv6 probe from the test's flag, so the query's ipv6=yes or ipv6=no does not
    // depend on the host's network.
    bool canUseIPv6() override { return m_ipv6; }

private:
    bool m_ipv6;
};

// Puts the process-wide profile state back after each test.
class HTTPChannelTest : public ::testing::Test
{
protected:
    // Without this reset, a profile state set by one test (header cookie, fetched) would decide
    // where the session goes in the next test's request.
    void TearDown() override { UHTTPChannel::SetPreconfigState(UHTTPChannel::PreconfigUnknown); }

    // Uses the one-argument setProperties, the full form, so any key not named here takes its
    // default, as PropertyForms shows.
    static void configure(UHTTPChannel& channel, const std::map<std::string, std::string>& values)
    {
        UPropertyList properties;
        for (const auto& v : values)
            properties.setProperty(v.first.c_str(), v.second.c_str());
        channel.setProperties(properties);
    }
};

// Base myvpn settings. Under PreconfigHeaderCookie with IPv6 they yield the first RequestBytes
// request: the session goes in a Cookie header, FastPPPMode 1 gives hdlc_framing=no, and the
// keep-alive flag adds client_keepalive=yes.
const std::map<std::string, std::string> kMyVpn = {
    {"TunnelTypeInt", "2"},       {"SessionID", stored(kSession)},        {"TunnelHost", "gw.test"},
    {"TunnelPort", "443"},        {"NegotiateGZIPCompression", "Negotiate"}, {"FastPPPMode", "1"},
    {"X-VPN-client-IP", "10.0.0.7"}, {"WorkstationHostname", "ws1"},      {"TunnelKeepAliveRequests", "1"},
};

TEST_F(HTTPChannelTest, RequestBytes)
{
    const std::string agent = "User-Agent: Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.1; Trident/6.0; Trelk Corp Client)\r\n";
    // Copies base and overrides its keys. Empty strings are set too, and the second case relies on
    // them to drop IP, hostname, gzip and keep-alive from the query.
    auto with = [](std::map<std::string, std::string> base, const std::map<std::string, std::string>& more) {
        for (const auto& m : more)
            base[m.first] = m.second;
        return base;
    };
    const std::map<std::string, std::string> tunnel = {
        {"TunnelTypeInt", "0"}, {"SessionID", stored(kSession)}, {"TunnelHost", "gw.test"},
        {"RemoteHost", "10.9.8.7"}, {"RemotePort", "3389"}};
    // Each case pairs settings, profile state and probe answer with the one request the transport
    // accepts. The second case, under PreconfigFetched, moves the session into the query as sess=
    // after the Params text "a=1&b=2". Tunnel type 0 puts it in the query even under header
    // cookie.
    const struct {
        const char* name;
        std::map<std::string, std::string> properties;
        int preconfig;
        bool ipv6;
        std::string request;
    } cases[] = {
        {"myvpn, header cookie", kMyVpn, UHTTPChannel::PreconfigHeaderCookie, true,
         "GET /myvpn?ipv4=yes&ipv6=yes&IP=10.0.0.7&hostname=ws1&gzip=yes&hdlc_framing=no&client_keepalive=yes HTTP/1.0\r\n"
         "Cookie: MRHSession=" + std::string(kSession) + "\r\n" + agent + "Host: gw.test\r\n\r\n"},
        {"myvpn, query, no ipv6", with(kMyVpn, {{"FastPPPMode", "0"}, {"NegotiateGZIPCompression", ""},
                                                {"X-VPN-client-IP", ""}, {"WorkstationHostname", ""},
                                                {"TunnelKeepAliveRequests", "0"}, {"Params", "a=1&b=2"}}),
         UHTTPChannel::PreconfigFetched, false,
         "GET /myvpn?ipv4=yes&ipv6=no&hdlc_framing=yes&a=1&b=2&sess=" + std::string(kSession) + " HTTP/1.0\r\n" +
             agent + "Host: gw.test\r\n\r\n"},
        {"tunnel always in the query", tunnel, UHTTPChannel::PreconfigHeaderCookie, true,
         "GET /tunnel?ipv4=yes&ipv6=yes&host=10.9.8.7&port=3389&apptype=geekster&sess=" + std::string(kSession) +
             " HTTP/1.0\r\n" + agent + "Host: gw.test\r\n\r\n"},
        {"isession", with(tunnel, {{"TunnelTypeInt", "1"}, {"iSessionTunnelType", "0"}, {"UserAgent", "Agent/2"}}),
         UHTTPChannel::PreconfigHeaderCookie, true,
         "GET /isession?ipv4=yes&ipv6=yes HTTP/1.0\r\nCookie: MRHSession=" + std::string(kSession) +
             "\r\nUser-Agent: Agent/2\r\nHost: gw.test\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UHTTPChannel::SetPreconfigState(c.preconfig);
        ScriptedChannel transport;
        transport.expectWrites({{c.request}});
        // The body bytes "frames" follow the header end in the same scripted read. Open must take
        // only the header and leave those bytes for the layer above.
        transport.script({{"HTTP/1.0 200 OK\r\nX-VPN-client-IP: 10.0.0.9\r\ngzip: yes\r\n\r\nframes", 0, 1}});
        TestChannel channel(&transport, c.ipv6);
        configure(channel, c.properties);
        ASSERT_EQ(0, channel.Open());
        EXPECT_TRUE(channel.isOpened());
        // Transparent afterwards: the bytes after the header are still there for the layer above.
        char rest[16];
        // Six bytes come back: exactly what followed the blank line, read through the
        // now-transparent channel.
        EXPECT_EQ(6, channel.Read(rest, sizeof rest));
        EXPECT_EQ("frames", std::string(rest, 6));
        transport.verifyDone();
        UPropertyList out;
        channel.getProperties(out);
        EXPECT_STREQ("10.0.0.9", out.getValue("X-VPN-client-IP", ""));
        EXPECT_STREQ(stored(kSession).c_str(), out.getValue("SessionID", "")) << "only the stored form";
        EXPECT_EQ(0, channel.Open()) << "open already: nothing sent";
    }
}

// Each row is one scripted answer. A 504 becomes kInvalidSession as both result and error code.
// Other non-200 statuses give -1 with the status as the error code and the page body, if any, as
// the error text. Three stray bytes before "HTTP/" are logged as reordered data and the Open
// succeeds. 2000 bytes without a header end, or a header line past 2100 bytes, count as too long.
TEST_F(HTTPChannelTest, AnswersAndFailures)
{
    CapturingErrorLog log;
    UHTTPChannel::SetPreconfigState(UHTTPChannel::PreconfigFetched);
    const struct {
        const char* name;
        std::string answer;
        int result;
        int lastError;
        std::string lastErrorText;
        const char* logged;
    } cases[] = {
        {"504", "HTTP/1.0 504 Gateway Timeout\r\n\r\n", UHTTPChannel::kInvalidSession, UHTTPChannel::kInvalidSession,
         "HTTP status 504", "wrong response HTTP code, 504"},
        {"403 with page", "HTTP/1.0 403 Forbidden\r\n\r\n<html>denied</html>", -1, 403, "<html>denied</html>",
         "wrong response HTTP code, 403"},
        {"a status that is no errno", "HTTP/1.0 100 Continue\r\n\r\n", -1, 100, "HTTP status 100",
         "wrong response HTTP code, 100"},
        {"stray bytes", "xyzHTTP/1.0 200 OK\r\n\r\n", 0, 0, "", "Packet(s) with 3 bytes arrived reordered"},
        {"no HTTP", "SSH-2.0-server\r\n\r\nmore", -1, UHTTPChannel::kAnswerNotHTTP,
         "the gateway's answer to the tunnel request is not HTTP", "Could not find valid HTTP response"},
        {"no header end", std::string(2000, 'a'), -1, UHTTPChannel::kAnswerTooLong,
         "the gateway's answer header to the tunnel request is too long", "Could not find valid HTTP response"},
        {"header too long", "HTTP/1.0 200 OK\r\nX: " + std::string(2100, 'b'), -1, UHTTPChannel::kAnswerTooLong,
         "the gateway's answer header to the tunnel request is too long", "Could not find valid HTTP response"},
        {"unparsable header", std::string("HTTP\0/1.0 200 OK\r\n\r\n", 20), -1, UHTTPChannel::kAnswerUnparsable,
         "the gateway's answer header to the tunnel request does not parse", "Could not parse HTTP header"},
        {"closed early", "HTTP/1.0 200", -1, UHTTPChannel::kAnswerClosed,
         "the gateway's answer to the tunnel request ended early", "m_iTransport->Read() error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        ScriptedChannel transport;
        transport.script({{c.answer, 0, 0}});
        TestChannel channel(&transport, true);
        configure(channel, kMyVpn);
        EXPECT_EQ(c.result, channel.Open());
        EXPECT_EQ(c.result == 0, channel.isOpened());
        if (c.result != 0) {
            // Every failing row must close the transport exactly once, whether the failure came
            // from the status, the parse or an early end.
            EXPECT_EQ(1, transport.closes) << "a failed Open closes the transport";
            EXPECT_EQ(c.lastError, channel.getLastErrorCode());
        }
        if (!c.lastErrorText.empty()) {
            EXPECT_STREQ(c.lastErrorText.c_str(), channel.getLastErrorText());
        }
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }

    // Tunnel type 4: refused after the transport opened.
    ScriptedChannel transport;
    TestChannel channel(&transport, true);
    configure(channel, {{"TunnelTypeInt", "4"}, {"SessionID", stored(kSession)}, {"RemoteHost", "h"},
                        {"RemotePort", "1"}});
    EXPECT_EQ(-1, channel.Open());
    // The transport was opened once, yet not one byte of request was written for the unknown
    // tunnel type.
    EXPECT_EQ(1, transport.opens);
    EXPECT_EQ("", transport.written());
    EXPECT_TRUE(log.contains("invalid tunnel type, 4"));

    // An empty session without a handler: 0xC0000520 and nothing sent (not even opened).
    ScriptedChannel quiet;
    TestChannel noSession(&quiet, true);
    // With no event handler, an empty session cannot be filled in, so Open fails with
    // kInvalidSession before opening the transport.
    noSession.setEventHandler(nullptr);
    configure(noSession, {{"TunnelTypeInt", "2"}});
    EXPECT_EQ(UHTTPChannel::kInvalidSession, noSession.Open());
    EXPECT_EQ(UHTTPChannel::kInvalidSession, noSession.getLastErrorCode());
    EXPECT_EQ(0, quiet.opens);
    EXPECT_EQ("", quiet.written());

    // Reuses the quiet transport. Tunnel type 0 without SessionID fails with plain -1 rather than
    // kInvalidSession, and the log names the missing session.
    TestChannel unnamed(&quiet, true);
    configure(unnamed, {{"TunnelTypeInt", "0"}, {"RemoteHost", "h"}, {"RemotePort", "1"}});
    EXPECT_EQ(-1, unnamed.Open());
    EXPECT_TRUE(log.contains("SessionID is not specified"));
}

TEST_F(HTTPChannelTest, RefusesValuesUnfitForTheRequest)
{
    CapturingErrorLog log;
    UHTTPChannel::SetPreconfigState(UHTTPChannel::PreconfigFetched);
    // Each case breaks kMyVpn in one value: a CR/LF pair, a space, a newline or a tab inside a
    // request-line or header value, a session whose plain form holds CR/LF, or a port above 65535.
    const std::map<std::string, std::string> cases[] = {
        {{"WorkstationHostname", "ws1\r\nX-Injected: 1"}},
        {{"Params", "a=1 HTTP/1.1"}},
        {{"TunnelHost", "gw.test\n"}},
        {{"X-VPN-client-IP", "10.0.0.1\t"}},
        {{"UserAgent", "Agent\r\nX: y"}},
        {{"SessionID", stored("abc\r\ndef")}},
        {{"TunnelPort", "70000"}},
        {{"RemotePort", "65536"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.begin()->first);
        ScriptedChannel transport;
        TestChannel channel(&transport, true);
        std::map<std::string, std::string> values = kMyVpn;
        for (const auto& v : c)
            values[v.first] = v.second;
        configure(channel, values);
        EXPECT_EQ(-1, channel.Open());
        EXPECT_EQ("", transport.written()) << "nothing reaches the gateway";
    }
    // The log may say a value was refused, but it must not echo the injected header text or the
    // plain session.
    EXPECT_FALSE(log.contains("X-Injected")) << "the refused value is not logged";
    EXPECT_FALSE(log.contains(kSession));
}

// The answer names only X-VPN-server-IP. The client address keeps its configured value, and gzip
// reads Disabled because the answer has no gzip header.
TEST_F(HTTPChannelTest, KeepsAddressesUntilAnAnswerNamesThem)
{
    UHTTPChannel::SetPreconfigState(UHTTPChannel::PreconfigFetched);
    ScriptedChannel transport;
    transport.script({{"HTTP/1.0 200 OK\r\nX-VPN-server-IP: 10.0.0.1\r\n\r\n"}});
    TestChannel channel(&transport, true);
    configure(channel, kMyVpn);
    ASSERT_EQ(0, channel.Open());
    UPropertyList out;
    channel.getProperties(out);
    EXPECT_STREQ("10.0.0.7", out.getValue("X-VPN-client-IP", "")) << "no header: the value set before stays";
    EXPECT_STREQ("10.0.0.1", out.getValue("X-VPN-server-IP", ""));
    EXPECT_STREQ("Disabled", out.getValue("NegotiateGZIPCompression", "")) << "no gzip header in the answer";
    // Close on an opened channel returns 0 and clears isOpened.
    EXPECT_EQ(0, channel.Close());
    EXPECT_FALSE(channel.isOpened());
}

// A Close, or the tunnel's stop code, from another thread ends an Open that waits for the
// gateway. Named so that make tsan runs it.
TEST_F(HTTPChannelTest, StopFromAnotherThreadEndsAWaitingOpen)
{
    UHTTPChannel::SetPreconfigState(UHTTPChannel::PreconfigFetched);
    for (const bool byClose : {true, false}) {
        ScriptedChannel silent;
        // The answer is scripted to arrive 60000 ms after the request, so only the stop can end
        // the Open in time.
        silent.script({{"HTTP/1.0 200 OK\r\n\r\n", 60000, 1}});
        TestChannel waiting(&silent, true);
        configure(waiting, kMyVpn);
        int result = 0;
        std::thread opener([&] { result = waiting.Open(); });
        // Open clears an earlier stop before it writes its request: from then on a stop must
        // end its wait for the answer, which is due only 60 s later.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits until the request is written. A stop sent earlier could be cleared by Open itself
        // and would test nothing.
        while (silent.written().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_FALSE(silent.written().empty()) << "the request never went out";
        const auto stop = std::chrono::steady_clock::now();
        if (byClose)
            EXPECT_EQ(0, waiting.Close());
        else
            waiting.IOControl(CHANNEL_IOCTL_STOP, 0, 0);
        opener.join();
        // Ten seconds is far below the 60 s answer delay, so passing shows that the stop, not the
        // answer, ended the wait.
        EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(10)) << byClose;
        EXPECT_EQ(-1, result) << byClose;
        EXPECT_FALSE(waiting.isOpened()) << byClose;
        // The thread that was waiting closes the transport itself, for both Close and the stop
        // code.
        EXPECT_GE(silent.closes, 1) << "the waiting thread closed the transport";
    }
}

// The steps run in order on one channel, so each expectation depends on the steps before it. The
// full form reports "Negotiate" as "Enabled". The update form ignores a non-numeric TunnelTypeInt
// and an empty Params and keeps 2 and p=1. A full form naming only gzip resets the unnamed keys,
// and gzip "Enabled" in the full form reads back as "Disabled".
TEST_F(HTTPChannelTest, PropertyForms)
{
    ScriptedChannel transport;
    UHTTPChannel channel(&transport);
    const struct {
        const char* name;
        bool full;
        std::map<std::string, std::string> in;
        std::map<std::string, std::string> out;
    } steps[] = {
        {"full", true,
         {{"NegotiateGZIPCompression", "Negotiate"}, {"TunnelTypeInt", "2"}, {"Params", "p=1"},
          {"TunnelKeepAliveRequests", "1"}, {"X-VPN-client-IP", "10.1.1.1"}},
         {{"NegotiateGZIPCompression", "Enabled"}, {"TunnelTypeInt", "2"}, {"Params", "p=1"},
          {"TunnelKeepAliveRequests", "1"}, {"X-VPN-client-IP", "10.1.1.1"}}},
        {"update leaves what it does not name", false,
         {{"NegotiateGZIPCompression", "Enabled"}, {"TunnelTypeInt", "x"}, {"Params", ""}},
         {{"NegotiateGZIPCompression", "Enabled"}, {"TunnelTypeInt", "2"}, {"Params", "p=1"},
          {"X-VPN-client-IP", "10.1.1.1"}}},
        {"update changes what it names", false,
         {{"NegotiateGZIPCompression", "Disabled"}, {"TunnelTypeInt", "0"}, {"X-VPN-client-IP", "10.2.2.2"}},
         {{"NegotiateGZIPCompression", "Disabled"}, {"TunnelTypeInt", "0"}, {"X-VPN-client-IP", "10.2.2.2"}}},
        {"full with Enabled clears gzip", true,
         {{"NegotiateGZIPCompression", "Enabled"}},
         {{"NegotiateGZIPCompression", "Disabled"}, {"TunnelTypeInt", "0"}, {"Params", ""},
          {"TunnelKeepAliveRequests", "0"}}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        UPropertyList in;
        for (const auto& v : s.in)
            in.setProperty(v.first.c_str(), v.second.c_str());
        EXPECT_EQ(0, channel.setProperties(in, s.full));
        if (!s.full) {
            // In both update steps the flag is 1, the value set by the first step, and it is
            // written into the caller's own list.
            EXPECT_STREQ("1", in.getValue("TunnelKeepAliveRequests", "?"))
                << "the update form adds the keep-alive flag to the list it passes on";
        }
        UPropertyList out;
        channel.getProperties(out);
        for (const auto& v : s.out) {
            EXPECT_STREQ(v.second.c_str(), out.getValue(v.first.c_str(), "?")) << v.first;
        }
    }
    EXPECT_EQ(CHANNEL_TYPE_HTTP, channel.getType());
}

}  // namespace
