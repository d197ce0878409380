// The update pass against the gateway simulator with the real daemon, run as an unprivileged
// user with a temporary HOME (support/run-as-user.sh): the daemon's inspectors folder and the
// download folder lie inside it. Packages are signed at test time with the build's test key;
// questions are answered through their boxes; stand-in package commands record their
// arguments.
#include "trelk/qt/EPChecker.h"
#include "trelk/qt/SystemPaths.h"
#include "trelk/qt/UnixAutoUpdater.h"

#include "ModalAnswer.h"
#include "ScriptedGateway.h"
#include "support/CapturingErrorLog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

using namespace trelk::qt;
using testsupport::ScriptedGateway;
using Updater = UnixAutoUpdater<MacPackage>;

// The profile's application version in passes where the application should count as current: the
// first test expects "Application is up-to-date" with it, while 7261.2025.1010.0 is offered as
// newer.
const char kOwnVersion[] = "7261.2025.1009.1";

// Empty when HOME is unset; SetUp asserts it is set, since the inspectors, Downloads and work
// folders all lie under it.
std::string Home()
{
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

// True only when the tool finished within 30 seconds, exited normally and returned status 0; a
// tool that cannot start or times out counts as failed.
bool RunTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Reads the whole file as bytes; a path that cannot be opened reads as an empty string.
std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// How one pass ended.
struct Ending {
    // The kind stays None until the first of the pass's signals; Quit marks an event loop ended
    // with status 0, as the installer does. Only UpdateFail fills message and ignore.
    enum Kind { None, Success, Fail, UpdateIgnored, InstallIgnored, Quit } kind = None;
    QString message;
    bool ignore = false;
};

class UnixAutoUpdaterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without the key no signature can be made, so the whole test is skipped.
        m_key = std::getenv("TRELK_USER_SIGNING_KEY") ? std::getenv("TRELK_USER_SIGNING_KEY") : "";
        if (m_key.empty())
            GTEST_SKIP() << "no test signing key";
        ASSERT_FALSE(Home().empty());
        // As the program: closing a box is not the end of the program.
        QApplication::setQuitOnLastWindowClosed(false);
        // Kept so TearDown can restore the shared paths. The rpm marker points at a file that does
        // not exist until a test creates it; its presence switches the updater to rpm package ids
        // and pkcon.
        m_paths = systemPaths();
        systemPaths().rpmMarker = QString::fromStdString(Home() + "/rpm-marker");
        m_work = Home() + "/work";
        QDir().mkpath(QString::fromStdString(m_work + "/tree"));
        QDir().mkpath(QString::fromStdString(m_work + "/bin"));
        // The inspector library becomes the content of the component tarball served at
        // /public/inspector.tar, so a successful pass leaves it in the inspectors folder.
        QFile::copy(QString(TRELK_TEST_INSPECTORS "/good/OesisInspector_x86_64.so"),
                    QString::fromStdString(m_work + "/tree/OesisInspector_x86_64.so"));
        m_component = m_work + "/inspector.tar";
        ASSERT_TRUE(RunTool("tar", {"-C", QString::fromStdString(m_work + "/tree"), "-cf",
                                QString::fromStdString(m_component), "."}));
        // The application package served for download; m_other is a different file whose signature
        // serves as a wrong signature.
        m_application = m_work + "/application.deb";
        std::ofstream(m_application) << "application package";
        m_other = m_work + "/other";
        std::ofstream(m_other) << "another file";
        m_oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (m_work + "/bin:" + m_oldPath).c_str(), 1);
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp skipped; without this the empty PATH and a default
        // SystemPaths would overwrite the real ones.
        if (m_key.empty())
            return;
        setenv("PATH", m_oldPath.c_str(), 1);
        systemPaths() = m_paths;
        ModalAnswer::Reset();
    }

    // Signs the file's MD5 digest with the test key and returns the raw signature bytes in base64,
    // the form the profile and the signature page carry.
    std::string Signature(const std::string& path) const
    {
        QProcess openssl;
        openssl.start("openssl", {"dgst", "-md5", "-sign", QString::fromStdString(m_key), QString::fromStdString(path)});
        openssl.waitForFinished();
        return openssl.readAllStandardOutput().toBase64().toStdString();
    }

    // The simulator's update pages: the inspector's version and signature files and package,
    // and the application package; `changes` replaces answers by page.
    std::string Script(const std::string& version, const std::map<std::string, std::string>& changes = {}) const
    {
        // Page path to answer JSON. The version body ends in a newline, and the signature page is
        // computed by the simulator from m_component and the key.
        std::map<std::string, std::string> pages = {
            {"/public/download/linux_oesisInspector.tar.ver", R"({"body": ")" + version + R"(\n", "content_type": "text/plain"})"},
            {"/public/download/linux_oesisInspector.tar.md5",
             R"({"signature_of": ")" + m_component + R"(", "key": ")" + m_key + R"(", "content_type": "text/plain"})"},
            {"/public/inspector.tar", R"({"file": ")" + m_component + R"(", "content_type": "application/x-tar"})"},
            {"/public/trelk%20epi.deb", R"({"file": ")" + m_application + R"(", "content_type": "application/vnd.debian.binary-package"})"},
        };
        // A change replaces the whole answer for its page, and a page not yet present is added.
        for (const auto& change : changes)
            pages[change.first] = change.second;
        // Builds one JSON object in the map's path order, each page with a one-answer list: pages
        // a and b give {"a": [x], "b": [y]}. The size check leaves the comma off after the opening
        // brace only.
        std::string script = "{";
        for (const auto& page : pages)
            script += (script.size() > 1 ? ", " : "") + ("\"" + page.first + "\": [" + page.second + "]");
        return script + "}";
    }

    // The inspector item carries no signature because its signature comes from the .md5 page. An
    // empty applicationId leaves the application item out. The space in "trelk epi.deb" reaches
    // the simulator as %20.
    ConnectivityProfile Profile(bool withInspector, const std::string& applicationVersion,
                                const std::string& applicationId = "EndpointCheckAppX64.deb") const
    {
        ConnectivityProfile profile;
        if (withInspector)
            profile.linuxPackages.push_back({"OesisInspector", "4.3.1200.0", "", "/public/inspector.tar", ""});
        if (!applicationId.empty())
            profile.linuxPackages.push_back(
                {applicationId, applicationVersion, Signature(m_application), "/public/trelk epi.deb", ""});
        return profile;
    }

    // Runs one pass inside a running event loop until one of the four signals, or the
    // program's end (the installer quits it).
    static Ending Pass(Updater& updater, const ConnectivityProfile& profile)
    {
        Ending ending;
        // Only the first ending counts; later signals are ignored. Status 7 tells a signal's end
        // from 0, the installer's quit, and 9, the guard.
        auto stop = [&](Ending::Kind kind, QString message = QString(), bool ignore = false) {
            if (ending.kind != Ending::None)
                return;
            ending.kind = kind;
            ending.message = message;
            ending.ignore = ignore;
            QCoreApplication::exit(7);
        };
        QObject::connect(&updater, &AutoUpdater::UpdateSuccess, [&] { stop(Ending::Success); });
        QObject::connect(&updater, &AutoUpdater::UpdateFail, [&](QString m, bool i) { stop(Ending::Fail, m, i); });
        QObject::connect(&updater, &AutoUpdater::UpdateIgnored, [&] { stop(Ending::UpdateIgnored); });
        QObject::connect(&updater, &AutoUpdater::InstallIgnored, [&] { stop(Ending::InstallIgnored); });
        // The start is deferred until exec is running, because QCoreApplication::exit before the
        // loop runs has no effect and a signal emitted during start would otherwise be lost.
        QTimer::singleShot(0, [&] { updater.start(profile); });
        QTimer guard;
        // After 60 seconds the loop ends with 9, which fails the expectation below rather than
        // hanging the test.
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(9); });
        guard.start(60000);
        const int code = QCoreApplication::exec();
        // Status 0 does not come from stop or the guard, so something else quit the application:
        // the installer after a successful package command.
        if (code == 0)
            ending.kind = Ending::Quit;
        EXPECT_NE(code, 9) << "no end of the pass";
        return ending;
    }

    // Asks EPChecker for the installed Oesis version as the updater's own session would; empty
    // when nothing is installed.
    static std::string InstalledVersion(const QUrl& gateway)
    {
        EPChecker checker;
        checker.m_policyServerPath = getPolicyServerPath();
        checker.m_gatewayUrl = gateway.toString().toStdString();
        checker.m_sessionId = Updater::kUpdaterSessionId;
        std::string version;
        checker.GetOesisVersion(version);
        return version;
    }

    std::string Inspectors() const { return Home() + "/.TrelkCorp/Inspectors"; }
    // Qt's download location, which lies under the temporary HOME.
    static std::string Downloads()
    {
        return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
    }

    // Writes a shell script that prints each argument on its own line to work/<name>.args and
    // exits with status. One line for a path containing a space proves it arrived as a single
    // argument.
    void StandIn(const std::string& name, int status) const
    {
        const std::string path = m_work + "/bin/" + name;
        std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << m_work << "/" << name
                            << ".args'\nexit " << status << "\n";
        chmod(path.c_str(), 0755);
    }

    std::string m_key;
    std::string m_work;
    std::string m_component;
    std::string m_application;
    std::string m_other;
    std::string m_oldPath;
    SystemPaths m_paths;
};

