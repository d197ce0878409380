// The gateway client's tunnel-handler queries, connectivity profile and keep-alive against
// the scripted gateway simulator on loopback.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "EventHandlerImplBase.h"
#include "UException.h"
#include "UHashTable.h"
#include "USwellgate.h"
#include "USwellgateLogon.h"
#include "USwellgateTunnelHandler.h"
#include "str_helper.h"
#include "support/GatewayPages.h"
#include "support/GatewaySimulator.h"
#include "support/GatewayTlsTest.h"
#include "support/TestCA.h"
#include "support/CapturingErrorLog.h"

namespace {

// Runs the gateway client's tunnel-handler queries, its profile fetch and its keep-alive ping
// against a GatewaySimulator on loopback. The simulator serves scripted answers for each path and
// records every request head it gets. The table test wraps each query in a closure that seeds the
// outputs and reports what the call left, so one loop checks the return code, the outputs, the log
// text and the request sent. Each path's answers are served in the order listed, so the case order
// must follow the order given to pages.start.
const char kSession[] = "0123456789abcdef0123456789abcdef";
const std::string kHandler = "/vdesk/portfw/tunnel_request_handler.php3?cmd=";

// Converts through the CString's const char* conversion, so EXPECT_EQ compares text instead of
// pointers.
std::string str(const CString& text)
{
    return std::string(static_cast<const char*>(text));
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

// The cases expect plain names, dotted IPv4 and colon-separated IPv6 to pass. They expect empty
// text, spaces, '&', percent escapes, underscores, slashes, a host:port pair, non-ASCII and null
// to be rejected.
TEST(SwellgateTunnelHandlerText, HostNamesAndAddresses)
{
    for (const char* good : {"gw.example.com", "a-1", "10.0.0.1", "::1", "fe80::1:2", "HOST"})
        EXPECT_TRUE(SIsTunnelHandlerHost(good)) << good;
    for (const char* bad : {"", "a b", "x&cmd=y", "h%41", "a_b", "x/y", "1.2.3.4:80", "ü"})
        EXPECT_FALSE(SIsTunnelHandlerHost(bad)) << bad;
    EXPECT_FALSE(SIsTunnelHandlerHost(nullptr));
}

TEST(SwellgateTunnelHandler, AnswersAsOneTable)
{
    // Named bodies that the scripts below refer to by "#name". The "code7" body carries a trailing
    // line that would read as a separate log record if the log quoted answers verbatim.
    const GatewayPages pages({
        {"nocode", {"<result><ip>1.2.3.4</ip></result>", {}}},
        {"badcode", {"<result><code>x</code></result>", {}}},
        {"code7", {"<result><code>7</code><dns_scope>d</dns_scope><lan_scope>l</lan_scope></result>\n0,,,, forged\n", {}}},
        {"ip", {"<result><code>0</code><ip> \n 10.0.0.9\r\n </ip></result>", {}}},
        {"emptyip", {"<result><code>0</code><ip>  </ip></result>", {}}},
        {"scopes", {"<result><code> 0 </code><dns_scope> a.example, b.example </dns_scope>"
                    "<lan_scope>10.0.0.0/8</lan_scope></result>",
                    {}}},
        {"novalues", {"<result><code>0</code></result>", {}}},
        {"settings", {"<result><code>0</code><show_remote_address>1</show_remote_address>"
                      "<compression></compression></result>",
                      {}}},
    });
    // Each path gets a comma list of status#page answers. For example, the third gethostbyname
    // request receives the "emptyip" body, and the third getsettings request gets a bare 404.
    GatewaySimulator gateway = pages.start({kHandler + "gethostbyname=200#nocode,200#ip,200#emptyip,200#code7",
                                            kHandler + "getdyntunnelsplitscope=200#code7,200#scopes",
                                            kHandler + "getdyntunnelaccscope=200#code7,200#novalues",
                                            kHandler + "getsettings=200#badcode,200#settings,404",
                                            kHandler + "checkforaccess=200#code7,200#novalues"});
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    const uint32_t port = static_cast<uint32_t>(gateway.httpPort());
    const uint32_t flags = SWELLGATE_FLAG_PLAIN_HTTP;

    // Both fields start as "keep", so a case can tell an output left untouched from one the call
    // overwrote.
    struct Outputs {
        std::string first = "keep";
        std::string second = "keep";
    };
    struct Case {
        const char* name;
        std::function<int(Outputs&)> run;
        int result;
        Outputs after;
        const char* logged;  // "" for nothing in particular
        const char* target;  // the request sent, "" for none
    };
    // Seeds the address with out.first, so an expected "keep" proves the call did not write the
    // address.
    auto hostByName = [&](const char* name) {
        return [=](Outputs& out) {
            CString address(out.first.c_str());
            const int rc = SGetSwellgateHostByName("127.0.0.1", port, name, kSession, address, flags);
            out.first = str(address);
            return rc;
        };
    };
    // One builder serves both scope queries. The cases show that both outputs come back empty on
    // code 7, while the host-name query leaves its address as "keep".
    auto scopes = [&](bool access) {
        return [=](Outputs& out) {
            CString dns(out.first.c_str()), lan(out.second.c_str());
            const int rc = access ? SGetSwellgateDynTunnellsAccessScope("127.0.0.1", port, kSession, dns, lan, flags)
                                  : SGetSwellgateDynTunnellsSplitScope("127.0.0.1", port, kSession, dns, lan, flags);
            out.first = str(dns);
            out.second = str(lan);
            return rc;
        };
    };
    // Presets "compression" to "before" to see whether an answer overwrites it. A missing
    // "show_remote_address" reads back as "none".
    auto settings = [&](Outputs& out) {
        UPropertyList list;
        list.setProperty("compression", "before");
        const int rc = SGetSwellgateDynTunnellsSettings("127.0.0.1", port, kSession, list, flags);
        out.first = str(list.getValue("show_remote_address", "none"));
        out.second = str(list.getValue("compression", "none"));
        return rc;
    };
    // Only the return code is checked, so the outputs stay at their defaults.
    auto access = [&](const char* address, int accessPort) {
        return [=](Outputs&) {
            return SSwellgateCheckTunnelAccess("127.0.0.1", port, kSession, address, accessPort, flags);
        };
    };
    const Case cases[] = {
        {"host name, code missing", hostByName("gw1"), -1, {"keep", "keep"}, "server reported error = ",
         "gethostbyname&param=gw1"},
        {"host name, address trimmed", hostByName("gw1"), 0, {"10.0.0.9", "keep"}, "", "gethostbyname&param=gw1"},
        {"host name, empty address", hostByName("gw1"), -1, {"", "keep"}, "IP is empty", "gethostbyname&param=gw1"},
        {"host name, code 7", hostByName("gw1"), 7, {"keep", "keep"}, "server reported error = ",
         "gethostbyname&param=gw1"},
        {"host name refused", hostByName("gw1&cmd=x"), -1, {"keep", "keep"}, "refused", ""},
        {"split scope, code 7", scopes(false), 7, {"", ""}, "server reported error = ", "getdyntunnelsplitscope"},
        {"split scope as written", scopes(false), 0, {" a.example, b.example ", "10.0.0.0/8"}, "",
         "getdyntunnelsplitscope"},
        {"access scope, code 7", scopes(true), 7, {"", ""}, " SERVER reported a error", "getdyntunnelaccscope"},
        {"access scope without values", scopes(true), 0, {"", ""}, "", "getdyntunnelaccscope"},
        {"settings, code not a number", settings, -1, {"none", "before"}, "Swellgate reported error", "getsettings"},
        {"settings", settings, 0, {"1", ""}, "", "getsettings"},
        {"settings, HTTP status", settings, 404, {"none", "before"}, "GetSwellgateDynTunnellsSettings - EXCEPTION",
         "getsettings"},
        {"access, code 7", access("10.1.2.3", 443), 7, {}, "Swellgate reported error", "checkforaccess&ip=10.1.2.3&port=443"},
        {"access granted", access("gw.example", 65535), 0, {}, "", "checkforaccess&ip=gw.example&port=65535"},
        {"access, port above the range", access("10.1.2.3", 70000), -1, {}, "", ""},
        {"access, negative port", access("10.1.2.3", -1), -1, {}, "", ""},
        {"access, address refused", access("10.1.2.3 HTTP/1.0", 80), -1, {}, "", ""},
    };
    for (const Case& c : cases) {
        // The request count taken before the call tells whether this case sent exactly one
        // request.
        const size_t before = gateway.requests().size();
        // Built inside the loop, so each case gets a fresh capture.
        CapturingErrorLog log;
        Outputs out;
        EXPECT_EQ(c.run(out), c.result) << c.name;
        EXPECT_EQ(out.first, c.after.first) << c.name;
        EXPECT_EQ(out.second, c.after.second) << c.name;
        // An empty expected text means only the general log checks apply to this case.
        if (*c.logged) {
            EXPECT_TRUE(Contains(log.text(), c.logged)) << c.name << ": " << log.text();
        }
        // Answers are quoted with their line breaks escaped.
        EXPECT_FALSE(Contains(log.text(), "\n0,,,, forged")) << c.name;
        const std::vector<std::string> heads = gateway.requests();
        // No target means the call must be refused before it reaches the network, so the count
        // must stay unchanged.
        if (!*c.target) {
            EXPECT_EQ(heads.size(), before) << c.name;
            continue;
        }
        ASSERT_EQ(heads.size(), before + 1) << c.name;
        // rfind at position 0 tests for a prefix, so the request line must be exactly the handler
        // command plus target, sent over HTTP/1.0.
        EXPECT_EQ(heads.back().rfind("GET " + kHandler + c.target + " HTTP/1.0\r\n", 0), 0u) << c.name;
        EXPECT_TRUE(Contains(heads.back(), std::string("Cookie: MRHSession=") + kSession + "\r\n")) << c.name;
        // The session id must reach the gateway only in the cookie and must never show up in the
        // log.
        EXPECT_FALSE(Contains(log.text(), kSession)) << c.name;
    }
}

// Uses the TLS fixture, which supplies the leaf() certificate that the simulator's HTTPS port
// serves.
class SwellgateProfileTest : public GatewayTlsTest
{
};

TEST_F(SwellgateProfileTest, ProfileFollowsRedirectsAndKeepAliveDoesNot)
{
    const GatewayPages pages({{"profile", {"<profile>two</profile>", {}}}});
    // Successive config.php requests are answered with three different 302s: to a second host over
    // HTTP, to HTTPS on the same host, and to HTTP on the same host. The bplate path answers 302
    // first and 200 after.
    GatewaySimulator gateway = pages.start({"/pre/config.php?version=2.0=302>http://127.0.0.2:{http}/pre/p2,"
                                            "302>https://127.0.0.1:{https}/pre/p2,302>http://127.0.0.1:{http}/pre/p2",
                                            "/pre/p2=200#profile", "/vdesk/bplate.php3?gently=1=302,200"},
                                           leaf(), {"--second-host", "127.0.0.2"});
    ASSERT_TRUE(gateway.ok()) << gateway.error();

    // To another host: the profile comes from there and the object stays there.
    USwellgate plain("127.0.0.1", static_cast<uint16_t>(gateway.httpPort()), SWELLGATE_FLAG_PLAIN_HTTP);
    plain.setSession(kSession);
    EXPECT_EQ(str(plain.getConfigData()), "<profile>two</profile>");
    EXPECT_EQ(str(plain.getTarget().host), "127.0.0.2");
    EXPECT_EQ(plain.getPort(), gateway.httpPort());
    // From HTTP to HTTPS: later requests of the object speak TLS there.
    USwellgate upgraded("127.0.0.1", static_cast<uint16_t>(gateway.httpPort()), SWELLGATE_FLAG_PLAIN_HTTP);
    EXPECT_EQ(str(upgraded.getConfigData()), "<profile>two</profile>");
    EXPECT_EQ(upgraded.getPort(), gateway.httpsPort());
    EXPECT_EQ(upgraded.getFlags() & SWELLGATE_FLAG_PLAIN_HTTP, 0u);
    // From HTTPS to HTTP: refused, empty, the object stays.
    USwellgate tls("127.0.0.1", static_cast<uint16_t>(gateway.httpsPort()), 0);
    EXPECT_EQ(str(tls.getConfigData()), "");
    EXPECT_EQ(tls.getPort(), gateway.httpsPort());
    // No profile request carries the session cookie, even for the object whose session was set.
    for (const std::string& head : gateway.requests())
        EXPECT_FALSE(Contains(head, "MRHSession")) << head;

    // The keep-alive returns the 302 status as its result without following it, then returns 0 on
    // the 200. Exactly two requests prove that no redirect was followed.
    const size_t before = gateway.requests().size();
    EXPECT_EQ(SKeepAlivePing("127.0.0.1", static_cast<uint32_t>(gateway.httpPort()), kSession,
                             SWELLGATE_FLAG_PLAIN_HTTP),
              302);
    EXPECT_EQ(SKeepAlivePing("127.0.0.1", static_cast<uint32_t>(gateway.httpPort()), kSession,
                             SWELLGATE_FLAG_PLAIN_HTTP),
              0);
    const std::vector<std::string> heads = gateway.requests();
    ASSERT_EQ(heads.size(), before + 2);
    EXPECT_EQ(heads.back().rfind("GET /vdesk/bplate.php3?gently=1 HTTP/1.0\r\n", 0), 0u);
    EXPECT_TRUE(Contains(heads.back(), std::string("Cookie: MRHSession=") + kSession));
}

TEST(SwellgateStaticEntries, PortsAboveTheRangeThrowBeforeAnythingIsSent)
{
    GatewaySimulator gateway({"/=200"});
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    // Adding 65536 keeps the low 16 bits equal to the live port. For example, port 8080 becomes
    // 73616. A narrowing conversion would therefore reach the simulator, so the throw shows that
    // the range check comes first.
    const uint32_t wrapped = 65536u + static_cast<uint32_t>(gateway.httpPort());
    const uint32_t flags = SWELLGATE_FLAG_PLAIN_HTTP;
    CString a, b, c, d;
    UPropertyList list;
    // Covers every static entry point, each taking the port as uint32_t. The other arguments only
    // need to be well formed enough to get past the port check.
    const std::vector<std::function<void(uint32_t)>> entries = {
        [&](uint32_t p) { SGetConfigData("127.0.0.1", p, flags); },
        [&](uint32_t p) { SGetSwellgateHostByName("127.0.0.1", p, "gw", kSession, a, flags); },
        [&](uint32_t p) { SGetSwellgateDynTunnellsSplitScope("127.0.0.1", p, kSession, a, b, flags); },
        [&](uint32_t p) { SGetSwellgateDynTunnellsAccessScope("127.0.0.1", p, kSession, a, b, flags); },
        [&](uint32_t p) { SGetSwellgateDynTunnellsSettings("127.0.0.1", p, kSession, list, flags); },
        [&](uint32_t p) { SKeepAlivePing("127.0.0.1", p, kSession, flags); },
        [&](uint32_t p) { SSwellgateCheckTunnelAccess("127.0.0.1", p, kSession, "10.0.0.1", 80, flags); },
        [&](uint32_t p) { SGetSwellgateToken("127.0.0.1", p, a, flags); },
        [&](uint32_t p) { SDoPrelogon("127.0.0.1", p, a, b, c, flags, d); },
        [&](uint32_t p) { SSendPrelogonClientData("127.0.0.1", p, "x", a, b, flags); },
        [&](uint32_t p) { SGetSwellgateLogonForm("127.0.0.1", p, a, b, flags); },
        [&](uint32_t p) { SDoSwellgateLogin("127.0.0.1", p, "u", "p", a, flags); },
        [&](uint32_t p) { SDoSwellgateLogin2("127.0.0.1", p, nullptr, nullptr, a, flags); },
    };
    // Both 65536 and the wrapped port must throw UException. 65535 must not throw, whatever the
    // call returns.
    for (size_t i = 0; i < entries.size(); ++i) {
        for (const uint32_t port : {65536u, wrapped})
            EXPECT_THROW(entries[i](port), UException) << "entry " << i;
        EXPECT_NO_THROW(entries[i](65535u)) << "entry " << i;
    }
    // An empty request log confirms that none of the out-of-range or 65535 calls reached the
    // simulator.
    EXPECT_TRUE(gateway.requests().empty());
}
