// Network-access launches against the gateway simulator: the one-time-code exchange, the
// launch report with its cookies, attaching and rejecting a second launch, and a gateway the
// user does not trust that is never contacted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <map>
#include <memory>

#include "ProfileBuilder.h"
#include "HttpHead.h"
#include "ModalAnswer.h"
#include "ScriptedGateway.h"
#include "support/CapturingErrorLog.h"
#include "support/ScratchFolder.h"
#include "trelk/qt/EventLoopEnd.h"
#include "trelk/qt/Session.h"
#include "trelk/qt/SessionManager.h"

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using trelk::qt::SessionManager;

namespace {

const std::string kSid = "0123456789abcdef0123456789abcdef";
const std::string kTraded = "TRADED0123456789abcdef0123456789";

struct Launcher {
    explicit Launcher(const std::string& exchange, bool trusted = true, TestCA::Kind leaf = TestCA::Valid,
                      const std::string& report = R"({"status": 200})", std::vector<std::string> gatewayArgs = {})
        : gateway(R"({"/vdesk/get_sessid_for_token.php3": [)" + exchange +
                      R"(], "/landing": [{"status": 200}], "/my.report.na": [)" + report + R"(],
                     "/pre/config.php?version=2.0": [{"stall": true}]})",
                  leaf, std::move(gatewayArgs))
    {
        manager.setTrustCheck([this, trusted](const QString&, bool networkAccess, const std::string&) {
            asked += networkAccess ? 1 : 0;
            return trusted;
        });
        manager.setExchangeTimeout(5000);
    }
    /// Lets the manager take plain HTTP gateways, as ALLOW_HTTP_SERVERS in the flags file does.
    void allowPlainHttp()
    {
        manager.setConfigFile(QString::fromStdString(flags.write("trelk_epi.conf", "ALLOW_HTTP_SERVERS=yes\n")));
    }
    bool launch(const std::string& sid, const std::string& extra, const std::string& protocol = "https",
                SessionManager::LaunchAnswer answer = {})
    {
        const std::string origin = gateway.origin(protocol == "https");
        const std::string port = origin.substr(origin.rfind(':') + 1);
        return manager.CreateAndLaunchSession(
            QUrl(QString::fromStdString("trelk-vpn://launch?server=127.0.0.1&port=" + port + "&protocol=" + protocol +
                                        "&sid=" + sid + "&resourcename=Net Access&resourcetype=network_access" +
                                        extra)),
            std::move(answer));
    }
    std::vector<std::string> paths() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : gateway.requestLines())
            lines.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
        return lines;
    }

    testsupport::ScriptedGateway gateway;
    ScratchFolder flags{"trelk-flags"};
    SessionManager manager;
    int asked = 0;
};

