// Every question the program asks, ended from outside while it is open, each in the ways it can
// be: the program's event loop ended (QCoreApplication::exit from a timer, as an ending signal
// or the last session's end does), the window closed by something else than its buttons, its
// native window destroyed by another client of the X server, the session, the update pass or
// the launch it was asked for gone. Whatever ended it, nothing consenting follows: no trusted
// site, no certificate accepted, no download, no install, no step past the question. Run on an
// X server of its own (tools/display_server.py x) as an unprivileged user with a temporary HOME
// (support/run-as-user.sh), where the trusted-site list and the download folder are.
#include "AddTrustedSiteDialog.h"
#include "trelk/TrustedSiteList.h"
#include "trelk/qt/CertificatePolicy.h"
#include "trelk/qt/HttpNetworkManager.h"
#include "trelk/qt/Session.h"
#include "trelk/qt/SessionManager.h"
#include "trelk/qt/SystemPaths.h"
#include "trelk/qt/UnixAutoUpdater.h"

#include "ModalAnswer.h"
#include "ScriptedGateway.h"
#include "support/CapturingErrorLog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

namespace {

using namespace trelk::qt;
using testsupport::ScriptedGateway;

const char kSid[] = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
const char kKey[] = "6d7e8f90";  // the session key the list would record
// Newer than the program's own version (UnixAutoUpdater::kOwnVersion).
const char kOffered[] = "7261.2025.1010.0";
const char kPackagePage[] = "/public/trelk%20epi.deb";

enum class Way { LoopEnded, WindowClosed, WindowDestroyed, OwnerGone };

const char* Name(Way way)
{
    switch (way) {
    case Way::LoopEnded:
        return "loop_ended";
    case Way::WindowClosed:
        return "window_closed";
    case Way::WindowDestroyed:
        return "window_destroyed";
    case Way::OwnerGone:
    default:
        return "owner_gone";
    }
}

// XDestroyWindow on the window's native window, from another client of its X server.
void DestroyFromOutside(QWidget* window)
{
    if (QGuiApplication::platformName() != "xcb") {
        ADD_FAILURE() << "needs an X server (tools/display_server.py x), not "
                      << QGuiApplication::platformName().toStdString();
        return;
    }
    EXPECT_EQ(QProcess::execute("xdotool", {"windowclose", QString::number(window->winId())}), 0);
}

// Ends the next question to show the way given; gone destroys what it was asked for. It waits
// as long as the loop's guard: a question after a download may be slow to come on a busy machine.
ModalAnswer Ending(Way way, std::function<void()> gone = nullptr)
{
    constexpr int kWaitMs = 60000;
    switch (way) {
    case Way::LoopEnded:
        return ModalAnswer([](QWidget*) { QCoreApplication::exit(5); }, kWaitMs);
    case Way::WindowClosed:
        return ModalAnswer([](QWidget* window) { window->hide(); }, kWaitMs);
    case Way::WindowDestroyed:
        return ModalAnswer(DestroyFromOutside, kWaitMs);
    case Way::OwnerGone:
    default:
        return ModalAnswer([gone](QWidget*) { gone(); }, kWaitMs);
    }
}

// Runs start inside the application's event loop, as the program asks inside its own, until
// the row or the way ends the loop; false when the guard had to end it.
bool InEventLoop(const std::function<void()>& start)
{
    QTimer::singleShot(0, start);
    bool guarded = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&guarded] {
        guarded = true;
        QCoreApplication::exit(1);
    });
    guard.start(60000);
    QCoreApplication::exec();
    return !guarded;
}

// Lets what a consent would have set going arrive: a request at the gateway, a queued step. The
// checks after it read facts (the list, the gateway's requests, the log), never the wait.
void Settle()
{
    QTest::qWait(500);
}

