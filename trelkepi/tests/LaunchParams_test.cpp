// The launch parameters as one table of launch texts, and the URL made from them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "UException.h"
#include "Uri.h"
#include "support/CapturingErrorLog.h"
#include "trelk/InputParamsBase.h"
#include "trelk/NAContainer/InputParams.h"
#include "trelk/qt/LaunchArguments.h"

namespace {

// A 32-character sid in mixed letter case. The table rejects 31 and 33 characters, and a '-' in
// place of one.
const std::string kSid = "0123456789abcdef0123456789ABCDEF";
// A complete launch text that passes; most cases append one key to it or vary one key.
const std::string kBase = "trelk-epi://launch?server=gw.example&port=443&protocol=https&sid=" + kSid;

// The reason of the parse's exception, or "" when it passed.
template <class Params>
std::string parse(const std::string& text, Params& params)
{
    // Collects what the parse logs, so refused cases stay out of the test output.
    CapturingErrorLog quiet;
    // A fresh table for each call, so nothing from an earlier parse is seen.
    UHashTable table;
    try {
        params.Parse(CString(text.c_str(), static_cast<int>(text.size())), table);
    } catch (const UException& e) {
        // Returning the message lets the callers compare its beginning, which carries the kind of
        // failure.
        return e.getMessage();
    }
    return "";
}

TEST(LaunchParams, Table)
{
    struct Case {
        // Key names match regardless of letter case, as the second row shows. The long passing row
        // is 10240 − 19 = 10221 characters, since kBase's '?' is at index 18. kBase with "&pad="
        // and 10240 more characters fails on length.
        std::string text;
        // Only this prefix is compared, because many messages go on to quote the escaped value.
        std::string error;  // the start of the exception text; "" passes
    } cases[] = {
        {kBase, ""},
        {"trelk-epi://x?SERVER=gw&Port=1&protocol=HTTPS&SID=" + kSid + "&server=gw2", ""},
        {std::string(10240 - kBase.size() - 5, 'x') + kBase.substr(0, 0) + "?a=1&" + kBase.substr(kBase.find('?') + 1) + "",
         ""},
        {kBase + "&pad=" + std::string(10240, 'x'), "EXCEPTION - string with input parameters is too long (length)"},
        {"", "EXCEPTION - string with input parameters is ill formatted"},
        {"trelk-epi://no-query", "EXCEPTION - string with input parameters is ill formatted"},
        {"trelk-epi://x?port=1&protocol=https&sid=" + kSid, "EXCEPTION - server parameter is missing"},
        {"trelk-epi://x?server=gw&port=0&protocol=https&sid=" + kSid, "EXCEPTION - port parameter is not valid, 0"},
        {"trelk-epi://x?server=gw&port=65536&protocol=https&sid=" + kSid, "EXCEPTION - port parameter is not valid"},
        {"trelk-epi://x?server=gw&port=443x&protocol=https&sid=" + kSid, "EXCEPTION - port parameter is not valid"},
        {"trelk-epi://x?server=gw&port=1&protocol=ftp&sid=" + kSid, "EXCEPTION - protocol parameter is not valid"},
        {"trelk-epi://x?server=gw&port=1&protocol=https&sid=" + kSid.substr(1), "EXCEPTION - sid parameter length is invalid"},
        {"trelk-epi://x?server=gw&port=1&protocol=https&sid=" + kSid + "0", "EXCEPTION - sid parameter length is invalid"},
        {"trelk-epi://x?server=gw&port=1&protocol=https&sid=" + kSid.substr(1) + "-", "EXCEPTION - sid parameter is not valid"},
        {kBase + "&sid", "EXCEPTION - sid parameter is missing"},  // the last occurrence wins
        {kBase + "&otc=ab-c", "EXCEPTION - otc parameter is not valid"},
        {kBase + "&token=a%20b", "EXCEPTION - token parameter is not valid"},
        {kBase + "&applaunch=yes", "EXCEPTION - applaunch parameter is not valid"},
        {kBase + "&&&applaunch=TRUE&", ""},
        {kBase + "&id0={A1:B2+C3}&version0=1.2.3.4&package0=dir/file.pkg", ""},
        {kBase + "&id0=a&version0=1.2.3&package0=p", "EXCEPTION - version0 parameter is not valid"},
        {kBase + "&id0=a&version0=1.2.3.4&package0=p&package1=q", "EXCEPTION - package1 exist but id1 is mising (package1 value)"},
        {kBase + "&id0=a&version0=1.2.3.4&package0=p&id2=z", ""},  // entries end at the missing id1
        {kBase + "&id0=a&version0=1.2.3.4&package0=p!", "EXCEPTION - package0 parameter is not valid"},
        {kBase + "&id0=a<b>&version0=1.2.3.4&package0=p", "EXCEPTION - id0 parameter is not valid"},
        // The server becomes a URL's host: only host names and addresses.
        {"trelk-epi://x?server=&port=1&protocol=https&sid=" + kSid, "EXCEPTION - server parameter is missing"},
        {"trelk-epi://x?server= &port=1&protocol=https&sid=" + kSid, "EXCEPTION - server parameter is missing"},
        {"trelk-epi://x?server=gw/evil&port=1&protocol=https&sid=" + kSid, "EXCEPTION - server parameter is not valid"},
        {"trelk-epi://x?server=gw#frag&port=1&protocol=https&sid=" + kSid, "EXCEPTION - server parameter is not valid"},
        {"trelk-epi://x?server=gw\\evil&port=1&protocol=https&sid=" + kSid, "EXCEPTION - server parameter is not valid"},
        {"trelk-epi://x?server=-gw&port=1&protocol=https&sid=" + kSid, "EXCEPTION - server parameter is not valid"},
        {"trelk-epi://x?server=gw:8443&port=1&protocol=https&sid=" + kSid, "EXCEPTION - server parameter is not valid"},
        {"trelk-epi://x?server=[2001:db8::1]&port=1&protocol=https&sid=" + kSid, ""},
        {"trelk-epi://x?server=[2001:db8::g]&port=1&protocol=https&sid=" + kSid, "EXCEPTION - server parameter is not valid"},
        {"trelk-epi://x?server=2001:db8::1&port=1&protocol=https&sid=" + kSid, ""},
        {"trelk-epi://x?server=192.0.2.7&port=1&protocol=https&sid=" + kSid, ""},
        // A "?" inside a value cuts the query there.
        {"trelk-epi://x?server=evil&port=1&protocol=https&sid=" + kSid + "&x=?server=gw&port=2&protocol=https&sid=" + kSid,
         ""},
    };
    for (const Case& c : cases) {
        // The trace is cut to 160 characters because some texts run past ten thousand.
        SCOPED_TRACE(c.text.substr(0, 160));
        // A new parameters object per row, so no value from a previous row can make a row pass.
        InputParamsBase params;
        const std::string error = parse(c.text, params);
        // An empty expectation compares the whole message (npos), so a passing row needs exactly
        // "", not merely any text.
        EXPECT_EQ(error.substr(0, c.error.empty() ? std::string::npos : c.error.size()), c.error);
    }
}

// A refused value reaches the log through the exception's text: escaped, and never a secret.
TEST(LaunchParams, RefusedValuesInTheLog)
{
    InputParamsBase params;
    // The newline in the server value appears escaped as \x0A, so a value cannot start a line of
    // its own in the log.
    EXPECT_EQ(parse("trelk-epi://x?server=gw\nfake&port=1&protocol=https&sid=" + kSid, params),
              "EXCEPTION - server parameter is not valid, gw\\x0Afake");
    const std::string secret = "s3cr3t";
    // A malformed sid, otc or token is refused, plain or percent-encoded, yet its value never
    // appears in the message.
    for (const std::string& text : {"trelk-epi://x?server=gw&port=1&protocol=https&sid=" + secret,
                                    "trelk-epi://x?server=gw&port=1&protocol=https&sid=" + secret + "%0A",
                                    kBase + "&otc=" + secret + "-", kBase + "&token=" + secret + "%20"}) {
        const std::string error = parse(text, params);
        EXPECT_THAT(error, testing::StartsWith("EXCEPTION - ")) << text;
        EXPECT_THAT(error, testing::Not(testing::HasSubstr(secret))) << text;
    }
    // The container parameters add a resource name. A carriage return in it is escaped as \x0D,
    // while '<' is quoted as it stands.
    InputParams na;
    EXPECT_EQ(parse(kBase + "&resourcename=a\r<b&resourcetype=x", na),
              "EXCEPTION - resourcename parameter is not valid, a\\x0D<b");
}

TEST(LaunchParams, Values)
{
    InputParamsBase params;
    // The keys' letter case does not matter and "0443" reads as 443. The protocol is kept exactly
    // as given ("HTTPS"), and '+' in a value decodes to a space ("A+B" becomes "A B").
    ASSERT_EQ(parse("trelk-epi://x?SERVER=gw&Port=0443&protocol=HTTPS&SID=" + kSid +
                        "&id0=A+B&version0=1.2.3.4&package0=p.pkg&applaunch=TRUE&token=t0k",
                    params),
              "");
    EXPECT_STREQ(params.m_server, "gw");
    EXPECT_EQ(params.m_port, 443);
    EXPECT_STREQ(params.m_protocol, "HTTPS");
    EXPECT_TRUE(params.m_appLaunch);
    EXPECT_STREQ(params.m_token, "t0k");
    ASSERT_EQ(params.m_packages.size(), 1u);
    EXPECT_STREQ(params.m_packages[0].id, "A B");

    InputParams na;
    EXPECT_EQ(parse(kBase + "&resourcename=Net Access 1&resourcetype=network_access", na), "");
    EXPECT_STREQ(na.m_resourceName, "Net Access 1");
    InputParams bad;
    // Spaces are accepted in a resource name, but '<', '%' and '*' are refused.
    for (const char* name : {"a<b", "50%", "a*b"})
        EXPECT_EQ(parse(kBase + "&resourcename=" + name + "&resourcetype=x", bad).substr(0, 48),
                  "EXCEPTION - resourcename parameter is not valid,") << name;
    // A dash in the resource type is refused, though "network_access" passes.
    EXPECT_EQ(parse(kBase + "&resourcename=a&resourcetype=x-y", bad).substr(0, 48),
              "EXCEPTION - resourcetype parameter is not valid,");
    EXPECT_EQ(parse(kBase + "&resourcetype=x", bad), "EXCEPTION - resourcename parameter is missing");

    // toUrl lowercases the scheme and drops the port when it is the scheme's default (443 for
    // https), keeping 8080 for http. It brackets a bare IPv6 address and does not bracket one
    // twice.
    EXPECT_EQ(trelk::toUrl("https", "gw", 443), QUrl("https://gw"));
    EXPECT_EQ(trelk::toUrl("HTTP", "gw", 8080), QUrl("http://gw:8080"));
    EXPECT_EQ(trelk::toUrl("https", "2001:db8::1", 443), QUrl("https://[2001:db8::1]"));
    EXPECT_EQ(trelk::toUrl("https", "[2001:db8::1]", 8443), QUrl("https://[2001:db8::1]:8443"));
    CapturingErrorLog quiet;
    // An unknown scheme throws; the quiet log above collects what the throw writes.
    EXPECT_THROW(trelk::toUrl("gopher", "gw", 70), UException);
}

TEST(LaunchArguments, TheCopyKeepsWhatTheCommandLineNoLongerShows)
{
    std::vector<std::string> texts = {"trelkepi", "-platform", "offscreen", kBase, "--cleanup", ""};
    // argv points into texts, so the masking seen below happens in those very buffers.
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    // A null entry closes the list, as in a real argv.
    argv.push_back(nullptr);

    // After construction the visible arguments are overwritten in place. "offscreen" and the
    // launch text become asterisks of the same length, while the program name, the options and the
    // empty text stay. argv() returns a copy of the original texts.
    trelk::qt::LaunchArguments arguments(static_cast<int>(texts.size()), argv.data());
    ASSERT_EQ(arguments.argc(), 6);
    const std::vector<std::string> shown = {"trelkepi", "-platform", "*********", std::string(kBase.size(), '*'),
                                            "--cleanup", ""};
    const std::vector<std::string> original = {"trelkepi", "-platform", "offscreen", kBase, "--cleanup", ""};
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(std::string(argv[i]), shown[i]);
        EXPECT_EQ(std::string(arguments.argv()[i]), original[i]);
    }
    // The copy is null-terminated at index argc, like a real argv.
    EXPECT_EQ(arguments.argv()[6], nullptr);
}

}  // namespace
