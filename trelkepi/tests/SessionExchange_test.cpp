// A session's inspection rounds against the gateway simulator, which checks every post as the
// gateway would, with the real daemon beside this program (run as an unprivileged user with a
// temporary HOME: support/run-as-user.sh).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QSslCertificate>
#include <signal.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "ChildProcesses.h"
#include "ScriptedGateway.h"
#include "trelk/qt/CertificatePolicy.h"
#include "trelk/qt/Session.h"

using testing::HasSubstr;
using trelk::qt::Session;

namespace {

const QString kSessionId = "0123456789abcdef0123456789abcdef";

// The identity text the session hashes, read as this user reads it.
std::string machineIdentityFile()
{
    // Reads the machine id through the client's own network manager, so the simulator gets the
    // very bytes the session hashes. HOME must be set, as run-as-user.sh provides; the file lands
    // beside the other scratch files there.
    trelk::qt::HttpNetworkManager reader("", false, false);
    reader.getMachineId();
    const std::string path = std::string(std::getenv("HOME")) + "/identity";
    QFile file(QString::fromStdString(path));
    file.open(QIODevice::WriteOnly);
    // The write uses the id's size, not a terminator, so a trailing newline or NUL in the id
    // reaches the simulator unchanged.
    file.write(reader.m_machineId.data(), static_cast<qint64>(reader.m_machineId.size()));
    return path;
}

// Escapes only double quotes, which is enough to embed the answers below as JSON strings; for
// example a"b becomes "a\"b". Backslashes and control characters pass through unchanged, so
// answers must not contain them.
std::string quoted(const std::string& text)
{
    std::string out;
    for (char ch : text)
        out += ch == '"' ? std::string("\\\"") : std::string(1, ch);
    return "\"" + out + "\"";
}

// Counts of the two ways a session can end, gathered by runSession.
struct SessionEnd {
    int finished = 0;
    QStringList errors;
};

// Both spies are attached before StartEPCheck, so an end signalled during the start call is still
// counted.
SessionEnd runSession(Session& session)
{
    SessionEnd run;
    QSignalSpy finished(&session, &Session::Finished);
    QSignalSpy error(&session, &Session::Error);
    session.StartEPCheck();
    (void)QTest::qWaitFor([&] { return finished.count() + error.count() > 0; }, 60000);
    QTest::qWait(200);  // no second end, no further post
    run.finished = finished.count();
    // Each Error signal's first argument is its message. All are kept, so a second error would
    // show in the comparison.
    for (const auto& args : error)
        run.errors << args.at(0).toString();
    return run;
}

// Only the origin is given; the session derives the /my.policy_host path itself, as
// makePolicyHostUrl shows at the end of AnswerReading.
trelk::qt::LaunchData launchFor(const testsupport::ScriptedGateway& gateway)
{
    trelk::qt::LaunchData data;
    data.gatewayUrl = QUrl(QString::fromStdString(gateway.origin()));
    data.sessionId = kSessionId;
    return data;
}

// check(n) is the simulator's JSON verdict on post n, counted from 1. Text that fails to parse
// gives an empty object, so every field read from it is empty.
QJsonObject checkOf(const testsupport::ScriptedGateway& gateway, size_t n)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(gateway.check(n))).object();
}

