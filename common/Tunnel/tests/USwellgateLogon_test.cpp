// The gateway client's logon family against the scripted gateway simulator on loopback
// (HTTP and HTTPS with a test CA): token, signed pre-logon, logon form, both logons and
// their redirects; the machine description and the helpers as tables.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "ClientData.h"
#include "EventHandlerImplBase.h"
#include "UException.h"
#include "USwellgate.h"
#include "USwellgateLogon.h"
#include "str_helper.h"
#include "support/GatewayPages.h"
#include "support/GatewaySimulator.h"
#include "support/GatewayTlsTest.h"
#include "support/TestCA.h"
#include "support/CapturingErrorLog.h"
#include "support/PythonHmac.h"

namespace {

// Request-target prefixes that the simulator's scripts match; the token, pre-logon and form
// requests differ only in what follows client_version=2.0.
const char kTokenPrefix[] = "/my.logon.php3?outform=xml&client_version=2.0&get_token=1&unique=";
const char kPrelogonPrefix[] = "/my.logon.php3?outform=xml&client_version=2.0&pre_inspection=";
const char kFormPrefix[] = "/my.logon.php3?outform=xml&client_version=2.0&unique=";
const char kPost[] = "/my.activation.php3";
// The fixed field list that every logon post body carries after username and password.
const char kFormTail[] =
    "&login=Logon&state=&mrhlogonform=1&miniui=1&tzoffsetmin=1&sessContentType=HTML&overpass=&lang=en"
    "&charset=iso-8859-1";

std::string str(const CString& text)
{
    return std::string(static_cast<const char*>(text));
}

// A script line is a request prefix, =, then comma-separated answers used one after another. An
// answer is a status with an optional >location and #page, as in 302>/r1#session, and {http} in a
// location stands for the HTTP port.
std::string Script(const std::string& prefix, const std::string& items)
{
    return prefix + "=" + items;
}

// Percent-decodes a string: %XY becomes the byte 0xXY, so a%20b gives a b. A % within the last two
// characters is copied as it is.
std::string Decode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The request target of a recorded head.
std::string Target(const std::string& head)
{
    const size_t start = head.find(' ') + 1;
    return head.substr(start, head.find(' ', start) - start);
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A host that records its logon questions and answers them as the test says.
class LogonHost : public UEventHandlerImplBase
{
public:
    // The value RequestCredentials returns; a test sets CANCELLED to make the host refuse.
    int credentialsAnswer = EVENT_RESULT_DONE;
    std::string giveUser = "asked-user";
    std::string givePassword = "asked-password";
    std::vector<std::pair<std::string, std::string>> asked;  // the credentials it was given
    int agentAnswer = EVENT_RESULT_NOT_HANDLED;
    AgentInfoRecord agent;

    // Records what the client offered before overwriting it with the scripted pair, so a test can
    // see which credentials the client already held when it asked.
    int RequestCredentials(CString& userName, CString& password) override
    {
        asked.emplace_back(str(userName), str(password));
        userName = giveUser.c_str();
        password = givePassword.c_str();
        return credentialsAnswer;
    }
    // Fills the record only when told to answer DONE; the default NOT_HANDLED leaves it untouched.
    int RequestAgentInfo(AgentInfoRecord& record) override
    {
        if (agentAnswer == EVENT_RESULT_DONE)
            record = agent;
        return agentAnswer;
    }
};

// Gateway pages: a token with a session cookie, pre-logon forms, logon forms, logon answers.
const GatewayPages kPages({
    {"token", {"<data><token>tok123</token></data>", {"Set-Cookie: MRHSession=tokensession; path=/"}}},
    {"notoken", {"<data><version>5.0</version></data>", {}}},
    {"prelogon", {"<form><parameters><parameter><name>client_data</name><value>B</value></parameter>"
                  "</parameters></form>",
                  {}}},
    {"precreds", {"<form><parameters><name>client_data</name><value>B</value><name>username</name>"
                  "<value>preuser</value><name>password</name><value>prepw</value></parameters></form>",
                  {}}},
    {"positional", {"<form><parameters><parameter><name>first</name></parameter>"
                    "<parameter><name>password</name><value>A</value></parameter>"
                    "<parameter><name>client_data</name><value>B</value></parameter>"
                    "<parameter><name>username</name><value>C</value></parameter>"
                    "<parameter><name>x</name><value>D</value></parameter></parameters></form>",
                    {}}},
    {"noform", {"<data><parameters><name>client_data</name></parameters></data>", {}}},
    {"noname", {"<form><parameters><value>v</value></parameters></form>", {}}},
    {"form", {"<data><forms><form><parameters>"
              "<parameter><name>username</name><value>first</value></parameter>"
              "<parameter><name>Username</name><value>wrongcase</value></parameter>"
              "<parameter><name>password</name><value>formpw</value></parameter>"
              "<parameter><name>username</name><value>later</value></parameter>"
              "</parameters></form></forms></data>",
              {}}},
    {"nopassword", {"<data><forms><form><parameters>"
                    "<parameter><name>username</name><value>nopw</value></parameter></parameters></form></forms></data>",
                    {}}},
    {"session", {"", {"Set-Cookie: MRHSession=logonsession; path=/"}}},
    {"deleted", {"", {"Set-Cookie: MRHSession=deleted; expires=Thu, 01 Jan 1970 00:00:00 GMT"}}},
});
const std::vector<std::string> kSecondHost = {"--second-host", "127.0.0.2"};


class SwellgateLogonTest : public GatewayTlsTest
{
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------------------

TEST(SwellgateLogonText, AgentInfoBuiltInAndFromRecord)
{
    // The host name is read here and Base64-encoded the same way, both to check SGetHostNameBase64
    // and to build the expected texts.
    char name[512] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    const std::string host = str(Base64EncodeText(name));
    EXPECT_EQ(str(SGetHostNameBase64()), host);
    // The locked-mode flag is passed by pointer: &no gives lockedmode no, and a null pointer, in
    // the second case, leaves the element empty.
    const bool no = false;
    const bool yes = true;
    AgentInfoRecord modelOnly;
    modelOnly.m_strModel = "X1";
    modelOnly.m_bJailbreak = true;
    AgentInfoRecord full;
    full.m_bPlugin = full.m_bJavascript = true;
    full.m_strPlatform = "Plan9";
    full.m_strCpu = "arm";
    full.m_strAppId = "app";
    full.m_strMacAddress = "00:11";
    // m_strReserved is set only to show that it never reaches the text.
    full.m_strReserved = "never";
    const AgentInfoRecord empty;
    const std::string head = "<agent_info><type>standalone</type><version>2.0</version>";

    struct Case {
        std::string text;
        std::string expected;
    };
    // Version 2.0 gives the full description. From a record, model, mac_address and app_id appear
    // only when set, jailbreak always appears, and activex stays no. For version 1.0 the text is
    // fixed, and the other arguments, even the type, do not show.
    const Case cases[] = {
        {str(SBuildAgentInfo("2.0", "standalone", false, &no, "/vs1", nullptr)),
         head + "<platform>Linux</platform><cpu>x64</cpu><javascript>no</javascript><activex>no</activex>"
                "<plugin>no</plugin><landinguri>/vs1</landinguri><lockedmode>no</lockedmode><hostname>" +
             host + "</hostname><app_id></app_id></agent_info>"},
        {str(SBuildAgentInfo("2.0", "standalone", true, nullptr, nullptr, "id7")),
         head + "<platform>Linux</platform><cpu>x64</cpu><javascript>yes</javascript><activex>yes</activex>"
                "<plugin>no</plugin><landinguri></landinguri><lockedmode></lockedmode><hostname>" +
             host + "</hostname><app_id>id7</app_id></agent_info>"},
        {str(SBuildAgentInfo("1.0", "other", true, &yes, "/x", "y")),
         "<agent_info><type>standalone</type><version>1.0</version><platform>Win32</platform></agent_info>"},
        {str(SBuildAgentInfoFromRecord("2.0", "standalone", modelOnly, "/")),
         head + "<platform>Linux</platform><cpu>x64</cpu><javascript>no</javascript><activex>no</activex>"
                "<plugin>no</plugin><landinguri>/</landinguri><model>X1</model><hostname>" +
             host + "</hostname><jailbreak>yes</jailbreak></agent_info>"},
        {str(SBuildAgentInfoFromRecord("2.0", "standalone", full, nullptr)),
         head + "<platform>Plan9</platform><cpu>arm</cpu><javascript>yes</javascript><activex>no</activex>"
                "<plugin>yes</plugin><landinguri></landinguri><mac_address>00:11</mac_address><app_id>app</app_id>"
                "<hostname>" +
             host + "</hostname><jailbreak>no</jailbreak></agent_info>"},
        {str(SBuildAgentInfoFromRecord("1.0", "standalone", full, "/")),
         "<agent_info><type>standalone</type><version>1.0</version><platform>Win32</platform></agent_info>"},
        {str(SBuildAgentInfoFromRecord("2.0", "standalone", empty, "/")),
         head + "<platform>Linux</platform><cpu>x64</cpu><javascript>no</javascript><activex>no</activex>"
                "<plugin>no</plugin><landinguri>/</landinguri><hostname>" +
             host + "</hostname><jailbreak>no</jailbreak></agent_info>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, c.expected);
}

TEST(SwellgateLogonText, SmallHelpers)
{
    // An HMAC-MD5 digest is 16 bytes, which Base64 encodes as 24 characters ending in ==.
    const std::string signature = str(SHmacMD5Base64("abc"));
    EXPECT_EQ(signature.size(), 24u);
    EXPECT_EQ(signature.substr(22), "==");
    // Known answers from an independent reference, Python's hmac under the build's key.
    for (const char* text : {"abc", "", "session=&device_info=d&agent_result=&token=t"})
        EXPECT_EQ(str(SHmacMD5Base64(text)), PythonHmac(text)) << text;
    // A null text signs like the empty string.
    EXPECT_EQ(str(SHmacMD5Base64(nullptr)), str(SHmacMD5Base64("")));
    // Null session and null agent result become empty fields, and the signature over the text
    // before it is appended.
    EXPECT_EQ(str(SBuildSignedClientData(nullptr, "d", nullptr, "t")),
              "session=&device_info=d&agent_result=&token=t&signature=" +
                  PythonHmac("session=&device_info=d&agent_result=&token=t"));

    // 200 rounds of 8 random bytes: each must give 16 lowercase hex digits and no byte written as
    // ff.
    for (int round = 0; round < 200; ++round) {
        const std::string text = str(SGetRandomHexString(8));
        ASSERT_EQ(text.size(), 16u);
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
        for (size_t i = 0; i < text.size(); i += 2)
            EXPECT_NE(text.substr(i, 2), "ff") << text;
    }
    EXPECT_EQ(SGetRandomHexString().GetLength(), 16);
    // A zero length gives an empty string and logs an error, which log captures for the check
    // below.
    CapturingErrorLog log;
    EXPECT_EQ(str(SGetRandomHexString(0)), "");
    EXPECT_TRUE(Contains(log.text(), "Wrong agrument(len), 0"));

    // Only one trailing slash or backslash is removed: gw// keeps one, and a lone / becomes empty.
    const std::pair<const char*, const char*> slashes[] = {
        {"gw//", "gw/"}, {"gw\\", "gw"}, {"gw", "gw"}, {"", ""}, {"/", ""}};
    for (const auto& c : slashes)
        EXPECT_EQ(str(SRemoveTrailingSlash(c.first)), c.second) << c.first;
}

// ---------------------------------------------------------------------------------------
// Token and pre-logon
// ---------------------------------------------------------------------------------------

TEST_F(SwellgateLogonTest, PrelogonSignsTheMachineDescriptionOverHttpAndHttps)
{
    // The token page sets a session cookie, and the pre-logon page returns client_data B. leaf()
    // is what the simulator's HTTPS port serves with.
    GatewaySimulator gateway =
        kPages.start({Script(kTokenPrefix, "200#token"), Script(kPrelogonPrefix, "200#prelogon")}, leaf());
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    // The same exchange runs over plain HTTP and then HTTPS. before marks where this round's
    // requests start in the shared recording.
    for (const bool tls : {false, true}) {
        const size_t before = gateway.requests().size();
        USwellgate client("127.0.0.1/vs1", static_cast<uint16_t>(tls ? gateway.httpsPort() : gateway.httpPort()),
                          tls ? 0u : SWELLGATE_FLAG_PLAIN_HTTP);
        // A stale session is set first to show it is not sent: neither request carries MRHSession,
        // and afterwards the session is the token page's cookie.
        client.setSession("stale");
        CString clientData, user("keep"), password("keep-pw");
        ASSERT_EQ(client.DoPrelogon(clientData, user, password), 0);
        EXPECT_EQ(str(clientData), "B");
        EXPECT_EQ(str(user), "keep");
        // The pre-logon form held only client_data, so user and password keep what the caller
        // passed.
        EXPECT_EQ(str(password), "keep-pw");
        EXPECT_STREQ(client.getSession().c_str(), "tokensession");

        const std::vector<std::string> heads = gateway.requests();
        ASSERT_EQ(heads.size(), before + 2);
        // After unique=, the token target has 16 characters, the length of SGetRandomHexString's
        // default output.
        EXPECT_EQ(Target(heads[before]).size(), std::string(kTokenPrefix).size() + 16);
        EXPECT_FALSE(Contains(heads[before], "MRHSession"));
        // The /vs1 path of the host string becomes a VHOST cookie.
        EXPECT_TRUE(Contains(heads[before], "Cookie: VHOST=vs1\r\n"));
        const std::string target = Target(heads[before + 1]);
        ASSERT_EQ(target.rfind(kPrelogonPrefix, 0), 0u);
        // The client data lies between pre_inspection= and &check=1&unique=. Decoded, it must
        // equal the signed text built here from the same parts.
        const std::string sent = target.substr(sizeof kPrelogonPrefix - 1, target.find("&check=1&unique=") -
                                                                                (sizeof kPrelogonPrefix - 1));
        const std::string data = Decode(sent);
        const bool no = false;
        const std::string expectedAgent = str(SBuildAgentInfo("2.0", "standalone", false, &no, "/vs1", nullptr));
        const std::string text = "session=&device_info=" + expectedAgent + "&agent_result=&token=tok123";
        EXPECT_EQ(data, text + "&signature=" + PythonHmac(text));
        // No raw space appears: the data is percent-encoded in the target.
        EXPECT_FALSE(Contains(sent, " ")) << sent;
        EXPECT_FALSE(Contains(heads[before + 1], "MRHSession"));
    }
}

TEST_F(SwellgateLogonTest, PrelogonFormReadsNamesAndValuesByPosition)
{
    GatewaySimulator gateway = kPages.start({Script(kPrelogonPrefix, "200#positional,200#noform,200#noname,404")});
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    USwellgate client("127.0.0.1", static_cast<uint16_t>(gateway.httpPort()), SWELLGATE_FLAG_PLAIN_HTTP);
    struct Case {
        std::string clientData, user, password, logged;
    };
    // The positional form is followed by a page without <form>, one without <name>, and a 404.
    // Each failure gives empty client data, leaves user and password as passed, and logs its own
    // message.
    const Case cases[] = {
        {"C", "D", "B", ""},  // names 0..4, values 0..3: each name takes the value at its index
        {"", "u", "p", "node <form> was not found"},
        {"", "u", "p", "node <name> was not found"},
        {"", "u", "p", "sendPrelogonClientData - EXCEPTION"},
    };
    for (const Case& c : cases) {
        CapturingErrorLog log;
        CString user("u"), password("p");
        // The data holds a space, %, #, a control byte, a two-byte UTF-8 character and <&>, to
        // show which of them get encoded in the target.
        EXPECT_EQ(str(client.sendPrelogonClientData("a b%#\x01\xc3\xa9<&>", user, password)), c.clientData);
        EXPECT_EQ(str(user), c.user);
        EXPECT_EQ(str(password), c.password);
        if (!c.logged.empty()) {
            EXPECT_TRUE(Contains(log.text(), c.logged)) << log.text();
        }
    }
    // Space, %, # and the bytes 0x01, 0xC3 and 0xA9 are percent-encoded, while <, & and > appear
    // as they are.
    for (const std::string& head : gateway.requests())
        EXPECT_TRUE(Contains(Target(head), "pre_inspection=a%20b%25%23%01%C3%A9<&>&check=1&unique=")) << head;
}

// ---------------------------------------------------------------------------------------
// Logon form and logon with given credentials
// ---------------------------------------------------------------------------------------

TEST_F(SwellgateLogonTest, LogonFormTakesTheLaterExactName)
{
    // The form lists username twice and Username once. The later exact match, later, wins, and the
    // differently cased name is ignored.
    GatewaySimulator gateway = kPages.start({Script(kFormPrefix, "200#form")});
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    CString user("old"), password("old");
    EXPECT_EQ(SGetSwellgateLogonForm("127.0.0.1", gateway.httpPort(), user, password, SWELLGATE_FLAG_PLAIN_HTTP), 0);
    EXPECT_EQ(str(user), "later");
    EXPECT_EQ(str(password), "formpw");
    const std::vector<std::string> heads = gateway.requests();
    ASSERT_EQ(heads.size(), 1u);
    // The form request carries no cookie of any kind.
    EXPECT_FALSE(Contains(heads[0], "Cookie"));

    user = "old";
    // With port 65536 the call throws, and user is found emptied afterwards.
    EXPECT_THROW(SGetSwellgateLogonForm("127.0.0.1", 65536, user, password, SWELLGATE_FLAG_PLAIN_HTTP), UException);
    EXPECT_EQ(str(user), "");
}

TEST_F(SwellgateLogonTest, LogonWithGivenCredentials)
{
    struct Case {
        const char* name;
        bool tls;
        const char* token;  // answer of the token page
        const char* post;   // answer of the logon post
        int result;
        const char* bodyTail;  // after the fixed fields
    };
    // A 401 still succeeds when it sets the session cookie. No cookie, or a cookie set to deleted,
    // gives SWELLGATE_LOGON_FAILED, and a reset connection gives the code the last row expects.
    const Case cases[] = {
        {"no token", false, "200#notoken", "200#session", 0, ""},
        {"prelogon", true, "200#token", "200#session", 0, "&client_data=B"},
        {"401 with cookie", false, "200#notoken", "401#session", 0, ""},
        {"no cookie", false, "200#notoken", "200", SWELLGATE_LOGON_FAILED, ""},
        {"deleted cookie", true, "200#notoken", "200#deleted", SWELLGATE_LOGON_FAILED, ""},
        {"no answer", false, "200#notoken", "reset", 104, ""},
    };
    for (const Case& c : cases) {
        // Each row starts its own simulator. client_data is added to the body only in the row
        // whose token page has a token.
        GatewaySimulator gateway = kPages.start({Script(kTokenPrefix, c.token), Script(kPrelogonPrefix, "200#prelogon"),
                                  Script(kPost, c.post)},
                                 leaf(), kSecondHost);
        ASSERT_TRUE(gateway.ok()) << gateway.error();
        CapturingErrorLog log;
        const int port = c.tls ? gateway.httpsPort() : gateway.httpPort();
        CString session("unchanged");
        // User a b and password p\xe9 exercise the encoding: each byte of both is percent-encoded,
        // giving %61%20%62 and %70%E9.
        const int result = SDoSwellgateLogin("127.0.0.1/vs2", port, "a b", "p\xe9", session,
                                             c.tls ? 0u : SWELLGATE_FLAG_PLAIN_HTTP);
        EXPECT_EQ(result, c.result) << c.name;
        // The session argument is changed only on success.
        EXPECT_EQ(str(session), result == 0 ? "logonsession" : "unchanged") << c.name;

        const std::vector<std::string> heads = gateway.requests();
        ASSERT_FALSE(heads.empty()) << c.name;
        const std::string post = heads.back();
        // The body of the last request is the logon post's body.
        const std::string body = gateway.requestBodies().at(heads.size() - 1);
        const std::string expectedBody = std::string("username=%61%20%62&password=%70%E9") + kFormTail + c.bodyTail;
        EXPECT_EQ(body, expectedBody) << c.name;
        // The whole request head is compared, header order included; the vhost vs2 comes from the
        // host string.
        EXPECT_EQ(post, "POST /my.activation.php3 HTTP/1.1\r\nContent-Length: " + std::to_string(expectedBody.size()) +
                            "\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nContent-Type: application/x-www-form-urlencoded\r\nUser-Agent: " +
                            SGetSwellgateUserAgent() + "\r\nConnection: close\r\nCookie: VHOST=vs2\r\n\r\n")
            << c.name;
        // Neither the user name nor the encoded password appears in the log.
        EXPECT_FALSE(Contains(log.text(), "a b")) << c.name;
        EXPECT_FALSE(Contains(log.text(), "%70%E9")) << c.name;
        // The pre-logon notice is logged exactly when the token page had no token.
        EXPECT_EQ(Contains(log.text(), "prelogon is not enabled or Swellgate server has version below 5.5"),
                  std::string(c.token) == "200#notoken")
            << c.name;
    }
}

// ---------------------------------------------------------------------------------------
// Logon that gathers its credentials
// ---------------------------------------------------------------------------------------

TEST_F(SwellgateLogonTest, GatheringLogonFollowsRedirects)
{
    struct Case {
        const char* name;
        std::string host;
        std::vector<std::string> script;
        int result;
        std::vector<std::string> sent;  // host and target of each request after the first form
    };
    const std::string token = Script(kTokenPrefix, "200#notoken");
    const std::string form = Script(kFormPrefix, "200#form");
    // Five redirects on the same host are followed to a 200. In the six-redirect row, /r1
    // redirects to itself, so five GETs of /r1 are seen and the sixth redirect is not followed.
    // LocalHost matches localhost whatever the case, while a missing or ftp location fails right
    // after the post.
    const Case cases[] = {
        {"five same-host redirects",
         "127.0.0.1",
         {token, form, Script(kPost, "302>/r1#session"), "/r=302>/r2,302>/r3,302>/r4,302>/r5,200#session"},
         0,
         {"POST /my.activation.php3", "GET /r1", "GET /r2", "GET /r3", "GET /r4", "GET /r5"}},
        {"six same-host redirects",
         "127.0.0.1",
         {token, form, Script(kPost, "302>/r1#session"), "/r=302>/r1"},
         -1,
         {"POST /my.activation.php3", "GET /r1", "GET /r1", "GET /r1", "GET /r1", "GET /r1"}},
        {"host differing in case",
         "localhost",
         {token, form, Script(kPost, "302>http://LocalHost:{http}/done#session"), "/done=200"},
         0,
         {"POST /my.activation.php3", "GET /done"}},
        {"no location", "127.0.0.1", {token, form, Script(kPost, "302>-#session")}, -1, {"POST /my.activation.php3"}},
        {"ftp location",
         "127.0.0.1",
         {token, form, Script(kPost, "302>ftp://127.0.0.1/x#session")},
         -1,
         {"POST /my.activation.php3"}},
    };
    for (const Case& c : cases) {
        // nullptr in place of leaf(): these rows use HTTP only.
        GatewaySimulator gateway = kPages.start(c.script, nullptr, kSecondHost);
        ASSERT_TRUE(gateway.ok()) << gateway.error();
        CapturingErrorLog log;
        LogonHost host;
        USwellgate client(c.host.c_str(), static_cast<uint16_t>(gateway.httpPort()), SWELLGATE_FLAG_PLAIN_HTTP);
        client.setEventHandler(&host);
        CString session;
        EXPECT_EQ(client.DoSwellgateLogin(session), c.result) << c.name;
        EXPECT_EQ(str(session), c.result == 0 ? "logonsession" : "") << c.name;
        // The form supplied both user and password, so the host is never asked.
        EXPECT_TRUE(host.asked.empty()) << c.name;
        std::vector<std::string> sent;
        const std::vector<std::string> heads = gateway.requests();
        // Requests 0 and 1 are the token and form requests. From index 2 on, each is reduced to
        // its method and target.
        for (size_t i = 2; i < heads.size(); ++i)
            sent.push_back(heads[i].substr(0, heads[i].find(' ')) + " " + Target(heads[i]));
        EXPECT_EQ(sent, c.sent) << c.name;
        // The first request after the post, at index 3, carries the session cookie that the post
        // set.
        if (heads.size() > 3) {
            EXPECT_TRUE(Contains(heads[3], "Cookie: MRHSession=logonsession\r\n")) << c.name;
        }
        EXPECT_TRUE(Contains(log.text(), c.result == 0 ? "0,,,, Logon is successfull\n" : "0,,,, Logon failed\n"))
            << c.name;
        if (std::string(c.name) == "six same-host redirects") {
            EXPECT_TRUE(Contains(log.text(), "Failed to login. Only a limited number redirection is allowed."));
        }
        if (std::string(c.name) == "five same-host redirects") {
            // The user taken from the form, later, is kept as the logon user.
            EXPECT_EQ(str(client.getLogonUser()), "later");
        }
    }
}

TEST_F(SwellgateLogonTest, MoveToAnotherHostStartsOverWithFreshCredentials)
{
    // First host: the pre-logon answer gives client data, user and password; the post moves
    // the logon to 127.0.0.2, whose pre-logon answer gives client data alone: the host is
    // asked, with empty credentials.
    GatewaySimulator gateway = kPages.start({Script(kTokenPrefix, "200#token"), Script(kPrelogonPrefix, "200#precreds,200#prelogon"),
                              Script(kPost, "302>http://127.0.0.2:{http}/vs9/#session,200#session")},
                             nullptr, kSecondHost);
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    LogonHost host;
    USwellgate client("127.0.0.1", static_cast<uint16_t>(gateway.httpPort()), SWELLGATE_FLAG_PLAIN_HTTP);
    client.setEventHandler(&host);
    CString session;
    ASSERT_EQ(client.DoSwellgateLogin(session), 0);
    // The target switched to the redirect's host, with vhost vs9 taken from the path without its
    // trailing slash.
    EXPECT_EQ(str(client.getTarget().host), "127.0.0.2");
    EXPECT_EQ(str(client.getTarget().vhost), "vs9");
    // The host is asked once, with empty user and password: the new gateway's pre-logon gave none,
    // and the first gateway's credentials were not carried over.
    ASSERT_EQ(host.asked.size(), 1u);
    EXPECT_EQ(host.asked[0], std::make_pair(std::string(), std::string()));
    const std::vector<std::string> heads = gateway.requests();
    // The fourth request is the first to the new host. It carries the new vhost and no session
    // cookie from the old host.
    ASSERT_EQ(heads.size(), 6u);
    EXPECT_TRUE(Contains(heads[3], "Host: 127.0.0.2:"));
    EXPECT_FALSE(Contains(heads[3], "MRHSession"));
    EXPECT_TRUE(Contains(heads[3], "VHOST=vs9"));
    // The first post used the user and password from the first pre-logon page, each fully
    // percent-encoded.
    EXPECT_EQ(gateway.requestBodies().at(2).rfind("username=" + str(SPercentEncodeAll("preuser")) + "&password=" +
                                               str(SPercentEncodeAll("prepw")) + "&",
                                           0),
              0u);
    // The second post carries what the host gave, never the first gateway's password.
    const std::string second = gateway.requestBodies().at(5);
    EXPECT_EQ(second.rfind("username=" + str(SPercentEncodeAll("asked-user")) + "&password=" +
                               str(SPercentEncodeAll("asked-password")) + "&",
                           0),
              0u)
        << second;
    EXPECT_TRUE(Contains(heads[5], "Host: 127.0.0.2:"));
}

TEST_F(SwellgateLogonTest, GatheringLogonFailures)
{
    struct Case {
        const char* name;
        std::vector<std::string> script;
        int (*run)(int port, LogonHost& host);
        int result;
    };
    const std::string token = Script(kTokenPrefix, "200#notoken");
    const std::string noPassword = Script(kFormPrefix, "200#nopassword");
    std::string pingPong;
    for (int i = 0; i < 8; ++i)
        pingPong += std::string(i ? "," : "") + "302>http://127.0.0." + (i % 2 ? "1" : "2") + ":{http}/";
    // Each row runs the login its own way: with no handler, with a host that cancels, through the
    // callback entry point without a callback, and against gateways that keep sending the logon
    // back and forth. The lambdas capture nothing, so each converts to the run pointer.
    const Case cases[] = {
        {"no event handler", {token, noPassword},
         [](int port, LogonHost&) {
             USwellgate client("127.0.0.1", static_cast<uint16_t>(port), SWELLGATE_FLAG_PLAIN_HTTP);
             client.setEventHandler(nullptr);
             CString session;
             return client.DoSwellgateLogin(session);
         },
         -1},
        {"user cancels", {token, noPassword},
         [](int port, LogonHost& host) {
             host.credentialsAnswer = EVENT_RESULT_CANCELLED;
             USwellgate client("127.0.0.1", static_cast<uint16_t>(port), SWELLGATE_FLAG_PLAIN_HTTP);
             client.setEventHandler(&host);
             CString session;
             return client.DoSwellgateLogin(session);
         },
         SWELLGATE_LOGON_CANCELLED},
        {"null callback", {token, noPassword},
         [](int port, LogonHost&) {
             CString session;
             return SDoSwellgateLogin2("127.0.0.1", static_cast<uint32_t>(port), nullptr, nullptr, session,
                                       SWELLGATE_FLAG_PLAIN_HTTP);
         },
         SWELLGATE_LOGON_CANCELLED},
        {"gateways sending the logon back and forth",
         {token, Script(kFormPrefix, "200#form"),
          Script(kPost, pingPong)},
         [](int port, LogonHost& host) {
             USwellgate client("127.0.0.1", static_cast<uint16_t>(port), SWELLGATE_FLAG_PLAIN_HTTP);
             client.setEventHandler(&host);
             CString session;
             return client.DoSwellgateLogin(session);
         },
         -1},
    };
    for (const Case& c : cases) {
        GatewaySimulator gateway = kPages.start(c.script, nullptr, kSecondHost);
        ASSERT_TRUE(gateway.ok()) << gateway.error();
        CapturingErrorLog log;
        LogonHost host;
        EXPECT_EQ(c.run(gateway.httpPort(), host), c.result) << c.name;
        EXPECT_TRUE(Contains(log.text(), "0,,,, Logon failed\n")) << c.name;
        // Nothing was posted without credentials; the ping-pong stops after six posts.
        size_t posts = 0;
        for (const std::string& head : gateway.requests())
            posts += head.rfind("POST ", 0) == 0;
        // Only the back-and-forth row, with three script lines and result -1, posts, and it does
        // so six times. In the other rows no password was obtained, so nothing is posted.
        EXPECT_EQ(posts, c.result == -1 && c.script.size() == 3 ? 6u : 0u) << c.name;
    }
}

TEST_F(SwellgateLogonTest, CallbackHandlerSuppliesCredentials)
{
    GatewaySimulator gateway = kPages.start({Script(kTokenPrefix, "200#notoken"), Script(kFormPrefix, "200#nopassword"),
                              Script(kPost, "200#session")},
                             nullptr, kSecondHost);
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    struct Data {
        int calls = 0;
        std::string seenUser;
    } data;
    // The lambda captures nothing, so it converts to the plain callback the entry point takes; the
    // user-data pointer carries the Data record through.
    auto callback = [](void* userData, CString& userName, CString& password) {
        Data* d = static_cast<Data*>(userData);
        ++d->calls;
        d->seenUser = str(userName);
        userName = "cb";
        password = "pw";
        return 0;
    };
    CString session;
    EXPECT_EQ(SDoSwellgateLogin2("127.0.0.1", static_cast<uint32_t>(gateway.httpPort()), callback, &data, session,
                                 SWELLGATE_FLAG_PLAIN_HTTP),
              0);
    EXPECT_EQ(str(session), "logonsession");
    EXPECT_EQ(data.calls, 1);
    // The callback first sees the user name from the form, nopw, and then replaces it.
    EXPECT_EQ(data.seenUser, "nopw");
    // cb and pw, percent-encoded byte by byte, start the post body.
    EXPECT_EQ(gateway.requestBodies().at(2).rfind("username=%63%62&password=%70%77&", 0), 0u);

    // A handler built without a callback answers agent-info requests as not handled and returns
    // itself as its IUEventHandler2.
    DoSwellgateLogin2Handler handler(nullptr, nullptr);
    AgentInfoRecord record;
    EXPECT_EQ(handler.RequestAgentInfo(record), EVENT_RESULT_NOT_HANDLED);
    EXPECT_EQ(handler.getEventHandler2(), static_cast<IUEventHandler2*>(&handler));
}
