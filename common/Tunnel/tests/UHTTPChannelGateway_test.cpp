// The tunnel-opening channel on a socket + TLS chain against the gateway simulator's tunnel
// pages over HTTPS with the test CA: the recorded request bytes, the answers, and the tunnel
// itself (echo, a forward to a loopback port, the scripted PPP peer).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <unistd.h>
#include <vector>
#include <string>
#include <thread>

#include "ChannelControl.h"
#include "UChannelChain.h"
#include "UCryptedString.h"
#include "UHTTPChannel.h"
#include "UHashTable.h"
#include "UTunnelLayers.h"
#include "support/CapturingErrorLog.h"
#include "support/GatewaySimulator.h"
#include "support/ScratchFolder.h"
#include "support/TestCA.h"
#include "support/UnansweredPort.h"

namespace {

const char kSession[] = "feedface0123456789abcdef01234567";
const std::string kAgent =
    "User-Agent: Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.1; Trident/6.0; Trelk Corp Client)\r\n";

class TunnelGatewayTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_ca = new TestCA;
        setenv("SSL_CERT_FILE", s_ca->caFile().c_str(), 1);
        SInstallTunnelLayers();
        // As in every host of the channels: a write to a connection that a stop shut down
        // fails instead of ending the process.
        signal(SIGPIPE, SIG_IGN);
    }
    static void TearDownTestSuite()
    {
        unsetenv("SSL_CERT_FILE");
        delete s_ca;
        s_ca = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_ca->ok()) << s_ca->error(); }
    void TearDown() override { UHTTPChannel::SetPreconfigState(UHTTPChannel::PreconfigUnknown); }

    // The simulator with one JSON script (pages to answers).
    std::unique_ptr<GatewaySimulator> gateway(const std::string& json, TestCA::Kind leaf = TestCA::Valid)
    {
        const std::string path = m_scripts.write("script-" + std::to_string(++m_started) + ".json", json);
        EXPECT_FALSE(path.empty()) << m_scripts.error();
        auto simulator =
            std::make_unique<GatewaySimulator>(std::vector<std::string>{}, &s_ca->leaf(leaf),
                                               std::vector<std::string>{"--script", path});
        EXPECT_TRUE(simulator->ok()) << simulator->error();
        return simulator;
    }

    // A socket + TLS + tunnel-opening chain to the simulator's HTTPS port.
    static void build(UChannelChain& chain, int port, std::map<std::string, std::string> extra)
    {
        CString stored;
        UCryptedString::EncryptString(kSession, stored);
        UPropertyList settings;
        settings.setProperty("TunnelHost", "127.0.0.1");
        settings.setProperty("TunnelPort", std::to_string(port).c_str());
        settings.setProperty("SessionID", stored);
        for (const auto& e : extra)
            settings.setProperty(e.first.c_str(), e.second.c_str());
        chain.createChain(U_ENABLE_SOCKET_CHANNEL | U_ENABLE_SSL_CHANNEL | U_ENABLE_HTTP_CHANNEL, settings);
    }

    // Writes `bytes` through the open tunnel and reads until `count` bytes came back.
    static std::string roundTrip(IUChannel& tunnel, const std::string& bytes, size_t count)
    {
        if (!bytes.empty()) {
            EXPECT_EQ(static_cast<int>(bytes.size()), tunnel.Write(bytes.data(), 0, static_cast<int>(bytes.size())));
        }
        std::string got;
        char buffer[4096];
        for (int i = 0; i < 100 && got.size() < count; ++i) {
            if (tunnel.isAvailable(100) <= 0)
                continue;
            int n = tunnel.Read(buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

    static TestCA* s_ca;
    ScratchFolder m_scripts{"tunnel-script"};
    int m_started = 0;
};

TestCA* TunnelGatewayTest::s_ca = nullptr;

TEST_F(TunnelGatewayTest, MyVpnInHeaderCookieModeEchoes)
{
    auto simulator = gateway(R"({
        "/pre/config.php": [{"body": "<PROFILE><HEADER_COOKIE>yes</HEADER_COOKIE></PROFILE>"}],
        "/myvpn": [{"tunnel": "echo", "headers": [["X-VPN-client-IP", "10.0.0.2"], ["X-VPN-server-IP", "10.0.0.1"]]}]
    })");
    UChannelChain chain;
    build(chain, simulator->httpsPort(),
          {{"TunnelTypeInt", "2"}, {"TunnelKeepAliveRequests", "1"}, {"NegotiateGZIPCompression", "Negotiate"},
           {"FastPPPMode", "1"}, {"X-VPN-client-IP", "10.0.0.9"}, {"WorkstationHostname", "ws1"}});
    IUChannel* tunnel = chain.getTopChannel();
    ASSERT_EQ(CHANNEL_TYPE_HTTP, tunnel->getType());
    ASSERT_EQ(0, tunnel->Open()) << (const char*)chain.getLastErrorText();
    EXPECT_EQ(UHTTPChannel::PreconfigHeaderCookie, UHTTPChannel::GetPreconfigState());
    EXPECT_EQ("ping", roundTrip(*tunnel, "ping", 4));

    const std::vector<std::string> requests = simulator->requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(0u, requests[0].find("GET /pre/config.php?version=2.0 HTTP/1.0\r\n"));
    EXPECT_EQ(std::string::npos, requests[0].find("MRHSession")) << "the profile is fetched without the session";
    const std::string ipv6 = requests[1].find("ipv6=yes") != std::string::npos ? "yes" : "no";
    EXPECT_EQ("GET /myvpn?ipv4=yes&ipv6=" + ipv6 +
                  "&IP=10.0.0.9&hostname=ws1&gzip=yes&hdlc_framing=no&client_keepalive=yes HTTP/1.0\r\n"
                  "Cookie: MRHSession=" + kSession + "\r\n" + kAgent + "Host: 127.0.0.1\r\n\r\n",
              requests[1]);
    UPropertyList out;
    tunnel->getProperties(out);
    EXPECT_STREQ("10.0.0.2", out.getValue("X-VPN-client-IP", ""));
    EXPECT_STREQ("10.0.0.1", out.getValue("X-VPN-server-IP", ""));
    EXPECT_STREQ("Disabled", out.getValue("NegotiateGZIPCompression", ""));
}

TEST_F(TunnelGatewayTest, TunnelPagesAndAnswers)
{
    UHTTPChannel::SetPreconfigState(UHTTPChannel::PreconfigFetched);
    CapturingErrorLog log;
    // The forward target: the simulator's own plain listener.
    auto simulator = gateway(R"({
        "/tunnel": [{"tunnel": "forward"}],
        "/isession": [{"tunnel": "ppp"}],
        "/myvpn": [{"tunnel": "echo", "stray": "xyz"},
                   {"status": 403, "tunnel": "echo", "body": "<html>denied</html>"},
                   {"status": 504, "tunnel": "echo"},
                   {"tunnel": "echo", "drop_after": 3}],
        "/x": [{"status": 200, "body": "forwarded"}]
    })");
    const std::string port = std::to_string(simulator->httpPort());

    {
        UChannelChain chain;
        build(chain, simulator->httpsPort(),
              {{"TunnelTypeInt", "0"}, {"RemoteHost", "127.0.0.1"}, {"RemotePort", port}});
        ASSERT_EQ(0, chain.getTopChannel()->Open());
        std::string answer = roundTrip(*chain.getTopChannel(), "GET /x HTTP/1.0\r\n\r\n", 1000);
        EXPECT_EQ(0u, answer.find("HTTP/1.0 200 OK")) << answer;
    }
    {
        UChannelChain chain;
        build(chain, simulator->httpsPort(), {{"TunnelTypeInt", "1"}, {"iSessionTunnelType", "1"},
                                              {"RemoteHost", "unused"}, {"RemotePort", "1"}});
        ASSERT_EQ(0, chain.getTopChannel()->Open());
        // The PPP peer speaks first: an LCP Configure-Request in HDLC framing.
        std::string frame = roundTrip(*chain.getTopChannel(), "", 1);
        ASSERT_FALSE(frame.empty());
        EXPECT_EQ('\x7e', frame[0]);
    }
    const struct {
        const char* name;
        int result;
        int lastError;
        const char* lastErrorText;
    } myvpn[] = {
        {"stray bytes", 0, 0, nullptr},
        {"403", -1, 403, "<html>denied</html>"},
        {"504", UHTTPChannel::kInvalidSession, UHTTPChannel::kInvalidSession, nullptr},
        {"dropped", 0, 0, nullptr},
    };
    for (const auto& c : myvpn) {
        SCOPED_TRACE(c.name);
        UChannelChain chain;
        build(chain, simulator->httpsPort(), {{"TunnelTypeInt", "2"}});
        EXPECT_EQ(c.result, chain.getTopChannel()->Open());
        EXPECT_EQ(c.lastError, chain.getLastErrorCode());
        if (c.lastErrorText) {
            EXPECT_STREQ(c.lastErrorText, chain.getLastErrorText());
        }
        if (std::string(c.name) == "dropped") {
            EXPECT_EQ("abc", roundTrip(*chain.getTopChannel(), "abcdef", 6)) << "the gateway drops the tunnel";
        }
    }
    EXPECT_TRUE(log.contains("Packet(s) with 3 bytes arrived reordered"));

    // In arrival order: the tunnel request, the request it forwarded, the iSession request.
    const std::vector<std::string> requests = simulator->requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(0u, requests[0].find("GET /tunnel?ipv4=yes&ipv6=")) << requests[0];
    EXPECT_NE(std::string::npos, requests[0].find("&host=127.0.0.1&port=" + port + "&apptype=geekster&sess=" + kSession +
                                                  " HTTP/1.0\r\n"));
    EXPECT_EQ("GET /x HTTP/1.0\r\n\r\n", requests[1]);
    EXPECT_EQ(0u, requests[2].find("GET /isession?ipv4=yes&ipv6=")) << requests[2];
}