std::string Home()
{
    return std::getenv("HOME") ? std::getenv("HOME") : "";
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Requested(const ScriptedGateway& gateway, const std::string& fragment)
{
    for (const std::string& line : gateway.requestLines())
        if (line.find(fragment) != std::string::npos)
            return true;
    return false;
}

// How an update pass ended, as its signals said.
enum class PassEnd { None, Success, Fail, UpdateIgnored, InstallIgnored };

// The updater with what it has started: a download, an installer.
class Updater : public UnixAutoUpdater<MacPackage>
{
public:
    using UnixAutoUpdater<MacPackage>::UnixAutoUpdater;
    bool downloading() const { return !downloader.isNull(); }
    bool installing() const { return !installer.isNull(); }
};

std::string List()
{
    return Read(Home() + "/.TrelkCorp/trusted_sites.xml");
}

LaunchData Launch(const ScriptedGateway& gateway)
{
    LaunchData data;
    data.gatewayUrl = QUrl(QString::fromStdString(gateway.origin()));
    data.sessionId = kSid;
    return data;
}

// The application package of a network-access session, offered at kOffered with the signature
// given; a required update when minimum is above the program's own version.
ConnectivityProfile Profile(const std::string& signature, const std::string& minimum = "")
{
    ConnectivityProfile profile;
    profile.linuxPackages.push_back({"NetworkAccessAppX64.deb", kOffered, signature, "/public/trelk epi.deb", minimum});
    return profile;
}

// Runs an update pass of a network-access session until it ends by one of its signals, goes, or
// the way ends the loop; answers holds the answers of the questions before the one ended the
// way given. How the pass ended stays up to date after the loop, as late signals come.
std::shared_ptr<PassEnd> Pass(Way way, const ScriptedGateway& gateway, const ConnectivityProfile& profile,
                              std::vector<ModalAnswer>& answers, QPointer<Updater>& updater)
{
    updater = new Updater(kNetworkAccess, gateway.url("/"), false);
    auto end = std::make_shared<PassEnd>(PassEnd::None);
    auto ended = [end](PassEnd how) {
        *end = how;
        QCoreApplication::exit(0);
    };
    Updater* pass = updater.data();
    QObject::connect(pass, &AutoUpdater::UpdateSuccess, pass, [ended] { ended(PassEnd::Success); });
    QObject::connect(pass, &AutoUpdater::UpdateFail, pass, [ended] { ended(PassEnd::Fail); });
    QObject::connect(pass, &AutoUpdater::UpdateIgnored, pass, [ended] { ended(PassEnd::UpdateIgnored); });
    QObject::connect(pass, &AutoUpdater::InstallIgnored, pass, [ended] { ended(PassEnd::InstallIgnored); });
    QObject::connect(pass, &QObject::destroyed, [] { QCoreApplication::exit(0); });
    answers.push_back(Ending(way, [updater] { delete updater.data(); }));
    EXPECT_TRUE(InEventLoop([pass, profile] { pass->start(profile); }));
    return end;
}

// One question (an index into kQuestions) ended one way.
struct Row {
    int question;
    Way way;
};

class UnansweredQuestion : public ::testing::TestWithParam<Row>
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Home().empty());
        QApplication::setQuitOnLastWindowClosed(false);
        QCoreApplication::setApplicationName("Trelk Endpoint Inspector");
        const std::string folder = Home() + "/.TrelkCorp";
        QDir().mkpath(QString::fromStdString(folder));
        trelk::sl::TrustedSiteList::Instance(folder.c_str(), "trusted_sites.xml");
        m_paths = systemPaths();
        systemPaths().rpmMarker = QString::fromStdString(Home() + "/no-rpm-marker");
        systemPaths().flagsFile = QString::fromStdString(Home() + "/trelk_epi.conf");
    }
    void TearDown() override
    {
        systemPaths() = m_paths;
        ModalAnswer::Reset();
    }

    SystemPaths m_paths;
};

// An endpoint-inspection session with the gateway, made for one question: ask puts it inside
// the event loop, and the question is ended the way given. The error the session ended with
// (empty when it did not end, or went), once what would have followed had its time.
QString AskInSession(Way way, const ScriptedGateway& gateway, const std::function<void(Session&)>& ask)
{
    QPointer<Session> session = new Session(Launch(gateway), kEndpointInspection);
    session->setTimeouts(5000);
    QString error;
    QObject::connect(session, &Session::Error, [&error](QString message) { error = message; });
    ModalAnswer end = Ending(way, [session] { delete session.data(); });
    EXPECT_TRUE(InEventLoop([session, &ask] {
        ask(*session);
        QCoreApplication::exit(0);
    }));
    EXPECT_TRUE(end.Seen().found);
    Settle();
    delete session.data();
    return error;
}