TEST(SessionExchange, RoundsWithTheRealDaemonToTheLastAgent)
{
    // The written text is exactly 22 bytes, which is what size1=22 in the second answer claims.
    const std::string file = std::string(std::getenv("HOME")) + "/checked.txt";
    QFile checked(QString::fromStdString(file));
    ASSERT_TRUE(checked.open(QIODevice::WriteOnly));
    checked.write("22 bytes of test data\n");
    checked.close();
    // Four answers drive four rounds: a process check, a file check of the file just written (its
    // path percent-encoded), a machine-info check, and last_agent, which ends the session. Each
    // security_token is what the following post must carry.
    const std::string answers[] = {
        "<device_info>ZWNob2Vk</device_info><security_token>tok1</security_token>"
        "<inspector_id>process_checker_inspector</inspector_id><inspector_data>trelkPolicyServer</inspector_data>",
        "<security_token>tok2</security_token><inspector_id>file_checker_inspector</inspector_id>"
        "<inspector_data>x&count=1&name1=" + QUrl::toPercentEncoding(QString::fromStdString(file)).toStdString() +
            "&size1=22</inspector_data>",
        "<security_token>tok3</security_token><inspector_id>machine_info_checker_inspector</inspector_id>",
        "<last_agent>1</last_agent><inspector_id>process_checker_inspector</inspector_id>",
    };
    // Every answer also sets an LB cookie, so later posts can be checked for sending it back.
    std::string script = R"({"/my.policy_host": [)";
    for (const std::string& answer : answers)
        script += R"({"status": 200, "headers": [["Set-Cookie", "LB=pool7; Path=/"]], "body": )" + quoted(answer) + "},";
    // Replaces the comma after the last answer, closing the array.
    script.back() = ']';
    script += "}";
    // The client data key and the identity file let the simulator verify each post as the gateway
    // would.
    testsupport::ScriptedGateway gateway(script, TestCA::Valid,
                                         {"--client-data-key", TRELK_CLIENT_DATA_KEY_HEX, "--machine-identity",
                                          machineIdentityFile()});
    ASSERT_TRUE(gateway.ok()) << gateway.error();

    Session session(launchFor(gateway), trelk::qt::kEndpointInspection);
    const SessionEnd run = runSession(session);
    EXPECT_EQ(run.finished, 1);
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(", ").toStdString();

    // Exactly four posts: the last_agent answer must stop the session without a fifth.
    ASSERT_EQ(gateway.requests().size(), 4u);
    // Post 1 has no token yet; post n carries the token from answer n-1.
    const char* tokens[] = {"", "tok1", "tok2", "tok3"};
    for (size_t n = 1; n <= 4; ++n) {
        SCOPED_TRACE("post " + std::to_string(n));
        EXPECT_EQ(gateway.requestLines()[n - 1], "POST /my.policy_host HTTP/1.1");
        const QJsonObject check = checkOf(gateway, n);
        EXPECT_TRUE(check["ok"].toBool()) << gateway.check(n);
        const QJsonObject fields = check["fields"].toObject();
        EXPECT_EQ(fields["session"].toString(), kSessionId);
        EXPECT_EQ(fields["token"].toString(), tokens[n - 1]);
        if (n == 1) {
            // Only post 1 sends the session's own device record, base64-encoded; there is no
            // inspection result yet.
            const QByteArray record = QByteArray::fromBase64(fields["device_info"].toString().toLatin1());
            EXPECT_TRUE(record.startsWith("<agent_info><version>2.0</version><platform>Linux</platform>"));
            EXPECT_EQ(fields["agent_result"].toString(), "");
        } else {
            // From post 2 on, the device_info from answer 1 is echoed back verbatim.
            EXPECT_EQ(fields["device_info"].toString(), "ZWNob2Vk");
            EXPECT_THAT(gateway.requests()[n - 1], HasSubstr("LB=pool7"));  // the gateway's cookie comes back
        }
    }
    // Posts 2 to 4 carry the results of the process, file and machine-info checks asked for by
    // answers 1 to 3.
    EXPECT_EQ(checkOf(gateway, 2)["fields"].toObject()["agent_result"].toString(), "result=1");
    EXPECT_THAT(checkOf(gateway, 3)["fields"].toObject()["agent_result"].toString().toStdString(),
                HasSubstr("exist_0=true"));
    EXPECT_FALSE(checkOf(gateway, 4)["fields"].toObject()["agent_result"].toString().isEmpty());
}

TEST(SessionExchange, RecurringCheckCarriesTheAcceptedCertificate)
{
    // inspector_continuous_check makes the process check recurring, so a daemon outlives the
    // session.
    testsupport::ScriptedGateway gateway(
        R"({"/my.policy_host": [{"status": 200, "body": "<inspector_id>process_checker_inspector</inspector_id>)"
        R"(<inspector_data>trelkPolicyServer</inspector_data><inspector_continuous_check>1</inspector_continuous_check>)"
        R"(<inspector_nonce>n0nce</inspector_nonce>"}, {"status": 200, "body": "<last_agent>1</last_agent>"}]})");
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    const trelk::qt::LaunchData launch = launchFor(gateway);
    // As if the user had accepted the gateway's certificate.
    const auto leaf = QSslCertificate::fromPath(QString::fromStdString(testsupport::sharedTestCA().leaf(TestCA::Valid).cert));
    ASSERT_EQ(leaf.size(), 1);
    trelk::qt::AcceptedCertificates::instance().Accept(trelk::qt::UrlKey(launch.gatewayUrl), leaf.first(), {});
    // The pin is the hex SHA-256 of the certificate's DER encoding, the form expected in the
    // daemon's environment.
    const std::string pin = leaf.first().digest(QCryptographicHash::Sha256).toHex().toStdString();

    Session session(launch, trelk::qt::kEndpointInspection);
    const SessionEnd run = runSession(session);
    EXPECT_EQ(run.finished, 1);
    // The accepted set is a process-wide singleton; clearing it keeps the acceptance from reaching
    // later tests.
    trelk::qt::AcceptedCertificates::instance().Clear();
    // The recurring daemon lives on with the pin in its environment.
    std::vector<testsupport::ChildProcess> daemons;
    // Zombies are skipped. Exactly one live child must hold the pin, and it is killed so it does
    // not outlive the test.
    for (const auto& child : testsupport::childProcesses())
        if (child.state != 'Z' && testing::Value(testsupport::environmentOf(child.pid),
                                                 testing::Contains("TRELK_GATEWAY_CERT_SHA256=" + pin)))
            daemons.push_back(child);
    EXPECT_EQ(daemons.size(), 1u);
    for (const auto& daemon : daemons)
        testsupport::killChild(daemon.pid);
}