TEST_F(UnixAutoUpdaterTest, InspectorIsInstalledThenCurrentThenTheApplicationIsChecked)
{
    ScriptedGateway gateway(Script("4.3.1200.0"));
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    {
        // Scoped so that the first updater is destroyed before the second pass.
        Updater updater(1, gateway.url("/"), false);
        const Ending ending = Pass(updater, Profile(true, kOwnVersion));
        EXPECT_EQ(ending.kind, Ending::Success) << ending.message.toStdString();
    }
    EXPECT_TRUE(QFile::exists(QString::fromStdString(Inspectors() + "/OesisInspector_x86_64.so")));
    EXPECT_EQ(InstalledVersion(gateway.url("/")), "4.3.1200.0");
    const size_t firstPass = gateway.requests().size();
    // Three requests: the version file, the signature file and the tarball.
    EXPECT_EQ(firstPass, 3u) << "version, signature, package";

    // Installed and current: no download past the version file; the application is as new as
    // the profile's: the pass succeeds without a question.
    CapturingErrorLog log;
    Updater again(1, gateway.url("/"), false);
    EXPECT_EQ(Pass(again, Profile(true, kOwnVersion)).kind, Ending::Success);
    // With the installed version equal to the offered one, the second pass only fetches the
    // version file.
    EXPECT_EQ(gateway.requests().size(), firstPass + 1);
    EXPECT_TRUE(log.contains("File downloaded: linux_oesisInspector.tar.ver, ")) << log.text();
    EXPECT_TRUE(log.contains("OesisInspector is up-to-date")) << log.text();
    EXPECT_TRUE(log.contains("Application is up-to-date")) << log.text();
}