TEST(NetworkAccessLaunch, Table)
{
    const std::string traded = R"({"status": 200, "headers": [["X-ACCESS-Session-ID", ")" + kTraded + R"("]]})";
    struct Case {
        const char* name;
        std::string exchange;  // the answers of the exchange page
        std::string extra;     // more launch keys
        bool started;
        std::vector<std::string> paths;
        std::string reportedSession;  // MRHSession of the report
        int asked = 1;                // trusted-site questions
        std::string protocol = "https";
        TestCA::Kind leaf = TestCA::Valid;
        const char* box = nullptr;  // a message box shown, answered with OK
        const char* logged = nullptr;
    } cases[] = {
        {"code traded and reported", traded, "&otc=abc123&token=t0k", true,
         {"GET /vdesk/get_sessid_for_token.php3", "GET /my.report.na", "GET /pre/config.php?version=2.0"}, kTraded},
        {"no code", traded, "", true, {"GET /my.report.na", "GET /pre/config.php?version=2.0"}, kSid},
        {"answer without the header", R"({"status": 200})", "&otc=abc123", false,
         {"GET /vdesk/get_sessid_for_token.php3"}, ""},
        {"the id only on a redirect",
         R"({"status": 302, "location": "/landing", "headers": [["X-ACCESS-Session-ID", ")" + kTraded + R"("]]})",
         "&otc=abc123", false, {"GET /vdesk/get_sessid_for_token.php3", "GET /landing"}, ""},
        {"malformed id", R"({"status": 200, "headers": [["X-ACCESS-Session-ID", "abc;def"]]})", "&otc=abc123", false,
         {"GET /vdesk/get_sessid_for_token.php3"}, ""},
        {"error status", R"({"status": 500, "headers": [["X-ACCESS-Session-ID", ")" + kTraded + R"("]]})",
         "&otc=abc123", false, {"GET /vdesk/get_sessid_for_token.php3"}, ""},
        // The id becomes the session cookie: 32 characters are not enough, each must be a
        // letter or a digit.
        {"id of 32 with a dash", R"({"status": 200, "headers": [["X-ACCESS-Session-ID", ")" + kTraded.substr(1) +
                                     R"(-"]]})",
         "&otc=abc123", false, {"GET /vdesk/get_sessid_for_token.php3"}, "", 1, "https", TestCA::Valid, nullptr,
         "Failed to exchange session Id with one time code"},
        {"plain HTTP", traded, "&otc=abc123", false, {}, "", 0, "http", TestCA::Valid,
         "Communication over HTTP is not allowed, please use HTTPS"},
        {"malformed launch", traded, "&otc=ab-c", false, {}, "", 0, "https", TestCA::Valid, nullptr,
         "Failed to parse URL"},
        {"report refused by the certificate", traded, "", false, {}, "", 1, "https", TestCA::SelfSigned,
         "The certificate for this server is untrusted."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingErrorLog log;
        Launcher launcher(c.exchange, true, c.leaf);
        ASSERT_TRUE(launcher.gateway.ok()) << launcher.gateway.error();
        std::unique_ptr<ModalAnswer> box;
        if (c.box)
            box = std::make_unique<ModalAnswer>(ModalAnswer::Standard(QMessageBox::Ok));
        EXPECT_EQ(launcher.launch(kSid, c.extra, c.protocol), c.started);
        EXPECT_EQ(launcher.asked, c.asked);
        if (box) {
            EXPECT_NE(box->Seen().text.indexOf(c.box), -1) << box->Seen().text.toStdString();
        }
        if (c.logged) {
            EXPECT_THAT(log.lines(), Contains(HasSubstr(c.logged)));
        }
        if (c.started) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return launcher.gateway.requests().size() == c.paths.size(); }, 10000));
        }
        EXPECT_EQ(launcher.paths(), c.paths);
        const auto heads = launcher.gateway.requests();
        for (const std::string& head : heads) {
            if (head.rfind("GET /vdesk/", 0) == 0) {
                EXPECT_EQ(testsupport::headerOf(head, "X-ACCESS-Session-Token"), "abc123");
            }
            if (head.rfind("GET /my.report.na", 0) == 0) {
                const std::string token = c.extra.find("token=") == std::string::npos ? "" : "t0k";
                EXPECT_EQ(testsupport::headerOf(head, "Cookie"), "NAToken=" + token + "; MRHSession=" + c.reportedSession);
            }
        }
        if (!c.started) {
            EXPECT_EQ(launcher.manager.SessionCount(), 0);
        }
    }
}

TEST(NetworkAccessLaunch, SecondLaunchAttachedOrRejected)
{
    CapturingErrorLog log;
    Launcher launcher(R"({"status": 200})");
    ASSERT_TRUE(launcher.gateway.ok()) << launcher.gateway.error();
    ASSERT_TRUE(launcher.launch(kSid, ""));
    // The same id in other letter case joins the running session; another is rejected. Both
    // are reported.
    std::string upper = kSid;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(launcher.launch(upper, ""));
    EXPECT_FALSE(launcher.launch("ffffffffffffffffffffffffffffffff", ""));
    EXPECT_EQ(launcher.manager.SessionCount(), 1);
    EXPECT_THAT(log.lines(), Contains(HasSubstr("Attached resource successfully to an existing session 89ABCDEF")));
    EXPECT_THAT(log.lines(), Contains(HasSubstr("Another VPN session 89abcdef already attached, rejecting session ffffffff")));
    size_t reports = 0;
    for (const std::string& line : launcher.gateway.requestLines())
        reports += line.rfind("GET /my.report.na", 0) == 0;
    EXPECT_EQ(reports, 3u);
}