TEST_F(TunnelGatewayTest, PPPPeerSpeaksTheFramingTheRequestAskedFor)
{
    UHTTPChannel::SetPreconfigState(UHTTPChannel::PreconfigFetched);
    auto simulator = gateway(R"({"/myvpn": [{"tunnel": "ppp"}]})");
    for (const char* fast : {"1", "0"}) {
        SCOPED_TRACE(fast);
        UChannelChain chain;
        build(chain, simulator->httpsPort(), {{"TunnelTypeInt", "2"}, {"FastPPPMode", fast}});
        ASSERT_EQ(0, chain.getTopChannel()->Open());
        // The peer's LCP Configure-Request: a Trelk frame (A7 00, length, FF 03 C0 21) or an HDLC
        // frame (7E FF 7D 23 C0 21).
        const std::string frame = roundTrip(*chain.getTopChannel(), "", 8);
        ASSERT_GE(frame.size(), 8u);
        if (std::string(fast) == "1")
            EXPECT_EQ(std::string("\xa7\x00", 2), frame.substr(0, 2));
        else
            EXPECT_EQ(std::string("\x7e\xff\x7d\x23\xc0\x21", 6), frame.substr(0, 6));
    }
}

TEST_F(TunnelGatewayTest, RefusedCertificateFailsOpen)
{
    UHTTPChannel::SetPreconfigState(UHTTPChannel::PreconfigFetched);
    auto simulator = gateway(R"({"/myvpn": [{"tunnel": "echo"}]})", TestCA::SelfSigned);
    UChannelChain chain;
    build(chain, simulator->httpsPort(), {{"TunnelTypeInt", "2"}});
    EXPECT_EQ(-1, chain.getTopChannel()->Open());
    EXPECT_TRUE(simulator->requests().empty()) << "nothing reaches a gateway whose certificate is refused";
}

