// The profile parser over small documents, and the profile download against the simulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "ScriptedGateway.h"
#include "support/CapturingErrorLog.h"
#include "trelk/qt/ConnectivityProfileParser.h"
#include "trelk/qt/ProfileManager.h"

using testing::ElementsAre;
using testing::HasSubstr;
using trelk::qt::ConnectivityProfile;
using trelk::qt::ConnectivityProfileParser;

namespace {

const std::string kServers = "<SERVERS><SITEM><ADDRESS>gw.example</ADDRESS><ALIAS>Main</ALIAS></SITEM>"
                             "<SITEM/></SERVERS>";
const std::string kSession = "<SESSION><SAVEONEXIT>1</SAVEONEXIT><PASSWORD_POLICY><MODE>m</MODE><TIMEOUT>30</TIMEOUT>"
                             "</PASSWORD_POLICY><UPDATE><MODE>u</MODE></UPDATE></SESSION>";
const std::string kLocations = "<LOCATIONS><CORPORATE><DNSSUFFIX>corp.example</DNSSUFFIX><DNSSUFFIX>b</DNSSUFFIX>"
                               "</CORPORATE></LOCATIONS>";
const std::string kWindows = "<AUTOUPDATE><PACKAGE><ITEM><FILE>f.exe</FILE><VERSION>1</VERSION></ITEM>"
                             "<SOURCE>/w</SOURCE><NEEDINSTALL>yes</NEEDINSTALL>"
                             "<ITEM><FILE>g.exe</FILE></ITEM><SOURCE>/w2</SOURCE><NEEDINSTALL>no</NEEDINSTALL>"
                             "</PACKAGE></AUTOUPDATE>";
const std::string kMac = "<AUTOUPDATE_MAC><PACKAGE><ITEM><ID>mac</ID></ITEM></PACKAGE></AUTOUPDATE_MAC>";
const std::string kLinux = "<AUTOUPDATE_LINUX><PACKAGE><ITEM><ID>PolicyServer</ID><VERSION>7261.2025.1009.2</VERSION>"
                           "<SIGNATURE>c2ln</SIGNATURE><SOURCE>/public/download/linux_policyserver.tar</SOURCE></ITEM>"
                           "<ITEM><ID>OesisInspector</ID></ITEM></PACKAGE></AUTOUPDATE_LINUX>";
const std::string kServerIp = "<ServerIpCheck><ServerIPCheckEnabled>false</ServerIPCheckEnabled>"
                              "<IP_ServerIP>127.0.0.1</IP_ServerIP><IP_ServerIP>::1</IP_ServerIP></ServerIpCheck>";
const std::string kLocalNet = "<LocalNetCheck><LocalNetCheckEnabled>1</LocalNetCheckEnabled>"
                              "<Lan_LocalSubnetRange> 203.0.113.0/24 </Lan_LocalSubnetRange></LocalNetCheck>";

std::string document(const std::string& body)
{
    return "<?xml version=\"1.0\"?><PROFILE>" + body + "</PROFILE>";
}

TEST(ConnectivityProfileParser, WholeProfile)
{
    ConnectivityProfileParser parser;
    ASSERT_TRUE(parser.Parse(document(kServers + kSession + kLocations + kWindows + kMac + kLinux + kServerIp + kLocalNet)));
    const ConnectivityProfile& p = parser.profile();
    ASSERT_EQ(p.servers.size(), 2u);
    EXPECT_EQ(p.servers[0].address, "gw.example");
    EXPECT_EQ(p.servers[0].alias, "Main");
    EXPECT_EQ(p.servers[1].address, "");
    EXPECT_EQ(p.saveOnExit, "1");
    EXPECT_EQ(p.passwordPolicyMode, "m");
    EXPECT_EQ(p.passwordPolicyTimeout, "30");
    EXPECT_EQ(p.updateMode, "u");
    EXPECT_THAT(p.dnsSuffixes, ElementsAre("corp.example", "b"));
    ASSERT_EQ(p.windowsPackages.size(), 1u);  // the second ITEM group overwrites the first
    EXPECT_EQ(p.windowsPackages[0].file, "g.exe");
    EXPECT_EQ(p.windowsPackages[0].version, "1");
    EXPECT_EQ(p.windowsPackages[0].source, "/w2");
    ASSERT_EQ(p.macPackages.size(), 1u);
    ASSERT_EQ(p.linuxPackages.size(), 2u);
    EXPECT_EQ(p.linuxPackages[0].id, "PolicyServer");
    EXPECT_EQ(p.linuxPackages[0].signature, "c2ln");
    EXPECT_EQ(p.linuxPackages[0].source, "/public/download/linux_policyserver.tar");
    EXPECT_EQ(p.linuxPackages[0].minVersion, "");
    EXPECT_THAT(p.validVsIps, ElementsAre("127.0.0.1", "::1"));
    EXPECT_THAT(p.lanSubnetRanges, ElementsAre(" 203.0.113.0/24 "));
}

TEST(ConnectivityProfileParser, EdgeCases)
{
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        size_t servers;
        size_t ranges;
        const char* logged;  // a line holding this text
    } cases[] = {
        {"no section at all", document("<OTHER/>"), true, 0, 0, "Element not found, SERVERS"},
        {"only the last sections", document(kServerIp + kLocalNet), true, 0, 0, "Element not found, SERVERS"},
        {"no LOCATIONS: the seek eats the rest", document(kServers + kSession + kLinux + kLocalNet), true, 2, 0,
         "Element not found, LOCATIONS"},
        {"out of order", document(kSession + kServers), true, 2, 0, "Element not found, SESSION"},
        {"repeated section", document(kServers + kServers + kSession + kLocations + kWindows + kMac + kLinux + kServerIp + kLocalNet),
         true, 2, 1, ""},
        {"a line break in a value is logged escaped",
         document(kServers + kSession + kLocations + kWindows + kMac + kLinux +
                  "<ServerIpCheck><IP_ServerIP>127.0.0.1&#10;forged</IP_ServerIP></ServerIpCheck>"),
         true, 2, 0, "Valid VS IP, 127.0.0.1\\x0Aforged"},
        {"whitespace between entries", document("<SERVERS><SITEM/>\n  <SITEM/></SERVERS>"), true, 2, 0, ""},
        {"whitespace inside an entry", document("<SERVERS><SITEM>\n<ADDRESS>a</ADDRESS></SITEM></SERVERS>"), false, 0,
         0, "Failed to parse servers"},
        {"whitespace before the end of a list", document("<SERVERS><SITEM/>\n</SERVERS>"), false, 1, 0,
         "Malformed XML. </SERVERS> not found"},
        {"two CORPORATE", document(kServers + kSession + "<LOCATIONS><CORPORATE/><CORPORATE/></LOCATIONS>"), false, 2, 0,
         "Location parsing failed"},
        {"Windows ITEM without SOURCE",
         document(kServers + kSession + kLocations + "<AUTOUPDATE><PACKAGE><ITEM/><NEEDINSTALL/></PACKAGE></AUTOUPDATE>"),
         false, 2, 0, "Unexpected XML tag, NEEDINSTALL"},
        // The entry is appended before its end-tag check fails.
        {"element inside a leaf", document("<SERVERS><SITEM><ADDRESS><B/></ADDRESS></SITEM></SERVERS>"), false, 1, 0,
         ""},
        // Each structure fault refuses the profile, in whichever section it stands.
        {"third child in a policy group",
         document(kServers + "<SESSION><PASSWORD_POLICY><MODE>m</MODE><TIMEOUT>1</TIMEOUT><X/></PASSWORD_POLICY></SESSION>"),
         false, 2, 0, "End tag </PASSWORD_POLICY> not found"},
        {"unknown SESSION entry", document(kServers + "<SESSION><X/></SESSION>"), false, 2, 0, "Unexpected XML tag, X"},
        {"SESSION ended by another end tag", document(kServers + "<SESSION><UPDATE></UPDATE></SESSION>"), false, 2, 0,
         "Malformed XML. </SESSION> not found"},
        {"unknown CORPORATE entry", document(kServers + kSession + "<LOCATIONS><CORPORATE><X/></CORPORATE></LOCATIONS>"),
         false, 2, 0, "Unexpected XML tag, X"},
        {"CORPORATE inside CORPORATE",
         document(kServers + kSession + "<LOCATIONS><CORPORATE><CORPORATE/></CORPORATE></LOCATIONS>"), false, 2, 0,
         "Malformed XML. </CORPORATE> not found"},
        {"unknown Windows ITEM entry",
         document(kServers + kSession + kLocations + "<AUTOUPDATE><PACKAGE><ITEM><X/></ITEM></PACKAGE></AUTOUPDATE>"),
         false, 2, 0, "Unexpected XML tag, X"},
        {"Windows ITEM inside ITEM",
         document(kServers + kSession + kLocations + "<AUTOUPDATE><PACKAGE><ITEM><ITEM/></ITEM></PACKAGE></AUTOUPDATE>"),
         false, 2, 0, "Malformed XML. </ITEM> not found"},
        {"Windows PACKAGE inside PACKAGE",
         document(kServers + kSession + kLocations + "<AUTOUPDATE><PACKAGE><PACKAGE/></PACKAGE></AUTOUPDATE>"), false, 2,
         0, "Malformed XML. </PACKAGE> not found"},
        {"AUTOUPDATE inside AUTOUPDATE",
         document(kServers + kSession + kLocations + "<AUTOUPDATE><AUTOUPDATE/></AUTOUPDATE>"), false, 2, 0,
         "Windows auto update package parsing failed"},
        {"AUTOUPDATE_MAC inside itself",
         document(kServers + kSession + kLocations + kWindows + "<AUTOUPDATE_MAC><AUTOUPDATE_MAC/></AUTOUPDATE_MAC>"),
         false, 2, 0, "MAC auto update package parsing failed"},
        {"unknown Linux ITEM entry",
         document(kServers + kSession + kLocations + kWindows + kMac +
                  "<AUTOUPDATE_LINUX><PACKAGE><ITEM><FILE/></ITEM></PACKAGE></AUTOUPDATE_LINUX>"),
         false, 2, 0, "Unexpected XML tag, FILE"},
        {"Linux ITEM inside ITEM",
         document(kServers + kSession + kLocations + kWindows + kMac +
                  "<AUTOUPDATE_LINUX><PACKAGE><ITEM><ITEM/></ITEM></PACKAGE></AUTOUPDATE_LINUX>"),
         false, 2, 0, "Linux auto update package parsing failed"},
        {"Linux PACKAGE inside PACKAGE",
         document(kServers + kSession + kLocations + kWindows + kMac +
                  "<AUTOUPDATE_LINUX><PACKAGE><PACKAGE/></PACKAGE></AUTOUPDATE_LINUX>"),
         false, 2, 0, "Malformed XML. </PACKAGE> not found"},
        {"unknown ServerIpCheck entry",
         document(kServers + kSession + kLocations + kWindows + kMac + kLinux + "<ServerIpCheck><X/></ServerIpCheck>"),
         false, 2, 0, "Valid Virtual Server IP parsing failed"},
        {"ServerIpCheck inside itself",
         document(kServers + kSession + kLocations + kWindows + kMac + kLinux +
                  "<ServerIpCheck><ServerIpCheck/></ServerIpCheck>"),
         false, 2, 0, "Malformed XML. </ServerIpCheck> not found"},
        {"unknown LocalNetCheck entry",
         document(kServers + kSession + kLocations + kWindows + kMac + kLinux + kServerIp +
                  "<LocalNetCheck><X/></LocalNetCheck>"),
         false, 2, 0, "Local subnet range parsing failed"},
        {"LocalNetCheck inside itself",
         document(kServers + kSession + kLocations + kWindows + kMac + kLinux + kServerIp +
                  "<LocalNetCheck><LocalNetCheck/></LocalNetCheck>"),
         false, 2, 0, "Malformed XML. </LocalNetCheck> not found"},
        // Not well-formed: no profile at all, whatever came before the fault.
        {"cut off between sections", "<PROFILE>" + kServers, false, 2, 0, "Malformed XML document"},
        {"cut off inside a section", "<PROFILE><SERVERS><SITEM>", false, 1, 0, ""},
        {"not XML", "this is not xml", false, 0, 0, "Malformed XML document"},
        {"empty", "", false, 0, 0, "Malformed XML document"},
        {"mismatched tags", document(kServers) + "</OTHER>", false, 2, 0, "Malformed XML document"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingErrorLog log;
        ConnectivityProfileParser parser;
        EXPECT_EQ(parser.Parse(c.text), c.ok);
        EXPECT_EQ(parser.profile().servers.size(), c.servers);
        EXPECT_EQ(parser.profile().lanSubnetRanges.size(), c.ranges);
        if (*c.logged) {
            EXPECT_THAT(log.lines(), testing::Contains(HasSubstr(c.logged)));
        }
    }
}

TEST(ConnectivityProfileParser, ReadsADownloadedBodyUpToAFirstNul)
{
    QByteArray body = QByteArray::fromStdString(
        document(kServers + kSession + kLocations + kWindows + kMac + kLinux + kServerIp + kLocalNet));
    body.append('\0').append("</broken");
    ConnectivityProfileParser parser;
    ASSERT_TRUE(parser.Parse(body));
    EXPECT_EQ(parser.profile().servers.size(), 2u);
    EXPECT_THAT(parser.profile().lanSubnetRanges, ElementsAre(" 203.0.113.0/24 "));
    EXPECT_FALSE(ConnectivityProfileParser().Parse(body.left(body.indexOf("</PROFILE>"))));
}

TEST(ProfileManager, DownloadsParseIntoAFreshRecord)
{
    const std::string profile = document(kServers + kServerIp);
    std::string escaped;
    for (char ch : profile)
        escaped += ch == '"' ? std::string("\\\"") : std::string(1, ch);
    testsupport::ScriptedGateway gateway(R"({"/pre/config.php?version=2.0": [{"status": 200, "body": ")" + escaped +
                                         R"("}, {"status": 200, "body": ")" + escaped +
                                         R"("}, {"status": 200, "body": "<PROFILE><SERVERS>"}, {"status": 404}]})");
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    trelk::qt::ProfileManager manager(false);
    const QUrl url = gateway.url("/pre/config.php?version=2.0");
    struct Step {
        bool success;
        const char* failure;
        size_t servers;
    } steps[] = {{true, "", 2}, {true, "", 2}, {false, "pre-config XML parsing failed", 0}, {false, "Network error", 0}};
    for (const Step& step : steps) {
        QSignalSpy ok(&manager, &trelk::qt::ProfileManager::ProfileDownloadSuccess);
        QSignalSpy failed(&manager, &trelk::qt::ProfileManager::ProfileDownloadFailed);
        manager.DownloadProfile(url);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ok.count() + failed.count() > 0; }, 20000));
        EXPECT_EQ(ok.count(), step.success ? 1 : 0);
        if (!step.success) {
            EXPECT_EQ(failed.first().at(0).toString(), step.failure);
        } else {
            EXPECT_EQ(manager.GetProfile().servers.size(), step.servers);  // a second download does not append
            EXPECT_TRUE(manager.client().m_data.isEmpty()) << "the parsed document is kept";
        }
    }
}

}  // namespace