// A session that cannot take the resource: the second launch is refused with its reason.
class BusySession : public trelk::qt::Session
{
public:
    using Session::Session;
    trelk::qt::AttachResult AttachResource(const QString&, const QString&) override
    {
        return {7, QStringLiteral("Resource busy"), false};
    }
};

TEST(NetworkAccessLaunch, FailedAttachRefusesTheSecondLaunch)
{
    CapturingErrorLog log;
    Launcher launcher(R"({"status": 200})");
    ASSERT_TRUE(launcher.gateway.ok()) << launcher.gateway.error();
    launcher.manager.setSessionFactory([](const trelk::qt::LaunchData& data, int kind) {
        return std::unique_ptr<trelk::qt::Session>(new BusySession(data, kind));
    });
    ASSERT_TRUE(launcher.launch(kSid, ""));
    EXPECT_FALSE(launcher.launch(kSid, ""));
    EXPECT_EQ(launcher.manager.SessionCount(), 1);
    EXPECT_THAT(log.lines(), Contains(HasSubstr("Failed to attach resource: Resource busy")));
    EXPECT_THAT(log.lines(), testing::Not(Contains(HasSubstr("Attached resource successfully"))));
}

// An exchange's nested loop ended by an end that Qt makes itself (QCoreApplication::quit, as an X
// session manager's quit does), which passes no end marker of the program's: the program is
// ending, and the launch goes no further than that exchange, neither reported nor a session.
// Its answer is final once the gateway may have had its request (a new instance would send it
// again), and the ending's own before that: the trusted-site question, the request's TLS
// handshake, its certificate's message box, and over plain HTTP its connect. A plain request
// may go as soon as its connection is made: once it lies at the gateway, even unread, final.
TEST(NetworkAccessLaunch, AnExchangeEndedFromOutsideEndsTheLaunch)
{
    const std::string stall = R"({"stall": true})";
    const std::string ok = R"({"status": 200})";
    // What the end waits for: the requests read, or the gateway's event.
    enum Until { Requests, HeldHandshake, HeldConnect, UnreadRequest, Box, Question };
    struct Case {
        const char* name;
        std::string exchange, report, extra;
        std::vector<std::string> paths;  // the requests, the last one ended from outside
        const char* answer;
        Until until = Requests;
        TestCA::Kind leaf = TestCA::Valid;
        std::string protocol = "https";
    } cases[] = {
        {"the code's exchange", stall, ok, "&otc=abc123", {"GET /vdesk/get_sessid_for_token.php3"},
         trelk::qt::kEndedAtGatewayRefusal},
        {"the launch report", stall, stall, "", {"GET /my.report.na"}, trelk::qt::kEndedAtGatewayRefusal},
        {"the question", stall, stall, "&otc=abc123", {}, trelk::qt::kEndingRefusal, Question},
        {"the code's exchange in its handshake", ok, ok, "&otc=abc123", {}, trelk::qt::kEndingRefusal, HeldHandshake},
        {"the launch report in its handshake", ok, ok, "", {}, trelk::qt::kEndingRefusal, HeldHandshake},
        {"the certificate box of the code's exchange", ok, ok, "&otc=abc123", {}, trelk::qt::kEndingRefusal, Box,
         TestCA::SelfSigned},
        {"the code's exchange over plain HTTP", stall, ok, "&otc=abc123", {"GET /vdesk/get_sessid_for_token.php3"},
         trelk::qt::kEndedAtGatewayRefusal, Requests, TestCA::Valid, "http"},
        {"the code's exchange in its plain connect", ok, ok, "&otc=abc123", {}, trelk::qt::kEndingRefusal, HeldConnect,
         TestCA::Valid, "http"},
        {"the launch report in its plain connect", ok, ok, "", {}, trelk::qt::kEndingRefusal, HeldConnect,
         TestCA::Valid, "http"},
        {"the code's exchange unread at the gateway", ok, ok, "&otc=abc123", {}, trelk::qt::kEndedAtGatewayRefusal,
         UnreadRequest, TestCA::Valid, "http"},
    };
    // What the gateway notes once the moment a row's end waits for has come.
    const std::map<Until, std::string> heldEvents = {{HeldHandshake, "- https handshake-held"},
                                                     {HeldConnect, "- http connect-waiting"},
                                                     {UnreadRequest, "- http request-unread"}};
    ScratchFolder scratch("trelk-holds");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingErrorLog log;
        std::vector<std::string> gatewayArgs;
        if (c.until == HeldHandshake)
            gatewayArgs = {"--hold-handshakes", "1"};
        if (c.until == HeldConnect)
            gatewayArgs = {"--hold-connects", scratch.file("never")};
        if (c.until == UnreadRequest)
            gatewayArgs = {"--hold-unread", "1"};
        Launcher launcher(c.exchange, true, c.leaf, c.report, gatewayArgs);
        ASSERT_TRUE(launcher.gateway.ok()) << launcher.gateway.error();
        launcher.allowPlainHttp();
        if (c.until == Question) {
            // As a question whose loop the end closed: no answer, taken as a refusal.
            launcher.manager.setTrustCheck([](const QString&, bool, const std::string&) {
                QCoreApplication::quit();
                trelk::qt::noteEventLoopEnded();
                return false;
            });
        }
        QTimer quit;
        QObject::connect(&quit, &QTimer::timeout, [&] {
            const std::vector<std::string> events = launcher.gateway.events();
            const auto held = heldEvents.find(c.until);
            if ((c.until == Requests && launcher.paths() == c.paths) ||
                (held != heldEvents.end() && std::find(events.begin(), events.end(), held->second) != events.end()) ||
                (c.until == Box && QApplication::activeModalWidget()))
                QCoreApplication::quit();
        });
        quit.start(10);
        bool started = true;
        QString answer = QStringLiteral("none");
        // Inside the event loop, as the program launches: its end marks go once exec returns.
        QTimer::singleShot(0, [&] {
            started = launcher.launch(kSid, c.extra, c.protocol, [&](const QString& refusal) { answer = refusal; });
        });
        QTimer guard;
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        guard.start(30000);
        EXPECT_EQ(QCoreApplication::exec(), 0) << "the exchange was never ended";
        EXPECT_FALSE(started);
        EXPECT_EQ(answer.toStdString(), c.answer);
        EXPECT_EQ(launcher.manager.SessionCount(), 0);
        EXPECT_EQ(launcher.paths(), c.paths);
        if (c.until != Question) {
            EXPECT_EQ(launcher.manager.LastRefusal(), "The program is ending");
        }
        if (c.until != Box && c.until != Question) {
            EXPECT_THAT(log.lines(), Contains(HasSubstr("ended from outside")));
        }
    }
}

TEST(NetworkAccessLaunch, UntrustedGatewayNeverContacted)
{
    Launcher launcher(R"({"status": 200})", false);
    ASSERT_TRUE(launcher.gateway.ok()) << launcher.gateway.error();
    EXPECT_FALSE(launcher.launch(kSid, "&otc=abc123"));
    QTest::qWait(200);
    EXPECT_TRUE(launcher.gateway.requests().empty());

    EXPECT_TRUE(trelk::qt::makeSessionCookie("NAToken", "", true).isSecure());
    EXPECT_FALSE(trelk::qt::makeSessionCookie("NAToken", "", false).isSecure());
    EXPECT_EQ(trelk::qt::makeSessionCookie("MRHSession", "x", false).path(), "/");
}

}  // namespace
