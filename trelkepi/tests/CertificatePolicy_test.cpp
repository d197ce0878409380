// The certificate-error policy of the HTTP client against the gateway simulator, with
// certificates made at test time; questions and boxes answered through their windows.
#include "trelk/qt/CertificatePolicy.h"
#include "trelk/qt/HttpNetworkManager.h"
#include "trelk/qt/SystemPaths.h"
#include "trelk/qt/TlsSessionCache.h"

#include "Artifacts.h"
#include "CertificateMaker.h"
#include "ModalAnswer.h"
#include "ScriptedGateway.h"
#include "support/CapturingErrorLog.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <fstream>

namespace {

using namespace trelk::qt;
using testsupport::ScriptedGateway;

enum class Flag { Absent, Set };
enum class Shown { Nothing, Refusal, Question };
enum class Answer { None, Yes, No };

struct Row {
    const char* name;
    const char* certificate;  // a leaf made in SetUpTestSuite
    Flag flag;
    bool appLaunch;
    Answer answer;
    Shown shown;
    Err::HttpNetworkManager result;
    bool denied;             // SslCertificateDenied emitted
    const char* logged;      // a fragment of the log, or null
};

class CertificatePolicyTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_maker = new CertificateMaker;
        // The test CA of the maker is trusted as the gateway's CA would be.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        QList<QSslCertificate> trusted = config.caCertificates();
        trusted += s_maker->CA().Qt();
        config.setCaCertificates(trusted);
        QSslConfiguration::setDefaultConfiguration(config);
        QCoreApplication::setApplicationName("Trelk Endpoint Inspector");

        CertificateMaker::Spec valid;
        s_maker->Make("valid", valid);
        CertificateMaker::Spec expired;
        expired.notBeforeDays = -30;
        expired.notAfterDays = -1;
        s_maker->Make("expired", expired);
        CertificateMaker::Spec future;
        future.notBeforeDays = 2;
        s_maker->Make("notyetvalid", future);
        CertificateMaker::Spec wrongHost;
        wrongHost.subjectAltName = "DNS:other.invalid";
        s_maker->Make("wronghost", wrongHost);
        s_maker->Make("unknownca", valid, CertificateMaker::OtherCA);
        CertificateMaker::Spec rsa;
        rsa.rsa = true;
        s_maker->Make("selfsigned", rsa, CertificateMaker::SelfSigned);
    }
    static void TearDownTestSuite() { delete s_maker; }

    void SetUp() override
    {
        AcceptedCertificates::instance().Clear();
        m_savedPaths = systemPaths();
        systemPaths().flagsFile = QString::fromStdString(m_dir.file("trelk_epi.conf"));
    }
    void TearDown() override
    {
        systemPaths() = m_savedPaths;
        ModalAnswer::Reset();
    }

    void SetFlag(Flag flag)
    {
        QFile::remove(systemPaths().flagsFile);
        if (flag == Flag::Set)
            std::ofstream(systemPaths().flagsFile.toStdString()) << "ALLOW_UNTRUSTED_SERVERS=yes\n";
    }

    static TestCA::Leaf Leaf(const char* name)
    {
        return {s_maker->Dir() + "/" + name + ".pem", s_maker->Dir() + "/" + name + ".key"};
    }

    struct Outcome {
        Err::HttpNetworkManager result = Err::Success;
        int denied = 0;
        bool finished = false;
    };
    static Outcome Get(const QUrl& url, bool appLaunch)
    {
        HttpNetworkManager client("", false, appLaunch);
        QSignalSpy finished(&client, HttpNetworkManager::finishedSignal());
        QSignalSpy denied(&client, &HttpNetworkManager::SslCertificateDenied);
        client.HttpGet(url, 20000);
        Outcome outcome;
        outcome.finished = finished.count() > 0 || finished.wait(30000);
        if (outcome.finished)
            outcome.result = finished.first().at(0).value<Err::HttpNetworkManager>();
        outcome.denied = denied.count();
        return outcome;
    }

    static CertificateMaker* s_maker;
    const ScratchFolder m_dir{"trelk-flags"};
    SystemPaths m_savedPaths;
};

CertificateMaker* CertificatePolicyTest::s_maker = nullptr;

ModalAnswer AnswerFor(Answer answer)
{
    switch (answer) {
    case Answer::Yes:
        return ModalAnswer([](QWidget* w) { w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Yes)->click(); });
    case Answer::No:
        return ModalAnswer([](QWidget* w) { w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::No)->click(); });
    case Answer::None:
    default:
        return ModalAnswer::Standard(QMessageBox::Ok);
    }
}

