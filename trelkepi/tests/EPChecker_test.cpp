// The policy-server client against the real trelkPolicyServer beside this program, run as an
// unprivileged user with a temporary HOME (support/run-as-user.sh): checks of every kind, the
// version and install commands, and a recurring daemon left running.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include "ChildProcesses.h"
#include "PolicyServerCommand.h"
#include "support/CapturingErrorLog.h"
#include "trelk/qt/EPChecker.h"

namespace fs = std::filesystem;
using testing::HasSubstr;
using trelk::qt::EPChecker;

namespace {

// Thirty-two characters; the recurring-daemon test expects the daemon's environment to show
// exactly this many '*' in place of the session identifier.
const std::string kSession = "0123456789abcdef0123456789abcdef";
// Sixty-four hex digits, the length of a SHA-256 digest written in hex; pinned, it must reach the
// daemon's environment unchanged.
constexpr char kFingerprint[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Empty when HOME is unset; the fixture asserts it is not, so every path built from it lies in the
// run's temporary home.
std::string home()
{
    const char* value = std::getenv("HOME");
    return value ? value : "";
}

// The daemon beside this test binary; the refusal cases show that a path to any other program,
// such as /bin/true, is refused before a process starts.
std::string ownDaemon()
{
    return QCoreApplication::applicationDirPath().toStdString() + "/trelkPolicyServer";
}

// Hex escapes as the file checker's requests carry paths.
std::string percentEncoded(const std::string& text)
{
    // Every byte that is not a letter or digit becomes % and two upper-case hex digits, high
    // nibble first: '/' is 0x2F, so c >> 4 picks '2' and c & 15 picks 'F', giving "%2F". The loop
    // variable is unsigned char, so std::isalnum gets a valid value for bytes above 0x7F.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// True only when the program finished within 30 s, exited normally and returned 0; a program that
// cannot start also gives false, as waitForFinished then fails.
bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool noChildLeft(int timeoutMs)
{
    return QTest::qWaitFor([] { return testsupport::childProcesses().empty(); }, timeoutMs);
}

// Whether the one child ends (or is gone) within the time.
bool childEndsWithin(int timeoutMs)
{
    // Looks only at the first child, since the callers have one daemon at most; a child in state
    // 'Z' has ended though it is not yet reaped.
    return QTest::qWaitFor(
        [] {
            const auto children = testsupport::childProcesses();
            return children.empty() || children[0].state == 'Z';
        },
        timeoutMs);
}

// Each test gets a fresh EPChecker aimed at the daemon beside the binary, with a gateway URL and
// the fixed session; the tests change only the fields their cases need.
class EPCheckerDaemon : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(home().empty());
        m_inspectors = home() + "/.TrelkCorp/Inspectors";
        m_checker.m_policyServerPath = ownDaemon();
        // The recurring-daemon test expects this URL, as given, as the daemon's third argument.
        m_checker.m_gatewayUrl = "https://127.0.0.1:1/";
        m_checker.m_sessionId = kSession;
    }

    void installStubInspector()
    {
        fs::create_directories(m_inspectors);
        for (const char* name : {"OesisInspector_x86_64.so", "OesisInspector4_x86_64.so"})
            fs::copy_file(std::string(TRELK_TEST_INSPECTORS) + "/good/" + name, m_inspectors + "/" + name,
                          fs::copy_options::overwrite_existing);
    }

    std::string m_inspectors;
    EPChecker m_checker;
};

TEST_F(EPCheckerDaemon, ChecksOfEveryKind)
{
    installStubInspector();
    const std::string file = home() + "/checked.txt";
    // Seven, two, three and six letters, three spaces and the newline make the 22 that the file
    // checker's request gives as size1.
    std::ofstream(file) << "checked by the daemon\n";  // 22 bytes

    // With exact false the result only has to contain the text, so the machine-info case, whose
    // text is empty, passes on any result.
    struct Case {
        const char* inspector;
        std::string data;        // inspector data
        std::string expression;  // agent expression
        std::string result;      // expected result, or a text it holds
        bool exact;
    } cases[] = {
        {"process_checker_inspector", "trelkPolicyServer", "rc=1", "result=1", true},
        {"process_checker_inspector", "no_such_process_name_42", "", "result=0", true},
        {"file_checker_inspector", "x&count=1&name1=" + percentEncoded(file) + "&size1=22", "", "&exist_0=true", false},
        {"machine_info_checker_inspector", "", "", "", false},
        // The inspector libraries get the agent expression, never the inspector data.
        {"oesis_v3_inspector", "rc=1;reply=wrong field", "rc=0;reply=all good", "all good", true},
        {"oesis_v4_inspector", "rc=1;reply=wrong field", "rc=1;reply=not good", "not good", true},
    };
    // Each case starts from the result "stale", so the last expectation shows RunCheck wrote a new
    // result even where the expected text is empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.inspector) + " " + c.data);
        m_checker.m_inspectorId = c.inspector;
        m_checker.m_inspectorData = c.data;
        m_checker.m_agentExpression = c.expression;
        m_checker.m_result = "stale";
        ASSERT_TRUE(m_checker.RunCheck());
        if (c.exact)
            EXPECT_EQ(m_checker.m_result, c.result);
        else
            EXPECT_THAT(m_checker.m_result, HasSubstr(c.result));
        EXPECT_NE(m_checker.m_result, "stale");
    }
    // The one-shot daemon of every case must have ended and been reaped within 15 s of the last
    // check.
    EXPECT_TRUE(noChildLeft(15000)) << "a daemon was left unreaped";
}