TEST_F(UnixAutoUpdaterTest, NothingIsInstalledWithoutAValidSignatureOrVersion)
{
    // For each case, a fragment of the failure message, whether the failure is to be ignored, and
    // how many requests the pass makes before it stops.
    struct Case {
        const char* name;
        std::map<std::string, std::string> pages;
        const char* message;  // a fragment
        bool ignore;
        size_t requests;
    } cases[] = {
        {"wrong signature",
         {{"/public/download/linux_oesisInspector.tar.md5",
           R"({"signature_of": ")" + m_other + R"(", "key": ")" + m_key + R"("})"}},
         "Integrity check failed for OesisInspector", false, 3},
        {"no signature file", {{"/public/download/linux_oesisInspector.tar.md5", R"({"status": 404})"}}, "", false, 2},
        {"empty signature file", {{"/public/download/linux_oesisInspector.tar.md5", R"({"body": ""})"}},
         "Empty download", false, 2},
        {"blank signature file",
         {{"/public/download/linux_oesisInspector.tar.md5", R"({"body": " \n", "content_type": "text/plain"})"}},
         "Failed to read downloaded signature", false, 2},
        {"three-part version", {{"/public/download/linux_oesisInspector.tar.ver", R"({"body": "4.3.1200\n"})"}},
         "is not usable", true, 1},
        {"blank version file", {{"/public/download/linux_oesisInspector.tar.ver", R"({"body": " \n"})"}},
         "is not usable", true, 1},
        {"version file fails", {{"/public/download/linux_oesisInspector.tar.ver", R"({"status": 500})"}}, "", false, 1},
        {"package fails", {{"/public/inspector.tar", R"({"status": 500})"}}, "", false, 3},
    };
    // Each case gets a fresh simulator and updater, and each must leave no inspector library
    // installed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedGateway gateway(Script("4.3.1200.0", c.pages));
        ASSERT_TRUE(gateway.ok()) << gateway.error();
        Updater updater(1, gateway.url("/"), false);
        const Ending ending = Pass(updater, Profile(true, kOwnVersion));
        // Only the unusable-version cases expect ignore to be true; the request counts show that a
        // missing or bad signature stops the pass after the signature file (2 requests) or after
        // the package (3).
        EXPECT_EQ(ending.kind, Ending::Fail);
        EXPECT_NE(ending.message.indexOf(c.message), -1) << ending.message.toStdString();
        EXPECT_EQ(ending.ignore, c.ignore);
        EXPECT_EQ(gateway.requests().size(), c.requests);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(Inspectors() + "/OesisInspector_x86_64.so")));
    }
}