TEST_F(CertificatePolicyTest, EachCertificateKindIsRefusedAskedOrAccepted)
{
    const Row rows[] = {
        {"valid", "valid", Flag::Absent, false, Answer::None, Shown::Nothing, Err::Success, false, nullptr},
        {"self-signed without flag", "selfsigned", Flag::Absent, false, Answer::None, Shown::Refusal,
         Err::NetworkError, true, "The Virtual Server is untrusted. Connection Denied!"},
        {"applaunch changes nothing", "selfsigned", Flag::Absent, true, Answer::None, Shown::Refusal,
         Err::NetworkError, true, "Connection Denied!"},
        {"expired without flag", "expired", Flag::Absent, false, Answer::None, Shown::Refusal, Err::NetworkError,
         true, nullptr},
        {"self-signed accepted", "selfsigned", Flag::Set, false, Answer::Yes, Shown::Question, Err::Success, false,
         "Invalid cert accepted, ignoring errors"},
        {"expired refused", "expired", Flag::Set, false, Answer::No, Shown::Question, Err::NetworkError, true,
         "Invalid cert denied"},
        {"wrong host accepted", "wronghost", Flag::Set, true, Answer::Yes, Shown::Question, Err::Success, false,
         "Accepting invalid cert"},
        {"unknown CA refused", "unknownca", Flag::Set, false, Answer::No, Shown::Question, Err::NetworkError, true,
         nullptr},
        {"not yet valid fails unasked", "notyetvalid", Flag::Set, false, Answer::None, Shown::Nothing,
         Err::NetworkError, false, "SSL Error:"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AcceptedCertificates::instance().Clear();
        ModalAnswer::Reset();
        SetFlag(row.flag);
        ScriptedGateway gateway(R"({"/p": [{"status": 200, "body": "ok"}]})", Leaf(row.certificate));
        ASSERT_TRUE(gateway.ok()) << gateway.error();
        CapturingErrorLog log;
        ModalAnswer answer = AnswerFor(row.answer);
        const Outcome outcome = Get(gateway.url("/p"), row.appLaunch);
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.result, row.result);
        EXPECT_EQ(outcome.denied, row.denied ? 1 : 0);
        // Only a certificate without errors lets other clients resume the session unasked.
        EXPECT_EQ(TlsSessionCache::instance().holds(gateway.url("/p")), row.shown == Shown::Nothing && row.result == Err::Success);
        if (row.logged) {
            EXPECT_TRUE(log.contains(row.logged)) << log.text();
        }
        switch (row.shown) {
        case Shown::Nothing:
            EXPECT_FALSE(answer.Seen().found);
            break;
        case Shown::Refusal:
            ASSERT_TRUE(answer.Seen().found);
            EXPECT_EQ(answer.Seen().icon, QMessageBox::Critical);
            EXPECT_EQ(answer.Seen().text,
                      "The certificate for this server is untrusted. Please contact your system administrator.");
            break;
        case Shown::Question:
            ASSERT_TRUE(answer.Seen().found);
            EXPECT_EQ(answer.Seen().objectName, "CertificateErrorDialog");
            break;
        }
    }
}