TEST_F(EPCheckerDaemon, RefusedBeforeAnyProcessStarts)
{
    CapturingErrorLog log;
    // Each refused check must leave this value as it is.
    m_checker.m_result = "previous";
    struct Case {
        const char* inspector;
        std::string data;
        std::string path;
    } cases[] = {
        {"Process_checker_inspector", "trelkPolicyServer", ownDaemon()},  // ids are compared exactly
        {"file_checker_inspector", std::string(10240, 'x'), ownDaemon()},  // over the daemon's limit
        {"process_checker_inspector", "x", home() + "/no/trelkPolicyServer"},
        {"process_checker_inspector", "x", "/bin/true"},  // not the program's own daemon
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inspector + (" " + c.path));
        m_checker.m_inspectorId = c.inspector;
        m_checker.m_inspectorData = c.data;
        m_checker.m_policyServerPath = c.path;
        EXPECT_FALSE(m_checker.RunCheck());
        EXPECT_EQ(m_checker.m_result, "previous");
    }
    // No launch line anywhere shows that each refusal came before a daemon was started.
    EXPECT_THAT(log.lines(), testing::Not(testing::Contains(HasSubstr("Starting Policyserver"))));
    EXPECT_THAT(log.lines(), testing::Contains(HasSubstr("Unknown inspector ID =, Process_checker_inspector")));

    // Install requests the daemon would refuse, and a daemon file that is not there.
    const std::string longest(MAX_PACKAGE_FIELD_LENGTH, 'v');
    // Each oversize field is one character past its limit: a slash plus MAX_PACKAGE_PATH_LENGTH
    // letters, or MAX_PACKAGE_FIELD_LENGTH letters plus one more.
    struct Install {
        const char* name;
        std::string path;
        std::string package;
        std::string signature;
        std::string version;
        const char* logged;
    } installs[] = {
        {"package path too long", ownDaemon(), "/" + std::string(MAX_PACKAGE_PATH_LENGTH, 'p'), "c2ln", "1.0.0.0",
         "Failed in InstallOesisLibs, request data too large"},
        {"signature too long", ownDaemon(), "/p.tar", longest + "s", "1.0.0.0", "request data too large"},
        {"version too long", ownDaemon(), "/p.tar", "c2ln", longest + "v", "request data too large"},
        {"no daemon file", home() + "/no/trelkPolicyServer", "/p.tar", "c2ln", "1.0.0.0", "File not found"},
    };
    for (const Install& c : installs) {
        SCOPED_TRACE(c.name);
        log.clear();
        m_checker.m_policyServerPath = c.path;
        EXPECT_FALSE(m_checker.InstallOesisLibs(c.package, c.signature, c.version));
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        EXPECT_FALSE(log.contains("Starting Policyserver"));
    }
    // The daemon path still names the missing file of the last install case, so both queries fail
    // and must not write the version.
    std::string version = "unchanged";
    EXPECT_FALSE(m_checker.GetPolicyServerVersion(version));
    EXPECT_FALSE(m_checker.GetOesisVersion(version));
    EXPECT_EQ(version, "unchanged");
    EXPECT_FALSE(log.contains("Starting Policyserver"));
    // Checked at once, without waiting: no daemon was started anywhere in this test.
    EXPECT_TRUE(testsupport::childProcesses().empty());
}