TEST_F(UnixAutoUpdaterTest, PolicyServerComesFirstWithoutAnInspectorItem)
{
    ScriptedGateway gateway(Script("4.3.1200.0"));
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    Updater updater(1, gateway.url("/"), false);
    // A profile without an inspector item fails before any download, with a failure that is not
    // ignored.
    const Ending ending = Pass(updater, Profile(false, kOwnVersion));
    EXPECT_EQ(ending.kind, Ending::Fail);
    EXPECT_EQ(ending.message, "PolicyServer pkg not found in server connectivity profile");
    EXPECT_FALSE(ending.ignore);
}

TEST_F(UnixAutoUpdaterTest, ApplicationUpdateAsksTwiceAndRunsThePackageCommand)
{
    ScriptedGateway gateway(Script("4.3.1200.0"));
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    const std::string offered = "7261.2025.1010.0";
    StandIn("xdg-open", 0);

    {
        // Answers are used in the order they are made. Cancel on the offer box ends the pass with
        // UpdateIgnored.
        ModalAnswer cancel = ModalAnswer::Standard(QMessageBox::Cancel);
        Updater updater(2, gateway.url("/"), false);
        EXPECT_EQ(Pass(updater, Profile(false, offered, "NetworkAccessAppX64.deb")).kind, Ending::UpdateIgnored);
        EXPECT_NE(cancel.Seen().text.indexOf("Software update 7261.2025.1010.0 is available"), -1);
    }
    // A file of the user's with the package's name stays: the package takes another name.
    QDir().mkpath(QString::fromStdString(Downloads()));
    // The user's file takes the package's name, so each download gets the next free suffix: -1
    // here, -2 and -3 in the next passes, since earlier downloads stay.
    std::ofstream(Downloads() + "/trelk epi.deb") << "the user's own file";
    {
        // Ok on the offer and Cancel on the install question end the pass with InstallIgnored.
        ModalAnswer ok = ModalAnswer::Standard(QMessageBox::Ok);
        ModalAnswer cancel = ModalAnswer::Standard(QMessageBox::Cancel);
        Updater updater(2, gateway.url("/"), false);
        EXPECT_EQ(Pass(updater, Profile(false, offered, "NetworkAccessAppX64.deb")).kind, Ending::InstallIgnored);
        EXPECT_NE(cancel.Seen().text.indexOf("Updates downloaded at"), -1);
    }
    EXPECT_EQ(Read(Downloads() + "/trelk epi.deb"), "the user's own file");
    EXPECT_EQ(Read(Downloads() + "/trelk epi-1.deb"), "application package");
    {
        ModalAnswer ok = ModalAnswer::Standard(QMessageBox::Ok);
        ModalAnswer install = ModalAnswer::Standard(QMessageBox::Ok);
        Updater updater(2, gateway.url("/"), false);
        // When xdg-open exits 0 the installer quits the program, so the pass ends as Quit.
        EXPECT_EQ(Pass(updater, Profile(false, offered, "NetworkAccessAppX64.deb")).kind, Ending::Quit);
    }
    EXPECT_EQ(Read(m_work + "/xdg-open.args"), Downloads() + "/trelk epi-2.deb\n") << "one argument";

    // An rpm system: its package id and pkcon; a failing command leaves the program running.
    std::ofstream(systemPaths().rpmMarker.toStdString()) << "";
    StandIn("pkcon", 1);
    {
        ModalAnswer ok = ModalAnswer::Standard(QMessageBox::Ok);
        ModalAnswer install = ModalAnswer::Standard(QMessageBox::Ok);
        Updater updater(2, gateway.url("/"), false);
        EXPECT_EQ(updater.applicationPackageId, "NetworkAccessAppX64.rpm");
        const Ending ending = Pass(updater, Profile(false, offered, "NetworkAccessAppX64.rpm"));
        EXPECT_EQ(ending.kind, Ending::Fail);
        EXPECT_EQ(ending.message, "Installation command (pkcon) failed with status 1");
    }
    // pkcon gets install-local -y -v and the path as its fourth argument.
    EXPECT_EQ(Read(m_work + "/pkcon.args"), "install-local\n-y\n-v\n" + Downloads() + "/trelk epi-3.deb\n");

    // A file in the Downloads folder's place: the package has nowhere to go and the pass fails.
    const QString downloads = QString::fromStdString(Downloads());
    // The real folder is moved aside and a file is put in its place, so no download folder can be
    // created; the last two lines put the folder back.
    ASSERT_TRUE(QDir().rename(downloads, downloads + ".kept"));
    std::ofstream(Downloads()) << "a file where the folder would be";
    {
        ModalAnswer ok = ModalAnswer::Standard(QMessageBox::Ok);
        Updater updater(2, gateway.url("/"), false);
        const Ending ending = Pass(updater, Profile(false, offered, "NetworkAccessAppX64.rpm"));
        EXPECT_EQ(ending.kind, Ending::Fail);
        EXPECT_EQ(ending.message, "Failed to create Downloads directory");
        EXPECT_FALSE(ending.ignore);
    }
    EXPECT_EQ(Read(Downloads()), "a file where the folder would be");
    QFile::remove(downloads);
    ASSERT_TRUE(QDir().rename(downloads + ".kept", downloads));
}