// A session kept from a server that, restarted, declines it and shows a certificate with
// errors. The connection opened early meets the errors first and is silent: no window, and
// nothing recorded for its hidden URL. The post that follows then asks (or is refused) once,
// about its own URL.
TEST_F(CertificatePolicyTest, AnEarlyConnectionLeavesTheQuestionToTheRequest)
{
    struct Case {
        const char* name;
        Flag flag;
        Answer answer;
        Shown shown;
        Err::HttpNetworkManager result;
    } cases[] = {
        {"the user may be asked", Flag::Set, Answer::Yes, Shown::Question, Err::Success},
        {"refused with a message", Flag::Absent, Answer::None, Shown::Refusal, Err::NetworkError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsSessionCache::instance().clear();
        AcceptedCertificates::instance().Clear();
        ModalAnswer::Reset();
        SetFlag(c.flag);
        const std::string script = R"({"/p": [{"status": 200, "body": "ok"}]})";
        QUrl url;
        {
            ScriptedGateway first(script, Leaf("valid"));
            ASSERT_TRUE(first.ok()) << first.error();
            url = first.url("/p");
            ASSERT_EQ(Get(url, false).result, Err::Success);
            ASSERT_TRUE(TlsSessionCache::instance().holds(url));
        }
        ScriptedGateway restarted(script, Leaf("selfsigned"), {"--https", std::to_string(url.port())});
        ASSERT_TRUE(restarted.ok()) << restarted.error();
        ASSERT_EQ(restarted.url("/p"), url);

        HttpNetworkManager client("", false, false);
        QSignalSpy denied(&client, &HttpNetworkManager::SslCertificateDenied);
        {
            ModalAnswer early = AnswerFor(c.answer);  // would end a window of the early connection
            client.Preconnect(url);
            const auto ended = [&] {
                for (const std::string& event : restarted.events()) {
                    if (event.rfind("- https ", 0) == 0)
                        return true;  // the early connection failed or went away unused
                }
                return early.Seen().found;
            };
            ASSERT_TRUE(QTest::qWaitFor(ended, 20000)) << "the early connection neither ended nor asked";
            EXPECT_FALSE(early.Seen().found) << early.Seen().title.toStdString();
            EXPECT_EQ(denied.count(), 0);
            ModalAnswer::Reset();
        }

        ModalAnswer answer = AnswerFor(c.answer);
        ModalAnswer another = AnswerFor(c.answer);
        QSignalSpy finished(&client, HttpNetworkManager::finishedSignal());
        client.HttpPost(url, "a=1");
        ASSERT_TRUE(finished.wait(30000));
        EXPECT_EQ(finished.first().at(0).value<Err::HttpNetworkManager>(), c.result);
        ASSERT_TRUE(answer.Seen().found);
        if (c.shown == Shown::Question)
            EXPECT_EQ(answer.Seen().objectName, "CertificateErrorDialog");
        else
            EXPECT_EQ(answer.Seen().icon, QMessageBox::Critical);
        EXPECT_EQ(denied.count(), c.shown == Shown::Refusal ? 1 : 0);
        EXPECT_FALSE(another.Seen().found) << "a second window";
        EXPECT_FALSE(TlsSessionCache::instance().holds(url)) << "an origin with certificate errors shares no session";
        EXPECT_EQ(AcceptedCertificates::instance().AcceptedSha256(url).empty(), c.shown != Shown::Question);
        ModalAnswer::Reset();
    }
}

// No TLS peer offers errors without a certificate to this client, so the errors are handed
// to the policy for a reply that has none (a plain HTTP one): refused unasked, even where the
// user may accept certificates.
TEST_F(CertificatePolicyTest, ErrorsWithoutAPeerCertificateAreRefusedUnasked)
{
    AcceptedCertificates::instance().Clear();
    ModalAnswer::Reset();
    SetFlag(Flag::Set);
    ScriptedGateway gateway(R"({"/p": [{"status": 200, "body": "ok", "delay": 0.3}]})", Leaf("valid"));
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    CapturingErrorLog log;
    ModalAnswer answer = AnswerFor(Answer::Yes);
    HttpNetworkManager client("", false, false);
    QSignalSpy finished(&client, HttpNetworkManager::finishedSignal());
    QSignalSpy denied(&client, &HttpNetworkManager::SslCertificateDenied);
    client.HttpGet(gateway.url("/p", false), 20000);
    // The request's own reply, which comes once its plain connection is made.
    QNetworkReply* reply = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QNetworkReply* child : client.findChildren<QNetworkReply*>())
                if (child->url().scheme() == QLatin1String("http"))
                    reply = child;
            return reply != nullptr;
        },
        30000));
    client.SSLErrors(reply, {QSslError(QSslError::SelfSignedCertificate)});
    EXPECT_EQ(denied.count(), 1);
    EXPECT_FALSE(answer.Seen().found);
    EXPECT_TRUE(log.contains("is null, connection refused")) << log.text();
    EXPECT_EQ(AcceptedCertificates::instance().AcceptedSha256(gateway.url("/p", false)), "");
    EXPECT_TRUE(finished.count() > 0 || finished.wait(30000));
}

TEST_F(CertificatePolicyTest, AnAcceptedCertificateIsRememberedForItsServer)
{
    SetFlag(Flag::Set);
    ScriptedGateway gateway(R"({"/p": [{"status": 200, "body": "ok"}, {"status": 200, "body": "ok"},
                                       {"status": 200, "body": "ok"}]})",
                            Leaf("selfsigned"));
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    std::string reasons;
    ModalAnswer yes([&](QWidget* w) {
        reasons = w->findChild<QLabel*>("labelReasons")->text().toStdString();
        SaveArtifact(w->grab(), "certificate-warning-live");
        w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Yes)->click();
    });
    EXPECT_EQ(Get(gateway.url("/p"), false).result, Err::Success);
    ASSERT_TRUE(yes.Seen().found);
    EXPECT_EQ(reasons, "- Subject certificate is self signed\n");

    // Another client for the same server: no question.
    ModalAnswer unused = ModalAnswer::Standard(QMessageBox::Ok);
    EXPECT_EQ(Get(gateway.url("/p"), false).result, Err::Success);
    EXPECT_FALSE(unused.Seen().found);
    ModalAnswer::Reset();

    // The pin the session hands to its checker: the accepted leaf's SHA-256.
    const QSslCertificate served = QSslCertificate::fromPath(QString::fromStdString(Leaf("selfsigned").cert)).value(0);
    EXPECT_EQ(AcceptedCertificates::instance().AcceptedSha256(gateway.url("/other")),
              served.digest(QCryptographicHash::Sha256).toHex().toStdString());

    // A refusal is not remembered: the next request asks again.
    AcceptedCertificates::instance().Clear();
    ModalAnswer no = AnswerFor(Answer::No);
    EXPECT_EQ(Get(gateway.url("/p"), false).result, Err::NetworkError);
    EXPECT_TRUE(no.Seen().found);
    ModalAnswer again = AnswerFor(Answer::No);
    EXPECT_EQ(Get(gateway.url("/p"), false).result, Err::NetworkError);
    EXPECT_TRUE(again.Seen().found);
}

}  // namespace
