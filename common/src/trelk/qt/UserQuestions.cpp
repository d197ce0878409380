/*
 * Holds one process-wide trust check and one certificate question, each replaceable at any time.
 * Installing one returns the one it replaced so that a caller can put it back. The ask functions
 * call whatever is installed and answer false when nothing is.
 */
#include "trelk/qt/UserQuestions.h"

#include <utility>

namespace trelk::qt {

namespace {

TrustCheck& installedTrustCheck()
{
    static TrustCheck check;
    return check;
}

CertificateQuestion& installedCertificateQuestion()
{
    static CertificateQuestion question;
    return question;
}

}  // namespace

TrustCheck installTrustCheck(TrustCheck check)
{
    // std::exchange stores the new value and returns the old one in one step.
    return std::exchange(installedTrustCheck(), std::move(check));
}

CertificateQuestion installCertificateQuestion(CertificateQuestion question)
{
    return std::exchange(installedCertificateQuestion(), std::move(question));
}

bool askTrustQuestion(const QString& site, bool networkAccess, const std::string& sessionKey)
{
    // A copy: the answer runs a modal loop, during which another one may be installed.
    const TrustCheck check = installedTrustCheck();
    // An empty check answers false without being called.
    return check && check(site, networkAccess, sessionKey);
}

bool askCertificateQuestion(const QString& reasons, const QSslCertificate& certificate, const QUrl& url)
{
    // Copied for the same reason as in askTrustQuestion.
    const CertificateQuestion question = installedCertificateQuestion();
    return question && question(reasons, certificate, url);
}

}  // namespace trelk::qt