// The trusted-site question of an endpoint-inspection session.
void InspectionTrust(Way way)
{
    ScriptedGateway gateway(R"({"/pre/config.php?version=2.0": [{"stall": true}], "/my.policy": [{"status": 200}]})");
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    CapturingErrorLog log;
    const std::string before = List();
    const QString error = AskInSession(way, gateway, [](Session& session) { session.Start(); });
    EXPECT_EQ(List(), before) << "nothing recorded";
    EXPECT_FALSE(isTrustedSiteOrSession(QString::fromStdString(gateway.origin()), kKey));
    EXPECT_FALSE(log.contains("step: profile"));
    EXPECT_FALSE(Requested(gateway, "/pre/config.php"));
    if (way == Way::LoopEnded) {
        EXPECT_EQ(error, "The program is ending");
        EXPECT_TRUE(gateway.requestLines().empty()) << "nothing is said to the gateway while the program ends";
    }
}

// The trusted-site question of a network-access launch, asked before its session exists.
void NetworkAccessTrust(Way way)
{
    ScriptedGateway gateway(R"({"/my.report.na": [{"status": 200}], "/pre/config.php?version=2.0": [{"stall": true}]})");
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    CapturingErrorLog log;
    const std::string before = List();
    QPointer<SessionManager> manager = new SessionManager;
    manager->setExchangeTimeout(5000);
    manager->setConfigFile(QString::fromStdString(Home() + "/no-such-config"));
    const std::string port = gateway.origin().substr(gateway.origin().rfind(':') + 1);
    const QUrl launch(QString::fromStdString("trelk-vpn://launch?server=127.0.0.1&port=" + port + "&protocol=https&sid=" +
                                             kSid + "&resourcename=Net&resourcetype=network_access"));
    bool started = true;
    ModalAnswer end = Ending(way, [manager] { delete manager.data(); });
    EXPECT_TRUE(InEventLoop([&started, manager, launch] {
        started = manager->CreateAndLaunchSession(launch);
        QCoreApplication::exit(0);
    }));
    EXPECT_TRUE(end.Seen().found);
    Settle();
    EXPECT_FALSE(started);
    EXPECT_EQ(List(), before) << "nothing recorded";
    EXPECT_TRUE(gateway.requestLines().empty()) << "neither the launch report nor a session";
    if (manager) {
        EXPECT_EQ(manager->SessionCount(), 0);
        if (way == Way::LoopEnded) {
            EXPECT_EQ(manager->LastRefusal(), "The program is ending");
        }
    }
    delete manager.data();
}

// The certificate question of a request to a gateway whose certificate failed verification,
// where the flags allow asking. Its request, client and session are deleted only after a
// question's loop has returned (a nested loop runs no deferred deletion of an outer one), so it
// has no row for its owner gone.
void Certificate(Way way)
{
    std::ofstream(systemPaths().flagsFile.toStdString()) << "ALLOW_UNTRUSTED_SERVERS=yes\n";
    AcceptedCertificates::instance().Clear();
    ScriptedGateway gateway(R"({"/p": [{"status": 200, "body": "ok"}]})", TestCA::SelfSigned);
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    HttpNetworkManager client("", false, false);
    QObject::connect(&client, HttpNetworkManager::finishedSignal(), [] { QCoreApplication::exit(0); });
    ModalAnswer end = Ending(way);
    EXPECT_TRUE(InEventLoop([&client, &gateway] { client.HttpGet(gateway.url("/p"), 20000); }));
    EXPECT_TRUE(end.Seen().found);
    Settle();
    EXPECT_EQ(AcceptedCertificates::instance().AcceptedSha256(gateway.url("/")), "");
    EXPECT_FALSE(Requested(gateway, "/p"));
}

