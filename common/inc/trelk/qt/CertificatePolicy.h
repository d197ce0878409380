#pragma once
// Pieces of the client's certificate-error policy that stand apart from the HTTP client: the
// flags file reader, the server key of a URL, and the answers users gave since the program
// started.

#include "String.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QUrl>

namespace trelk {
namespace qt {

/// Flag words of the flags file.
constexpr const char* kAllowUntrustedServersFlag = "ALLOW_UNTRUSTED_SERVERS";
constexpr const char* kAllowHttpServersFlag = "ALLOW_HTTP_SERVERS";

/// Whether the file sets the flag: the first line whose key (text before the first "=",
/// trimmed) is exactly the flag word decides, set when its trimmed value is "yes" in any
/// letter case. A missing or unreadable file sets nothing.
bool checkFlag(const CString& path, const CString& flag);

/// The default port of a URL scheme ("http" 80, "https" 443), or -1.
int defaultPortOf(const QString& scheme);

/// The server key of a URL, the one key of its origin for the remembered answers and the
/// shared TLS sessions: scheme, host and port, the port made explicit from the default-port
/// table (left absent for another scheme), as UTF-8 URL text. User info, path, query and
/// fragment are dropped.
QString UrlKey(const QUrl& url);

/// What the user accepted, per server key: the leaf certificate (by the SHA-256 of its DER
/// bytes) together with the errors accepted for it. Memory only, main thread only.
class AcceptedCertificates
{
public:
    /// The process-wide table.
    static AcceptedCertificates& instance();

    /// Whether exactly this certificate with exactly these errors was accepted for the key.
    bool IsAccepted(const QString& serverKey, const QSslCertificate& certificate,
                    const QList<QSslError>& errors) const;
    /// Records an acceptance, replacing the server's earlier one.
    void Accept(const QString& serverKey, const QSslCertificate& certificate, const QList<QSslError>& errors);
    /// The accepted leaf's SHA-256 for the URL's server as 64 lower-case hex digits, or empty
    /// when the user accepted none there.
    std::string AcceptedSha256(const QUrl& url) const;

    /// Forgets every answer (tests).
    void Clear() { m_answers.clear(); }

private:
    struct Answer {
        QByteArray sha256;
        QSet<int> errors;
    };
    static QSet<int> ErrorCodes(const QList<QSslError>& errors);

    QMap<QString, Answer> m_answers;
};

}  // namespace qt
}  // namespace trelk
