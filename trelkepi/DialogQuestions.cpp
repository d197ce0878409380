/*
 * Installs the program's two question dialogs: trusted-site checks go through checkTrustedSite,
 * and a certificate problem opens CertificateErrorDialog modally, counting only Accepted as the
 * user's consent.
 */
#include "DialogQuestions.h"

#include "AddTrustedSiteDialog.h"
#include "CertificateErrorDialog.h"
#include "trelk/qt/ModalQuestion.h"
#include "trelk/qt/UserQuestions.h"

namespace trelk::qt {

void installDialogQuestions()
{
    installTrustCheck(&checkTrustedSite);
    installCertificateQuestion([](const QString& reasons, const QSslCertificate& certificate, const QUrl& url) {
        CertificateErrorDialog dialog(reasons, certificate, url, nullptr);
        return askUser(dialog) == QDialog::Accepted;
    });
}

}  // namespace trelk::qt