// The box before the application package's download: the offer of a newer version, or with
// minimum above the program's own version the notice of a required update, showing text.
void BeforeTheDownload(Way way, const std::string& minimum, const char* text)
{
    ScriptedGateway gateway(std::string(R"({")") + kPackagePage + R"(": [{"status": 200, "body": "package"}]})");
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    std::vector<ModalAnswer> answers;
    QPointer<Updater> updater;
    const auto end = Pass(way, gateway, Profile("", minimum), answers, updater);
    EXPECT_TRUE(answers.back().Seen().found);
    EXPECT_NE(answers.back().Seen().text.indexOf(text), -1);
    Settle();
    EXPECT_EQ(*end, way == Way::OwnerGone ? PassEnd::None : PassEnd::UpdateIgnored);
    EXPECT_FALSE(updater && updater->downloading());
    EXPECT_FALSE(Requested(gateway, "/public/"));
    delete updater.data();
}

void UpdateOffer(Way way)
{
    BeforeTheDownload(way, "", "Do you want to download this update?");
}

void RequiredUpdateNotice(Way way)
{
    BeforeTheDownload(way, kOffered, "Applying software update version");
}

// The question whether to install the downloaded, verified package; the offer before it is
// answered Ok.
void InstallQuestion(Way way)
{
    const char* key = std::getenv("TRELK_USER_SIGNING_KEY");
    if (!key)
        GTEST_SKIP() << "no test signing key";
    const std::string package = Home() + "/application.deb";
    std::ofstream(package) << "application package";
    QProcess openssl;
    openssl.start("openssl", {"dgst", "-md5", "-sign", key, QString::fromStdString(package)});
    ASSERT_TRUE(openssl.waitForFinished());
    const std::string signature = openssl.readAllStandardOutput().toBase64().toStdString();
    // Stand-ins for every package command the installer may run: none may run.
    const std::string bin = Home() + "/bin";
    QDir().mkpath(QString::fromStdString(bin));
    for (const char* command : {"xdg-open", "pkcon", "gdebi-gtk"}) {
        const std::string path = bin + "/" + command;
        std::ofstream(path) << "#!/bin/sh\ntouch '" << Home() << "/installer-ran'\n";
        chmod(path.c_str(), 0755);
    }
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);

    ScriptedGateway gateway(std::string(R"({")") + kPackagePage + R"(": [{"file": ")" + package +
                            R"(", "content_type": "application/vnd.debian.binary-package"}]})");
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    std::vector<ModalAnswer> answers;
    answers.push_back(ModalAnswer::Standard(QMessageBox::Ok));
    QPointer<Updater> updater;
    const auto end = Pass(way, gateway, Profile(signature), answers, updater);
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_TRUE(answers.back().Seen().found);
    EXPECT_NE(answers.back().Seen().text.indexOf("Do you want to install it?"), -1);
    Settle();
    EXPECT_EQ(*end, way == Way::OwnerGone ? PassEnd::None : PassEnd::InstallIgnored);
    EXPECT_FALSE(updater && updater->installing());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Home() + "/installer-ran")));
    delete updater.data();
}

// The session's question after a failed update: go on with the old version, try again, or end.
void UpdateFailureQuestion(Way way)
{
    ScriptedGateway gateway(R"({"/pre/config.php?version=2.0": [{"stall": true}], "/my.policy_host": [{"stall": true}]})");
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    CapturingErrorLog log;
    const QString error =
        AskInSession(way, gateway, [](Session& session) { session.AutoUpdateFail(QStringLiteral("update broke"), false); });
    EXPECT_FALSE(log.contains("step: inspection"));
    EXPECT_FALSE(log.contains("step: profile"));
    EXPECT_TRUE(gateway.requestLines().empty());
    EXPECT_EQ(error, way == Way::OwnerGone ? "" : "update broke");
}

struct Question {
    const char* name;
    void (*ask)(Way);
    std::vector<Way> ways;
};

const std::vector<Way> kAllWays = {Way::LoopEnded, Way::WindowClosed, Way::WindowDestroyed, Way::OwnerGone};

const Question kQuestions[] = {
    {"inspection_trust", InspectionTrust, kAllWays},
    {"network_access_trust", NetworkAccessTrust, kAllWays},
    {"certificate", Certificate, {Way::LoopEnded, Way::WindowClosed, Way::WindowDestroyed}},
    {"update_offer", UpdateOffer, kAllWays},
    {"required_update_notice", RequiredUpdateNotice, kAllWays},
    {"install_question", InstallQuestion, kAllWays},
    {"update_failure_question", UpdateFailureQuestion, kAllWays},
};

std::string RowName(const Row& row)
{
    return std::string(kQuestions[row.question].name) + "_" + Name(row.way);
}

void PrintTo(const Row& row, std::ostream* out)
{
    *out << RowName(row);
}

std::vector<Row> Rows()
{
    std::vector<Row> rows;
    for (int i = 0; i < static_cast<int>(std::size(kQuestions)); ++i)
        for (Way way : kQuestions[i].ways)
            rows.push_back({i, way});
    return rows;
}

TEST_P(UnansweredQuestion, NothingConsentingFollows)
{
    kQuestions[GetParam().question].ask(GetParam().way);
}

INSTANTIATE_TEST_SUITE_P(Questions, UnansweredQuestion, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return RowName(info.param); });

}  // namespace
