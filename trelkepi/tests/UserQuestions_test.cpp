// The questions the desktop classes put to the user through the answers the program installs:
// no answer installed means no, an installed one gets the question's values, and the session
// manager hands its trusted-site question to the sessions it makes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QTest>

#include "ModalAnswer.h"
#include "support/CapturingErrorLog.h"
#include "trelk/qt/SessionManager.h"
#include "trelk/qt/UserQuestions.h"

using namespace trelk::qt;

namespace {

// Takes the program's answers away for one test and puts them back after it.
class UserQuestions : public testing::Test
{
protected:
    void SetUp() override
    {
        m_trust = installTrustCheck(nullptr);
        m_certificate = installCertificateQuestion(nullptr);
    }
    void TearDown() override
    {
        installTrustCheck(m_trust);
        installCertificateQuestion(m_certificate);
    }

private:
    TrustCheck m_trust;
    CertificateQuestion m_certificate;
};

TEST_F(UserQuestions, NoAnswerInstalledMeansNo)
{
    // No window opens either: a dialog would stay open until the answer's deadline.
    ModalAnswer answer = ModalAnswer::Close();
    EXPECT_FALSE(askTrustQuestion("https://gw.example", false, "12345678"));
    EXPECT_FALSE(askCertificateQuestion("expired", QSslCertificate(), QUrl("https://gw.example")));
    EXPECT_FALSE(answer.Seen().found);
    ModalAnswer::Reset();
}

TEST_F(UserQuestions, InstalledAnswersGetTheQuestion)
{
    std::vector<std::string> asked;
    installTrustCheck([&](const QString& site, bool networkAccess, const std::string& key) {
        asked.push_back(site.toStdString() + (networkAccess ? " vpn " : " epi ") + key);
        return networkAccess;
    });
    installCertificateQuestion([&](const QString& reasons, const QSslCertificate& certificate, const QUrl& url) {
        asked.push_back(reasons.toStdString() + (certificate.isNull() ? " null " : " ") + url.toString().toStdString());
        return true;
    });
    EXPECT_FALSE(askTrustQuestion("https://a.example", false, "aaaa1111"));
    EXPECT_TRUE(askTrustQuestion("https://b.example", true, "bbbb2222"));
    EXPECT_TRUE(askCertificateQuestion("self-signed", QSslCertificate(), QUrl("https://c.example")));
    EXPECT_THAT(asked, testing::ElementsAre("https://a.example epi aaaa1111", "https://b.example vpn bbbb2222",
                                            "self-signed null https://c.example"));
    // Taken back: the replaced answer comes back, and the question is no again.
    EXPECT_TRUE(installTrustCheck(nullptr)("https://d.example", true, "dddd4444"));
    EXPECT_FALSE(askTrustQuestion("https://d.example", true, "dddd4444"));
}

TEST_F(UserQuestions, ManagerHandsItsQuestionToItsSessions)
{
    // A refused endpoint-inspection gateway: the session posts its refusal (to a port nothing
    // listens on) and ends; the installed answer is never asked.
    int installedAsked = 0;
    installTrustCheck([&](const QString&, bool, const std::string&) { return ++installedAsked, true; });
    std::vector<std::string> asked;
    CapturingErrorLog log;
    SessionManager manager;
    manager.setTrustCheck([&](const QString& site, bool networkAccess, const std::string& key) {
        asked.push_back(site.toStdString() + (networkAccess ? " vpn " : " epi ") + key);
        return false;
    });
    ASSERT_TRUE(manager.CreateAndLaunchSession(
        QUrl("trelk-epi://launch?server=127.0.0.1&port=9&protocol=https&sid=0123456789abcdef0123456789abcdef")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return manager.SessionCount() == 0; }, 30000));
    EXPECT_THAT(asked, testing::ElementsAre("https://127.0.0.1:9 epi 89abcdef"));
    EXPECT_EQ(installedAsked, 0);
    EXPECT_THAT(log.lines(), testing::Contains(testing::HasSubstr("Error occurred: Site not trusted")));
}

}  // namespace
