// The client's certificate-error policy. Without "ALLOW_UNTRUSTED_SERVERS" in the flags file
// every certificate error is refused with a message; with it the user is asked about the
// errors a user may accept, and an answer is remembered for the server until the program
// ends. The launch's "applaunch" flag changes nothing here: any web page can set it. The
// question itself is the program's (UserQuestions.h).
#include "trelk/qt/HttpNetworkManager.h"

#include "trelk/qt/CertificateHelpers.h"
#include "trelk/qt/CertificatePolicy.h"
#include "ULogEscape.h"
#include "trelk/qt/LogSite.h"
#include "trelk/qt/MessageBox.h"
#include "trelk/qt/SystemPaths.h"
#include "trelk/qt/TlsSessionCache.h"
#include "trelk/qt/UserQuestions.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSslConfiguration>

#include <stdexcept>

namespace trelk::qt {

void HttpNetworkManager::SSLErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    // An early connection asks and records nothing: its errors fail it, and the request that
    // follows meets them again, under its own URL.
    if (IsEarlyConnection(reply))
        return;
    // Whatever the policy decides, a certificate with errors ends session sharing with its
    // server.
    TlsSessionCache::instance().refuse(reply->url());

    QString reasons;
    try {
        reasons = sslErrorsText(errors);
    } catch (const std::runtime_error& e) {
        // Not a kind a user may accept: the reply fails without a question.
        EPI_LOG_ERROR("SSL Error:%1", SEscapeForLog(e.what()));
        return;
    }

    QPointer<QNetworkReply> guard(reply);
    if (!checkFlag(systemPaths().flagsFile.toUtf8().constData(), kAllowUntrustedServersFlag)) {
        StopReplyTimer(reply);
        showCritical(QCoreApplication::translate(
            "QObject", "The certificate for this server is untrusted. Please contact your system administrator."));
        // The box ran a nested event loop: the reply may be gone.
        if (!guard)
            return;
        RestartReplyTimer(reply);
        EPI_LOG_ERROR("The Virtual Server is untrusted. Connection Denied!");
        emit SslCertificateDenied(reply);
        return;
    }

    const bool accepted = AcceptInvalidServerCert(reply, reasons, errors);
    if (!guard)
        return;
    if (accepted) {
        EPI_LOG_ERROR("Accepting invalid cert");
        reply->ignoreSslErrors(errors);
    } else {
        emit SslCertificateDenied(reply);
    }
}

bool HttpNetworkManager::AcceptInvalidServerCert(QNetworkReply* reply, const QString& reasons,
                                                 const QList<QSslError>& errors)
{
    const QSslCertificate certificate = reply->sslConfiguration().peerCertificate();
    if (certificate.isNull()) {
        EPI_LOG_WARNING("cert at URL [%1] is null, connection refused", SEscapeForLog(reply->url().toString().toStdString()));
        return false;
    }
    const QString serverKey = UrlKey(reply->url());
    AcceptedCertificates& accepted = AcceptedCertificates::instance();
    if (accepted.IsAccepted(serverKey, certificate, errors))
        return true;

    QPointer<QNetworkReply> guard(reply);
    StopReplyTimer(reply);
    const bool trusted = askCertificateQuestion(reasons, certificate, reply->url());
    if (guard)
        RestartReplyTimer(reply);
    if (trusted) {
        EPI_LOG_WARNING("Invalid cert accepted, ignoring errors");
        accepted.Accept(serverKey, certificate, errors);
        return true;
    }
    EPI_LOG_WARNING("Invalid cert denied");
    return false;
}

}  // namespace trelk::qt