TEST(SessionExchange, AnswersThatEndTheSession)
{
    // Each case's single answer must stop the session after one post, with exactly that error and
    // no Finished.
    struct Case {
        const char* name;
        std::string answer;  // a --script answer object
        const char* error;
    } cases[] = {
        {"unclosed tag", R"({"status": 200, "body": "<device_info>abc</device_info><name>x"})",
         "Failed to parse server response"},
        {"unknown inspector", R"({"status": 200, "body": "<inspector_id>registry_checker</inspector_id>"})",
         "Stopping EP session, unknown endpoint check requested"},
        {"inspector id in other letter case",
         R"({"status": 200, "body": "<inspector_id>Process_checker_inspector</inspector_id>"})",
         "Stopping EP session, unknown endpoint check requested"},
        {"no tag at all", R"({"status": 200, "body": "<html>hello</html>"})",
         "Stopping EP session, unknown endpoint check requested"},
        {"status 500", R"({"status": 500})", "Network error"},
        {"empty body", R"({"status": 200, "body": ""})", "No EPC data available to process"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One answer only: a second post would find nothing scripted, and the request count would
        // show it.
        testsupport::ScriptedGateway gateway(R"({"/my.policy_host": [)" + c.answer + "]}");
        ASSERT_TRUE(gateway.ok()) << gateway.error();
        Session session(launchFor(gateway), trelk::qt::kEndpointInspection);
        const SessionEnd run = runSession(session);
        EXPECT_EQ(run.finished, 0);
        EXPECT_EQ(run.errors, QStringList{c.error});
        EXPECT_EQ(gateway.requests().size(), 1u);
    }
}

TEST(SessionExchange, AnswerReading)
{
    trelk::qt::EPChecker checker;
    // Preset values show which fields an answer overwrites and which it leaves alone.
    checker.m_deviceInfo = "kept";
    checker.m_url = "kept";
    const std::string answer = "<URL>https%3A%2F%2Fgw%2Fa%20b+c</URL><inspector_data>a%20b</inspector_data>"
                               "<last_agent> 1</last_agent><inspector_agent_expression>x%00y</inspector_agent_expression>"
                               "<name>&amp;</name><name>second</name>";
    // URL is percent-decoded once, with '+' kept; inspector_data stays encoded; " 1" with its
    // leading space is not true; the expression stops at the decoded %00.
    trelk::qt::readGatewayAnswer(answer, checker, "sid", QUrl("https://gw/my.policy_host"));
    EXPECT_EQ(checker.m_deviceInfo, "kept");  // empty or missing keeps the earlier value
    EXPECT_EQ(checker.m_url, "https://gw/a b+c");
    EXPECT_EQ(checker.m_inspectorData, "a%20b");
    EXPECT_FALSE(checker.m_lastAgent);
    EXPECT_EQ(checker.m_agentExpression, "x");
    EXPECT_EQ(checker.m_name, "&amp;");  // the first occurrence, no entity decoding
    EXPECT_EQ(checker.m_gatewayUrl, "https://gw/my.policy_host");
    EXPECT_EQ(checker.m_sessionId, "sid");

    // An unclosed tag throws, but fields read before it are already stored in the checker.
    EXPECT_THROW(trelk::qt::readGatewayAnswer("<device_info>new</device_info><URL>x", checker, "sid", QUrl()),
                 std::runtime_error);
    EXPECT_EQ(checker.m_deviceInfo, "new");  // read before the fault

    // The hash is 128 characters long for this id and session.
    EXPECT_EQ(trelk::qt::machineHash("id\n", "0123456789abcdef0123456789abcdef").size(), 128);
    // Only the path is replaced; port and query are kept.
    EXPECT_EQ(trelk::qt::makePolicyHostUrl(QUrl("https://gw:8443/x?y=1")), QUrl("https://gw:8443/my.policy_host?y=1"));
    EXPECT_EQ(trelk::qt::makeProfileUrl(QUrl("https://gw/")), QUrl("https://gw/pre/config.php?version=2.0"));
}

}  // namespace