TEST_F(EPCheckerDaemon, VersionsAndInstall)
{
    std::string version = "unchanged";
    ASSERT_TRUE(m_checker.GetPolicyServerVersion(version));
    EXPECT_EQ(version, "7261.2025.1009.1");

    // No inspector yet: the daemon answers 0 and "0.0.0.0".
    version = "unchanged";
    EXPECT_FALSE(m_checker.GetOesisVersion(version));
    EXPECT_EQ(version, "unchanged");

    const char* key = std::getenv("TRELK_USER_SIGNING_KEY");
    // Without a key the signed package cannot be built; the version checks above have run by then.
    if (!key)
        GTEST_SKIP() << "no test signing key";
    const std::string tree = home() + "/package";
    fs::create_directories(tree);
    fs::copy_file(std::string(TRELK_TEST_INSPECTORS) + "/good/OesisInspector_x86_64.so",
                  tree + "/OesisInspector_x86_64.so");
    const std::string package = home() + "/inspector.tar";
    const std::string signature = home() + "/inspector.sig";
    // With -C and "." the folder's contents sit at the archive's root, so the library lands
    // directly in the Inspectors folder.
    ASSERT_TRUE(run("tar", {"-C", QString::fromStdString(tree), "-cf", QString::fromStdString(package), "."}));
    // openssl dgst -sign writes a binary signature over the archive's MD5 digest; it is passed on
    // below as base64.
    ASSERT_TRUE(run("openssl", {"dgst", "-md5", "-sign", key, "-out", QString::fromStdString(signature),
                                QString::fromStdString(package)}));
    QFile sigFile(QString::fromStdString(signature));
    ASSERT_TRUE(sigFile.open(QIODevice::ReadOnly));
    const std::string base64 = sigFile.readAll().toBase64().toStdString();

    // With its first four base64 characters replaced the signature no longer matches: the install
    // fails and no inspector version appears.
    EXPECT_FALSE(m_checker.InstallOesisLibs(package, "AAAA" + base64.substr(4), "4.3.1200.0"));
    EXPECT_FALSE(m_checker.GetOesisVersion(version));
    ASSERT_TRUE(m_checker.InstallOesisLibs(package, base64, "4.3.1200.0"));
    EXPECT_TRUE(fs::exists(m_inspectors + "/OesisInspector_x86_64.so"));
    ASSERT_TRUE(m_checker.GetOesisVersion(version));
    EXPECT_EQ(version, "4.3.1200.0");

    // A daemon path to a missing file makes both commands fail even with a valid package.
    m_checker.m_policyServerPath = home() + "/none";
    EXPECT_FALSE(m_checker.GetPolicyServerVersion(version));
    EXPECT_FALSE(m_checker.InstallOesisLibs(package, base64, "4.3.1200.0"));
    EXPECT_TRUE(noChildLeft(15000)) << "a daemon was left unreaped";
}

TEST_F(EPCheckerDaemon, RecurringDaemonKeepsRunningWithThePinnedCertificateOnly)
{
    // Values in the program's own environment never reach the daemon.
    setenv("TRELK_GATEWAY_CERT_SHA256", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", 1);
    // Values in the program's environment that differ from the checker's; the daemon must see only
    // the pinned fingerprint or none, and the session masked.
    setenv("TRELK_SESSION_ID", "not the session", 1);
    m_checker.m_inspectorId = "process_checker_inspector";
    m_checker.m_inspectorData = "trelkPolicyServer";
    m_checker.m_continuousCheck = true;
    m_checker.m_nonce = "n0nce";

    // Two rounds: the fingerprint pinned, then an empty pin, which must leave the variable out of
    // the daemon's environment though the program's own has one.
    for (const std::string& pinned : {std::string(kFingerprint), std::string()}) {
        SCOPED_TRACE("pinned: " + pinned);
        m_checker.setPinnedCertificate(pinned);
        ASSERT_TRUE(m_checker.RunCheck());
        EXPECT_EQ(m_checker.m_result, "result=1");
        // A one-shot check's daemon ends WATCHDOG_CHECK_SECONDS after its answer; this one must
        // outlive that moment (and the wait ends as soon as it does not).
        EXPECT_FALSE(childEndsWithin(WATCHDOG_CHECK_SECONDS * 1000 + 500)) << "the watchdog ended the daemon";
        const auto children = testsupport::childProcesses();
        ASSERT_EQ(children.size(), 1u);
        EXPECT_NE(children[0].state, 'Z');
        const auto env = testsupport::environmentOf(children[0].pid);
        if (pinned.empty())
            EXPECT_THAT(env, testing::Not(testing::Contains(HasSubstr("TRELK_GATEWAY_CERT_SHA256"))));
        else
            EXPECT_THAT(env, testing::Contains("TRELK_GATEWAY_CERT_SHA256=" + pinned));
        // The identifier came in the environment, which the daemon overwrote as it took it.
        EXPECT_THAT(testsupport::argumentsOf(children[0].pid),
                    testing::ElementsAre(ownDaemon(), "run", m_checker.m_gatewayUrl, "-"));
        // One '*' for each of the session's 32 characters.
        EXPECT_THAT(env, testing::Contains("TRELK_SESSION_ID=" + std::string(kSession.size(), '*')));
        // This round's daemon must be gone and reaped before the next, or the next round's first
        // child could still be this one.
        testsupport::killChild(children[0].pid);
        EXPECT_TRUE(noChildLeft(5000));
    }
    EXPECT_STREQ(std::getenv("TRELK_SESSION_ID"), "not the session");
    // Removed so later tests in this process do not see them.
    unsetenv("TRELK_GATEWAY_CERT_SHA256");
    unsetenv("TRELK_SESSION_ID");
}

}  // namespace