TEST_F(UnixAutoUpdaterTest, MissingOrUnusableApplicationItemEndsThePassToGoOn)
{
    ScriptedGateway gateway(Script("4.3.1200.0"));
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    struct Case {
        const char* name;
        std::string id;
        std::string version;
        const char* message;
    } cases[] = {
        {"missing", "", kOwnVersion, "Application pkg (NetworkAccessAppX64.deb) not found in server connectivity profile"},
        {"bad version", "NetworkAccessAppX64.deb", "7262.0.0", "Failed to parse server version '7262.0.0'"},
    };
    // Both cases fail with ignore set and before any download, so the simulator sees no request.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Updater updater(2, gateway.url("/"), false);
        const Ending ending = Pass(updater, Profile(false, c.version, c.id));
        EXPECT_EQ(ending.kind, Ending::Fail);
        EXPECT_EQ(ending.message, c.message);
        EXPECT_TRUE(ending.ignore);
    }
    EXPECT_TRUE(gateway.requests().empty());

    // A version from the gateway cannot write a log line of its own.
    CapturingErrorLog log;
    Updater updater(2, gateway.url("/"), false);
    // The newline in the version reaches the log as \x0A, so no log line can begin with the forged
    // text.
    EXPECT_EQ(Pass(updater, Profile(false, "7262\n1,,,, forged", "NetworkAccessAppX64.deb")).kind, Ending::Fail);
    EXPECT_TRUE(log.contains("Failed to parse server version '7262\\x0A1,,,, forged'")) << log.text();
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("\n1,,,, forged"), std::string::npos) << line;
}

}  // namespace
