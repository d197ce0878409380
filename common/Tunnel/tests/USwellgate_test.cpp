// The gateway client against the scripted gateway simulator on loopback (HTTP and HTTPS with
// a test CA), and its text readers as tables.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "EventHandlerImplBase.h"
#include "UException.h"
#include "UHTTP.h"
#include "UHashTable.h"
#include "USSLChannel.h"
#include "USwellgate.h"
#include "USwellgateServices.h"
#include "str_helper.h"
#include "support/CapturingErrorLog.h"
#include "support/GatewaySimulator.h"
#include "support/GatewayTlsTest.h"
#include "support/TestCA.h"

namespace {

// A 32-character session identifier, sent as the MRHSession cookie value; the logout test also
// checks that it never appears in a log line.
const char kSession[] = "0123456789abcdef0123456789abcdef";
// The ping target, query included; the ping tests compare the whole request bytes against it.
const char kPingPath[] = "/vdesk/trelk_recurring_check.eui?nonce=n1";
// The client's default User-Agent. Whole-request comparisons depend on it, so the agent test puts
// the default back before it ends.
const char kUserAgent[] = "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.1; Trident/6.0; Trelk Corp Client)";

// Converts through the CString's const char* conversion so gtest can compare and print the text as
// a std::string.
std::string str(const CString& text)
{
    return std::string(static_cast<const char*>(text));
}

// Builds the exact bytes the client must send, in this order: request line, Host line, optional
// Cookie line, User-Agent, Connection: close, blank line. For example, ("/p", "Host: gw", "")
// gives "GET /p HTTP/1.0\r\nHost: gw\r\nUser-Agent: …\r\nConnection: close\r\n\r\n".
std::string expectedRequest(const std::string& path, const std::string& hostLine, const std::string& cookie)
{
    std::string request = "GET " + path + " HTTP/1.0\r\n" + hostLine + "\r\n";
    // An empty cookie leaves out the whole Cookie line, as the client does when it has neither a
    // session cookie nor a vhost.
    if (!cookie.empty())
        request += "Cookie: " + cookie + "\r\n";
    return request + "User-Agent: " + kUserAgent + "\r\nConnection: close\r\n\r\n";
}

// Substring search over captured log lines. It returns true on the first line that holds part, and
// false for an empty vector.
bool contains(const std::vector<std::string>& lines, const std::string& part)
{
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

class SwellgateTest : public GatewayTlsTest
{
protected:
    // Clears the pinned-certificate variable so that a pin set by one test cannot change the TLS
    // outcome of the next.
    void TearDown() override { unsetenv(PINNED_CERT_VARIABLE); }
};

// ---------------------------------------------------------------------------------------
// Request text
// ---------------------------------------------------------------------------------------

TEST(SwellgateRequestText, HostAndCookieLines)
{
    struct Case {
        const char* host;
        uint16_t port;
        uint32_t flags;
        const char* expected;  // between the request line and the User-Agent line
    };
    // The port stays out of the Host line only when it is the default for the transport: 443
    // without PLAIN_HTTP, 80 with it. So 443 over plain HTTP gives "gw:443". Host text "gw/vs1"
    // splits into the host and a VHOST cookie, with surrounding spaces trimmed. NO_SESSION_COOKIE
    // drops MRHSession, and with no vhost it drops the Cookie line entirely.
    const Case cases[] = {
        {"gw", 443, 0, "Host: gw\r\nCookie: MRHSession=abc\r\n"},
        {"gw", 443, SWELLGATE_FLAG_PLAIN_HTTP, "Host: gw:443\r\nCookie: MRHSession=abc\r\n"},
        {"gw", 8443, 0, "Host: gw:8443\r\nCookie: MRHSession=abc\r\n"},
        {"gw", 80, SWELLGATE_FLAG_PLAIN_HTTP, "Host: gw\r\nCookie: MRHSession=abc\r\n"},
        {"gw", 80, 0, "Host: gw:80\r\nCookie: MRHSession=abc\r\n"},
        {"gw/vs1", 443, 0, "Host: gw\r\nCookie: MRHSession=abc; VHOST=vs1\r\n"},
        {" gw / vs1 ", 443, SWELLGATE_FLAG_NO_SESSION_COOKIE, "Host: gw\r\nCookie: VHOST=vs1\r\n"},
        {"gw", 443, SWELLGATE_FLAG_NO_SESSION_COOKIE, "Host: gw\r\n"},
    };
    for (const Case& c : cases) {
        const std::string request = str(SBuildGetRequest(c.host, c.port, "abc", "/p", c.flags));
        // The message names host, port and flags so that a failing row can be found in the table.
        EXPECT_EQ(request, std::string("GET /p HTTP/1.0\r\n") + c.expected + "User-Agent: " + kUserAgent +
                               "\r\nConnection: close\r\n\r\n")
            << c.host << " " << c.port << " " << c.flags;
    }
}

TEST(SwellgateTarget, BuiltOnceFromTheUrlAndHandedToTheRequestBuilder)
{
    struct Case {
        const char* url;
        bool parsed;
        const char* host;
        uint16_t port;
        bool tls;
        const char* hostLine;
    };
    const Case cases[] = {
        {"https://gw.example:8443/vdesk/", true, "gw.example", 8443, true, "Host: gw.example:8443\r\n"},
        {"https://gw.example/", true, "gw.example", USwellgateTarget::kHttpsPort, true, "Host: gw.example\r\n"},
        {"http://127.0.0.1", true, "127.0.0.1", USwellgateTarget::kHttpPort, false, "Host: 127.0.0.1\r\n"},
        {"http://gw:443/", true, "gw", 443, false, "Host: gw:443\r\n"},
        {"gopher://gw/", false, "", 0, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        USwellgateTarget target;
        // tls is set before parsing so that the refused gopher row can check it is still false,
        // along with an empty host and port 0.
        target.tls = false;
        ASSERT_EQ(c.parsed, USwellgateTarget::fromURL(c.url, target));
        EXPECT_EQ(c.host, str(target.host));
        EXPECT_TRUE(target.vhost.IsEmpty());
        EXPECT_EQ(c.port, target.port);
        EXPECT_EQ(c.tls, target.tls);
        // The request check runs only for parsed URLs. It compares everything before the Cookie
        // line, which session "abc" with flags 0 always produces.
        if (c.hostLine != nullptr) {
            const std::string request = str(SBuildGetRequest(target, "abc", "/p", 0));
            EXPECT_EQ(std::string("GET /p HTTP/1.0\r\n") + c.hostLine, request.substr(0, request.find("Cookie")));
        }
    }
    // Ports wider than 16 bits throw instead of being cut. Cut to 16 bits, 65536 would become port
    // 0.
    for (const char* url : {"https://gw:65536/", "http://gw:99999999/"}) {
        USwellgateTarget target;
        EXPECT_THROW(USwellgateTarget::fromURL(url, target), UException) << url;
    }
    // Host text is trimmed and split on '/' in the same way as in the request builder.
    const USwellgateTarget split = USwellgateTarget::fromHostText(" gw / vs1 ", 443, true);
    EXPECT_EQ("gw", str(split.host));
    EXPECT_EQ("vs1", str(split.vhost));
}

TEST(SwellgateRequestText, RefusesBytesThatCouldEndALineOrField)
{
    struct Case {
        const char* host;
        const char* session;
        const char* path;
    };
    // Each row has one bad byte in the session, path or host: CR/LF, space, DEL (0x7f), bytes
    // above 0x7f, or tab. Any of these could end a header line or a field.
    const Case cases[] = {
        {"gw", "abc\r\nX-Injected: 1", "/p"},
        {"gw", "a b", "/p"},
        {"gw", "a\x7f", "/p"},
        {"gw", "a\xc3\xa9", "/p"},
        {"gw", "abc", "/p HTTP/1.1\r\nX: y"},
        {"gw", "abc", "/p\tq"},
        {"gw/v\r\ns", "abc", "/p"},
        {"g w", "abc", "/p"},
    };
    // The log is captured across every row so that the check after the loop covers everything
    // written while refusing.
    CapturingErrorLog log;
    for (const Case& c : cases) {
        try {
            SBuildGetRequest(c.host, 443, c.session, c.path, 0);
            ADD_FAILURE() << "accepted " << c.host << " " << c.path;
        } catch (const UException& e) {
            // Refusals use code -1, not an HTTP status or a channel error.
            EXPECT_EQ(e.getCode(), -1);
        }
    }
    // The refused session text is not written anywhere.
    EXPECT_FALSE(contains(log.lines(), "X-Injected"));
}

TEST(SwellgateRequestText, UserAgentIsBoundedAndEndsAtAControlByte)
{
    struct Case {
        std::string set;
        std::string sent;
    };
    // The first row passes through unchanged. The second is cut at the first control byte, so only
    // "Agent" is sent. The 2000-byte agent is cut to kUserAgentSize - 1 bytes.
    const Case cases[] = {
        {"Agent/1.0 (test)", "Agent/1.0 (test)"},
        {"Agent\r\nX-Injected: 1", "Agent"},
        {std::string(2000, 'u'), std::string(USwellgate::kUserAgentSize - 1, 'u')},
    };
    for (const Case& c : cases) {
        // The agent is process-wide state that every later request picks up.
        SSetUserAgent(c.set.c_str());
        const std::string request = str(SBuildGetRequest("gw", 443, "abc", "/p", 0));
        EXPECT_NE(request.find("\r\nUser-Agent: " + c.sent + "\r\nConnection: close\r\n"), std::string::npos)
            << c.set.substr(0, 20);
    }
    // Puts the default agent back, and then confirms it, so later whole-request comparisons
    // against kUserAgent still hold.
    SSetUserAgent(SGetUserAgent());
    EXPECT_STREQ(SGetSwellgateUserAgent(), kUserAgent);
}

// ---------------------------------------------------------------------------------------
// Inspection ping
// ---------------------------------------------------------------------------------------

TEST_F(SwellgateTest, PingAnswersOverHttpAndHttps)
{
    struct Case {
        const char* answer;
        int result;
        int status;
    };
    // A 200 answer gives result 0. Any other status is returned as the result and also written to
    // status. "302>/elsewhere" answers a redirect that the ping does not follow.
    const Case cases[] = {{"200", 0, 200}, {"404", 404, 404}, {"302>/elsewhere", 302, 302}, {"500", 500, 500}};
    // Each case answers one request over HTTP, then one over HTTPS.
    std::string script = "/vdesk/trelk_recurring_check.eui=";
    // Each answer is listed twice because each case is asked once over HTTP and once over HTTPS.
    // The trailing comma is dropped before the script is handed over, giving
    // "…=200,200,404,404,…,500,500".
    for (const Case& c : cases)
        script += std::string(c.answer) + "," + c.answer + ",";
    GatewaySimulator gateway({script.substr(0, script.size() - 1)}, leaf());
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    for (const Case& c : cases) {
        for (const bool tls : {false, true}) {
            const int port = tls ? gateway.httpsPort() : gateway.httpPort();
            // -7 is never a real status, so a call that skipped writing it would show.
            int status = -7;
            const int result = SDoSwellgateInspectionPing(
                "127.0.0.1", port, kPingPath, kSession, tls ? SWELLGATE_TRANSPORT_TLS : SWELLGATE_TRANSPORT_PLAIN,
                &status);
            EXPECT_EQ(result, c.result) << c.answer << (tls ? " https" : " http");
            EXPECT_EQ(status, c.status) << c.answer << (tls ? " https" : " http");
        }
    }
    // One request each (no redirect followed), the exact bytes on both transports.
    const std::vector<std::string> requests = gateway.requests();
    // 4 cases × 2 transports = 8. A followed redirect would add a ninth request.
    ASSERT_EQ(requests.size(), 8u);
    // The loop order puts HTTP before HTTPS, so even entries are plain and odd ones are TLS. Each
    // Host line carries the simulator's port.
    for (size_t i = 0; i < requests.size(); i += 2) {
        EXPECT_EQ(requests[i], expectedRequest(kPingPath, "Host: 127.0.0.1:" + std::to_string(gateway.httpPort()),
                                               std::string("MRHSession=") + kSession));
        EXPECT_EQ(requests[i + 1],
                  expectedRequest(kPingPath, "Host: 127.0.0.1:" + std::to_string(gateway.httpsPort()),
                                  std::string("MRHSession=") + kSession));
    }
}

TEST_F(SwellgateTest, PingWithoutAnswerReportsTheChannelError)
{
    // The simulator is built and destroyed inside this scope, leaving a port with nothing
    // listening on it.
    int closedPort = 0;
    {
        GatewaySimulator gone({});
        ASSERT_TRUE(gone.ok()) << gone.error();
        closedPort = gone.httpPort();
    }
    int status = -7;
    // With no connection, the channel's error code is returned and status is set to 0.
    EXPECT_EQ(SDoSwellgateInspectionPing("127.0.0.1", closedPort, kPingPath, kSession, SWELLGATE_TRANSPORT_PLAIN,
                                         &status),
              111);
    EXPECT_EQ(status, 0);
}

TEST_F(SwellgateTest, PortsAboveTheRangeAreRefusedBeforeAnythingIsSent)
{
    GatewaySimulator gateway({"/=200"});
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    // 2^16 + the simulator's port would reach it if the port were truncated.
    const uint32_t wrapped = 65536u + static_cast<uint32_t>(gateway.httpPort());
    for (const uint32_t port : {65536u, wrapped, 0xFFFFFFFFu}) {
        EXPECT_THROW(SDoSwellgateInspectionPing("127.0.0.1", port, "/", kSession, SWELLGATE_TRANSPORT_PLAIN, nullptr),
                     UException);
        EXPECT_THROW(SDoSwellgateLogout("127.0.0.1", port, kSession, SWELLGATE_TRANSPORT_PLAIN, SWELLGATE_HANGUP_FILE_CHANGED),
                     UException);
    }
    // No attempt got as far as sending, for the ping or the logout.
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(SwellgateTest, ServerCertificatesFollowTheTlsPolicy)
{
    // Every kind without a pin; the refused ones again with their own fingerprint pinned.
    for (const TestCA::Kind kind : {TestCA::Valid, TestCA::Expired, TestCA::WrongHost, TestCA::UnknownCA,
                                    TestCA::SelfSigned}) {
        // One simulator per certificate kind. Its "/vdesk/" route answers both the ping and the
        // logout with 200 once the certificate is accepted.
        GatewaySimulator gateway({"/vdesk/=200"}, leaf(kind));
        ASSERT_TRUE(gateway.ok()) << gateway.error();
        for (const bool pinned : {false, true}) {
            // A valid certificate is accepted without a pin, so there is no pinned round for it.
            if (kind == TestCA::Valid && pinned)
                continue;
            if (pinned)
                setenv(PINNED_CERT_VARIABLE, TestCA::sha256Of(leaf(kind)->cert).c_str(), 1);
            else
                unsetenv(PINNED_CERT_VARIABLE);
            const bool accepted = kind == TestCA::Valid || pinned;
            // The count is taken before the calls so that only this round's requests are compared.
            // The same simulator serves both rounds of a kind.
            const size_t before = gateway.requests().size();
            int status = -7;
            const int ping = SDoSwellgateInspectionPing("127.0.0.1", gateway.httpsPort(), kPingPath, kSession,
                                                        SWELLGATE_TRANSPORT_TLS, &status);
            const int logout = SDoSwellgateLogout("127.0.0.1", gateway.httpsPort(), kSession, SWELLGATE_TRANSPORT_TLS,
                                                  SWELLGATE_HANGUP_FILE_CHANGED);
            const std::string what = std::string(TestCA::name(kind)) + (pinned ? " pinned" : "");
            if (accepted) {
                EXPECT_EQ(ping, 0) << what;
                EXPECT_EQ(status, 200) << what;
                EXPECT_EQ(logout, 0) << what;
                EXPECT_EQ(gateway.requests().size(), before + 2) << what;
            } else {
                EXPECT_EQ(ping, USSLChannel::kErrorCertificateRefused) << what;
                EXPECT_EQ(status, 0) << what;
                EXPECT_EQ(logout, USSLChannel::kErrorCertificateRefused) << what;
                // The session identifier never reached the refused server.
                EXPECT_EQ(gateway.requests().size(), before) << what;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// Logout
// ---------------------------------------------------------------------------------------

TEST_F(SwellgateTest, LogoutSendsTheCodeAndRetriesOnceWithoutItAfterAReset)
{
    struct Case {
        std::vector<std::string> answers;  // one per request the case sends
        uint32_t code;
        int result;
        std::vector<std::string> targets;
    };
    // The code goes into the query in decimal (0x6003 = 24579), and code 0 sends no query. After a
    // reset, the client retries once without the code. A second reset returns the channel error
    // 104 with no third attempt. A 500 or 302 answer returns its status with no retry and no
    // redirect.
    const Case cases[] = {
        {{"200"}, 0x6003, 0, {"/vdesk/hangup.php3?hangup_error=24579"}},
        {{"200"}, 0, 0, {"/vdesk/hangup.php3"}},
        {{"reset", "200"}, 0x6004, 0, {"/vdesk/hangup.php3?hangup_error=24580", "/vdesk/hangup.php3"}},
        {{"reset", "reset"}, 0x6007, 104, {"/vdesk/hangup.php3?hangup_error=24583", "/vdesk/hangup.php3"}},
        {{"reset"}, 0, 104, {"/vdesk/hangup.php3"}},
        {{"500"}, 0x6005, 500, {"/vdesk/hangup.php3?hangup_error=24581"}},
        {{"302>/vdesk/bye"}, 0x6005, 302, {"/vdesk/hangup.php3?hangup_error=24581"}},
    };
    // The answers are listed in the order the calls consume them: every case for HTTP, then every
    // case again for HTTPS. That is why the loops below run with the transport on the outside.
    std::string script = "/vdesk/hangup.php3=";
    for (int transport = 0; transport < 2; ++transport)
        for (const Case& c : cases)
            for (const std::string& answer : c.answers)
                script += answer + ",";
    GatewaySimulator gateway({script.substr(0, script.size() - 1)}, leaf());
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    for (const bool tls : {false, true}) {
        for (const Case& c : cases) {
            const std::string what = c.answers.front() + " " + std::to_string(c.code) + (tls ? " https" : " http");
            // Only the request lines added by this case are compared.
            const size_t before = gateway.requestLines().size();
            CapturingErrorLog log;
            const int port = tls ? gateway.httpsPort() : gateway.httpPort();
            EXPECT_EQ(SDoSwellgateLogout("127.0.0.1", port, kSession,
                                         tls ? SWELLGATE_TRANSPORT_TLS : SWELLGATE_TRANSPORT_PLAIN, c.code),
                      c.result)
                << what;
            std::vector<std::string> expected;
            for (const std::string& target : c.targets)
                expected.push_back("GET " + target + " HTTP/1.0");
            const std::vector<std::string> lines = gateway.requestLines();
            EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()), expected)
                << what;
            // The success line is logged only for result 0, and the retry line only when a second
            // request was sent.
            EXPECT_EQ(contains(log.lines(), "logout is successful"), c.result == 0) << what;
            EXPECT_EQ(contains(log.lines(), "Will retry without hangup code."), c.targets.size() == 2) << what;
            EXPECT_FALSE(contains(log.lines(), kSession)) << "the session identifier was logged: " << what;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Redirects
// ---------------------------------------------------------------------------------------

TEST_F(SwellgateTest, RedirectRules)
{
    // {http} and {https} stand for the simulator's own ports. "-" answers 302 with no Location.
    // 4294967376 is 2^32 + 80, so a port cut to 32 bits would become 80.
    GatewaySimulator gateway({"/same=302>/new", "/new=200", "/loop=302>/loop", "/tohttps=302>https://127.0.0.1:{https}/new",
                              "/tohttp=302>http://127.0.0.1:{http}/new", "/other=302>http://localhost:{http}/new",
                              "/ftp=302>ftp://127.0.0.1:{http}/new", "/nolocation=302>-",
                              "/bigport=302>http://127.0.0.1:4294967376/new"},
                             leaf());
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    const std::string http = std::to_string(gateway.httpPort());
    const std::string https = std::to_string(gateway.httpsPort());

    struct Case {
        const char* path;
        bool tls;
        int allowance;
        int code;                      // 0: the request succeeds
        std::vector<std::string> sent;  // "<scheme> <target>" of each request
        const char* host;              // host, port and protocol code afterwards
        std::string port;
        int protocol;
        bool cookieOnLast;
    };
    // An allowance of 0 returns the first 302 as the exception code. Even with an allowance of 7,
    // the loop stops after 6 requests (5 redirects) and logs the limit. A move from HTTPS to HTTP
    // throws -1, as does an out-of-range port. An ftp scheme or a missing Location ends at the 302
    // unfollowed. A redirect to another host sends no session cookie there.
    const Case cases[] = {
        {"/same", false, 1, 0, {"http /same", "http /new"}, "127.0.0.1", http, SWELLGATE_PROTOCOL_SAME, true},
        {"/same", false, 0, 302, {"http /same"}, "127.0.0.1", http, -5, true},
        {"/loop", false, 7, 302, {"http /loop", "http /loop", "http /loop", "http /loop", "http /loop", "http /loop"},
         "127.0.0.1", http, -5, true},
        {"/tohttps", false, 1, 0, {"http /tohttps", "https /new"}, "127.0.0.1", https, URL_PROTOCOL_HTTPS, true},
        {"/tohttp", true, 1, -1, {"https /tohttp"}, "127.0.0.1", https, -5, true},
        {"/other", false, 1, 0, {"http /other", "http /new"}, "localhost", http, URL_PROTOCOL_HTTP, false},
        {"/ftp", false, 1, 302, {"http /ftp"}, "127.0.0.1", http, -5, true},
        {"/nolocation", false, 1, 302, {"http /nolocation"}, "127.0.0.1", http, -5, true},
        {"/bigport", false, 1, -1, {"http /bigport"}, "127.0.0.1", http, -5, true},
    };
    for (const Case& c : cases) {
        const size_t before = gateway.requests().size();
        const size_t eventsBefore = gateway.events().size();
        CapturingErrorLog log;
        CString host("127.0.0.1");
        // host, port and protocol are in-out: after the call they describe where the last request
        // went.
        uint16_t port = static_cast<uint16_t>(c.tls ? gateway.httpsPort() : gateway.httpPort());
        // -5 shows whether the protocol was written. A redirect to the same server sets
        // SWELLGATE_PROTOCOL_SAME, and a change of host or scheme sets the URL protocol.
        int protocol = -5;
        UHTTPHeaders headers;
        int code = 0;
        try {
            USwellgate::doGetRequest(host, port, protocol, kSession, c.path, c.tls ? 0u : static_cast<uint32_t>(SWELLGATE_FLAG_PLAIN_HTTP),
                                     c.allowance, headers, nullptr);
        } catch (const UException& e) {
            code = e.getCode();
        }
        EXPECT_EQ(code, c.code) << c.path;
        const std::vector<std::string> events = gateway.events();
        std::vector<std::string> sent;
        // Only the events added by this case are read, keeping scheme and target from each.
        for (size_t i = eventsBefore; i < events.size(); ++i) {
            // "NNNN <scheme> GET <target> -> <answer>"
            std::istringstream fields(events[i]);
            std::string number, scheme, method, target;
            fields >> number >> scheme >> method >> target;
            sent.push_back(scheme + " " + target);
        }
        EXPECT_EQ(sent, c.sent) << c.path;
        EXPECT_EQ(str(host), c.host) << c.path;
        EXPECT_EQ(std::to_string(port), c.port) << c.path;
        EXPECT_EQ(protocol, c.protocol) << c.path;
        const std::vector<std::string> requests = gateway.requests();
        ASSERT_GT(requests.size(), before) << c.path;
        EXPECT_EQ(requests.back().find("MRHSession=") != std::string::npos, c.cookieOnLast) << c.path;
        // The limit message appears only when the caller asked for more than 5 redirects.
        EXPECT_EQ(contains(log.lines(), "Only a maximum of 5 redirection is allowed."), c.allowance > 5) << c.path;
    }
}

TEST_F(SwellgateTest, PageFetchKeepsOrDropsTheBody)
{
    GatewaySimulator gateway({"/page=200", "/moved=302>/page"});
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    // The simulator answers a 200 page with this body. NO_BODY returns an empty string. An
    // allowance of 1 lets "/moved" reach "/page".
    EXPECT_EQ(str(SDoGetPage("127.0.0.1", gateway.httpPort(), kSession, "/page", SWELLGATE_FLAG_PLAIN_HTTP, 0)),
              "<html>200</html>\n");
    EXPECT_EQ(str(SDoGetPage("127.0.0.1", gateway.httpPort(), kSession, "/page",
                             SWELLGATE_FLAG_PLAIN_HTTP | SWELLGATE_FLAG_NO_BODY, 0)),
              "");
    EXPECT_EQ(str(SDoGetPage("127.0.0.1", gateway.httpPort(), kSession, "/moved", SWELLGATE_FLAG_PLAIN_HTTP, 1)),
              "<html>200</html>\n");
    EXPECT_THROW(SDoGetPage("127.0.0.1", 65536, kSession, "/page", SWELLGATE_FLAG_PLAIN_HTTP, 0), UException);
    // 4 = one request for each of the first two calls plus two for "/moved". The port-65536 call
    // sent nothing.
    EXPECT_EQ(gateway.requests().size(), 4u);
}

TEST_F(SwellgateTest, ReachabilityAndClientAddress)
{
    int closedPort = 0;
    {
        GatewaySimulator gone({});
        ASSERT_TRUE(gone.ok()) << gone.error();
        closedPort = gone.httpPort();
    }
    GatewaySimulator gateway({"/myvpn=200"}, leaf());
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    // Connecting is enough for 0 on either transport, and a closed port gives the same channel
    // error as the ping.
    EXPECT_EQ(USwellgate::pingServer("127.0.0.1", static_cast<uint16_t>(gateway.httpPort()), SWELLGATE_FLAG_PLAIN_HTTP), 0);
    EXPECT_EQ(USwellgate::pingServer("127.0.0.1", static_cast<uint16_t>(gateway.httpsPort()), 0), 0);
    EXPECT_EQ(USwellgate::pingServer("127.0.0.1", static_cast<uint16_t>(closedPort), SWELLGATE_FLAG_PLAIN_HTTP), 111);
    // Opening sends nothing.
    EXPECT_TRUE(gateway.requests().empty());

    // The simulator sends no client address: the answer is empty and the miss logged.
    CapturingErrorLog log;
    // The session and the last argument go into the query shown below, over the TLS port.
    EXPECT_EQ(str(USwellgate::getMyVpnClientIpv6Addr("127.0.0.1", static_cast<uint16_t>(gateway.httpsPort()), "s1", "z")),
              "");
    EXPECT_EQ(gateway.requestLines(), std::vector<std::string>{"GET /myvpn?sess=s1&ipv4=yes&ipv6=yes&Z=z HTTP/1.0"});
    EXPECT_TRUE(contains(log.lines(), "Failed to read client IPv6 from header"));
}

// ---------------------------------------------------------------------------------------
// Answer readers
// ---------------------------------------------------------------------------------------

void addHeader(UHTTPHeaders& headers, const char* name, const std::string& value)
{
    // Header values keep the leading space they have in raw header text. The reader is expected to
    // handle it.
    KeyValue* item = new KeyValue;
    item->m_strKey = name;
    item->m_strValue = value.c_str();
    headers.m_items.addObject(item);
}

TEST(SwellgateAnswerText, SessionCookie)
{
    // The longest cookie value accepted, one byte more, and a value far past the limit.
    const std::string longest(USwellgate::kMaxSessionCookieLength, 'a');
    const std::string tooLong(USwellgate::kMaxSessionCookieLength + 1, 'b');
    const std::string huge(100000, 'c');
    struct Case {
        std::vector<std::pair<const char*, std::string>> items;
        int found;
        std::string session;  // "unchanged" keeps the previous value
    };
    // Header names match in any case, but the cookie name is case-sensitive. A later MRHSession
    // replaces an earlier one. "deleted" clears the session, still counts as found, and a later
    // value in the same headers does not set it again. Values that are too long are ignored, so an
    // earlier good cookie survives them. Cookies in other headers are ignored.
    const Case cases[] = {
        {{{"Set-Cookie", " MRHSession=abc; path=/\r"}}, 1, "abc"},
        {{{"set-cookie", " MRHSession=deleted; path=/"}}, 1, ""},
        {{{"Set-Cookie", " MRHSession=one; path=/"}, {"SET-COOKIE", " MRHSession=two"}}, 1, "two"},
        {{{"Set-Cookie", " OtherSession=x; MRHSession=abc"}}, 1, "abc"},
        {{{"Set-Cookie", " MRHSession=abc"}, {"Set-Cookie", " MRHSession=deleted"}, {"Set-Cookie", " MRHSession=z"}},
         1, ""},
        {{{"Set-Cookie", " other=1"}, {"Location", " MRHSession=abc"}}, 0, "unchanged"},
        {{{"Set-Cookie", " mrhsession=abc"}}, 0, "unchanged"},
        {{{"Set-Cookie", " MRHSession=" + longest + ";"}}, 1, longest},
        {{{"Set-Cookie", " MRHSession=" + tooLong + ";"}}, 0, "unchanged"},
        {{{"Set-Cookie", " MRHSession=" + huge}}, 0, "unchanged"},
        {{{"Set-Cookie", " MRHSession=ok"}, {"Set-Cookie", " MRHSession=" + huge}}, 1, "ok"},
    };
    for (const Case& c : cases) {
        UHTTPHeaders headers;
        for (const auto& item : c.items)
            addHeader(headers, item.first, item.second);
        // The session starts as "unchanged" so that rows where the reader leaves it alone can be
        // told apart.
        CString session("unchanged");
        EXPECT_EQ(SGetSessionCookie(headers, session), c.found) << c.items.front().second.substr(0, 40);
        EXPECT_EQ(str(session), c.session) << c.items.front().second.substr(0, 40);
    }
}

TEST(SwellgateAnswerText, Elements)
{
    struct Case {
        const char* text;
        const char* name;
        int index;
        const char* expected;
    };
    // The index counts matches from 0. Any attributes stay in the result after the name. A missing
    // or unclosed element gives the default, while "</value><value>" gives an empty string.
    // "values" does not match "value".
    const Case cases[] = {
        {"<a><value>42</value></a>", "value", 0, "42"},
        {"<a><value>42</value></a>", "value", 1, "dflt"},
        {"<v>1</v><v>2</v>", "v", 1, "2"},
        {"<value kind=\"x\">42</value>", "value", 0, "kind=\"x\">42"},
        {"<value>42", "value", 0, "dflt"},
        {"</value><value>", "value", 0, ""},
        {"no elements", "value", 0, "dflt"},
        {"<values>1</values>", "value", 0, "dflt"},
    };
    CapturingErrorLog log;
    for (const Case& c : cases)
        EXPECT_EQ(str(getNode(c.text, c.name, c.index, "dflt")), c.expected) << c.text << " #" << c.index;
}

TEST(SwellgateAnswerText, PairsAndParameterBlocks)
{
    UPropertyList list;
    list.setProperty("stale", "1");
    // Leftover properties are cleared. Keys and values are trimmed, empty items are skipped, the
    // later "a" wins, and "flag" gets an empty value. The 3 matches the three distinct keys, not
    // the four non-empty items.
    EXPECT_EQ(UPropertyList::parsePairs(list, " a=1& b = 2 &&a=3&flag ", '&', '='), 3);
    EXPECT_EQ(str(list.join('&', '=')), "a=3&b=2&flag=");
    EXPECT_EQ(UPropertyList::parsePairs(list, "   ", '&', '='), 0);

    UPropertyList params;
    // Quoted attributes become properties. The block is refused with -1 without both version and
    // last_param.
    EXPECT_EQ(parseParamBlock("<x version=\"2.9\" name=\"gw\" port=\"443\" last_param=\"1\"/>", params), 0);
    EXPECT_EQ(str(params.getValue("name", "")), "gw");
    EXPECT_EQ(str(params.getValue("port", "")), "443");
    EXPECT_EQ(str(params.getValue("version", "")), "2.9");
    EXPECT_EQ(parseParamBlock("<x name=\"gw\" last_param=\"1\"/>", params), -1);
    EXPECT_EQ(parseParamBlock("<x version=\"2.9\" name=\"gw\"/>", params), -1);
}

}  // namespace
