// The two questions the desktop classes put to the user without drawing them: may the program
// go on with a gateway that is not on the trusted-site list, and may a gateway certificate that
// failed verification be accepted. The program installs its dialogs as the answers at start;
// until a question is installed its answer is no.
//
// Main thread only: the questions are modal and the installed answers are not synchronised.
#pragma once

#include <functional>
#include <string>

class QSslCertificate;
class QString;
class QUrl;

namespace trelk::qt {

/// The trusted-site question: true when the program may go on with the gateway at site.
/// networkAccess selects a network-access launch (false: endpoint inspection); sessionKey is
/// the short session id the answer may be remembered for.
using TrustCheck = std::function<bool(const QString& site, bool networkAccess, const std::string& sessionKey)>;
/// The certificate question: true when the user accepts, for this connection, the certificate
/// that the server at url showed and that failed verification for the reasons given.
using CertificateQuestion =
    std::function<bool(const QString& reasons, const QSslCertificate& certificate, const QUrl& url)>;

/// Install an answer (an empty one takes it back); each returns the one it replaces.
TrustCheck installTrustCheck(TrustCheck check);
CertificateQuestion installCertificateQuestion(CertificateQuestion question);

/// Put the installed question; false while none is installed.
bool askTrustQuestion(const QString& site, bool networkAccess, const std::string& sessionKey);
bool askCertificateQuestion(const QString& reasons, const QSslCertificate& certificate, const QUrl& url);

}  // namespace trelk::qt
