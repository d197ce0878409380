// The client's certificate-error policy. Until the user can be asked (certificate dialogs),
// every certificate error is refused: the reply then ends with NetworkError.
#include "trelk/qt/HttpNetworkManager.h"

#include "trelk/qt/LogSite.h"

namespace trelk::qt {

void HttpNetworkManager::SSLErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    for (const QSslError& sslError : errors)
        EPI_LOG_ERROR("SSL Error:%1", sslError.errorString());
    emit SslCertificateDenied(reply);
}

}  // namespace trelk::qt