TEST_F(TunnelGatewayTest, AStopFromAnotherThreadEndsAStalledProfileFetch)
{
    // The profile request goes out on a chain of its own, and the gateway never answers it:
    // the tunnel's stop must reach that chain too. Named so that make tsan runs it.
    auto simulator = gateway(R"({"/pre/config.php": [{"stall": true}], "/myvpn": [{"tunnel": "echo"}]})");
    UChannelChain chain;
    build(chain, simulator->httpsPort(), {{"TunnelTypeInt", "2"}});
    IUChannel* top = chain.getTopChannel();
    int result = 0;
    std::thread opener([&] { result = top->Open(); });
    const auto asked = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (simulator->requests().empty() && std::chrono::steady_clock::now() < asked)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // EXPECT, not ASSERT: the stop below is what lets the opener be joined.
    EXPECT_EQ(1u, simulator->requests().size()) << "the profile request never came";
    const auto stop = std::chrono::steady_clock::now();
    top->IOControl(CHANNEL_IOCTL_STOP, 0, 0);
    opener.join();
    // The request deadline would end it only after 60 s.
    EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(20));
    EXPECT_EQ(-1, result);
    EXPECT_EQ(1u, simulator->requests().size()) << "no tunnel request after the stop";
}

TEST_F(TunnelGatewayTest, AStopThatEndsTheProfileFetchAlsoKeepsTheTunnelConnectFromStarting)
{
    // The profile comes from the gateway, the tunnel connection would go to a port that never
    // answers: after the one stop, Open must not start that connect (30 s) at all.
    auto simulator = gateway(R"({"/pre/config.php": [{"stall": true}]})");
    UnansweredPort unanswered;
    ASSERT_TRUE(unanswered.ok());
    UChannelChain chain;
    build(chain, unanswered.port(), {{"TunnelTypeInt", "2"}, {"VsPort", std::to_string(simulator->httpsPort())}});
    IUChannel* top = chain.getTopChannel();
    std::future<int> result = std::async(std::launch::async, [&] { return top->Open(); });
    const auto asked = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (simulator->requests().empty() && std::chrono::steady_clock::now() < asked)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(1u, simulator->requests().size()) << "the profile request never came";
    top->IOControl(CHANNEL_IOCTL_STOP, 0, 0);
    // The connect would end only at its 30 s time-out.
    ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(-1, result.get());
}

}  // namespace
