/*
 * Reads yes/no flags from a name=value file, normalises URLs into per-server keys, and keeps one
 * process-wide table of certificates accepted despite TLS errors. An accepted answer matches only
 * while the certificate's SHA-256 digest and the exact set of error codes both stay the same, so a
 * new certificate or a new kind of error is not covered by it. Accept overwrites any earlier
 * answer for the same key. AcceptedSha256 looks entries up by UrlKey, so keys passed to Accept and
 * IsAccepted must be built the same way to be found.
 */
#include "trelk/qt/CertificatePolicy.h"

#include "str_helper.h"
#include "trelk/qt/LogSite.h"

#include <QCryptographicHash>

#include <fstream>
#include <string>

namespace trelk {
namespace qt {

// The first parsable line whose name equals flag decides, and later duplicates are ignored; only
// "yes" in any letter case means set. A missing or unreadable file, or an absent flag, gives
// false.
bool checkFlag(const CString& path, const CString& flag)
{
    std::ifstream file(static_cast<const char*>(path));
    if (!file)
        return false;
    std::string line;
    while (std::getline(file, line)) {
        CString name;
        CString value;
        // Lines that SParseNameValue rejects, such as ones without a name=value pair, are skipped
        // rather than ending the read.
        if (!SParseNameValue(line.c_str(), &name, &value))
            continue;
        if (std::string(name) != static_cast<const char*>(flag))
            continue;
        const bool set = QString::fromUtf8(value).compare("yes", Qt::CaseInsensitive) == 0;
        if (set)
            EPI_LOG_DETAIL("Flag is set", flag);
        return set;
    }
    return false;
}

int defaultPortOf(const QString& scheme)
{
    static const QMap<QString, int> ports = {{"http", 80}, {"https", 443}};
    // Other schemes give -1, which leaves the key without a port.
    return ports.value(scheme, -1);
}

QString UrlKey(const QUrl& url)
{
    // Qt's connections and TLS sessions belong to scheme, host and port alone: a user name or
    // fragment names no other server.
    QUrl key = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment | QUrl::RemovePath | QUrl::RemoveQuery);
    if (key.port() == -1)
        key.setPort(defaultPortOf(key.scheme()));
    return QString::fromUtf8(key.toEncoded());
}

AcceptedCertificates& AcceptedCertificates::instance()
{
    static AcceptedCertificates table;
    return table;
}

QSet<int> AcceptedCertificates::ErrorCodes(const QList<QSslError>& errors)
{
    QSet<int> codes;
    for (const QSslError& error : errors)
        codes.insert(static_cast<int>(error.error()));
    return codes;
}

bool AcceptedCertificates::IsAccepted(const QString& serverKey, const QSslCertificate& certificate,
                                      const QList<QSslError>& errors) const
{
    auto found = m_answers.find(serverKey);
    // Errors are compared as sets of codes, so their order and any duplicates in the list do not
    // matter.
    return found != m_answers.end() && found->sha256 == certificate.digest(QCryptographicHash::Sha256) &&
           found->errors == ErrorCodes(errors);
}

void AcceptedCertificates::Accept(const QString& serverKey, const QSslCertificate& certificate,
                                  const QList<QSslError>& errors)
{
    m_answers.insert(serverKey, Answer{certificate.digest(QCryptographicHash::Sha256), ErrorCodes(errors)});
}

std::string AcceptedCertificates::AcceptedSha256(const QUrl& url) const
{
    auto found = m_answers.find(UrlKey(url));
    // The digest comes back as lowercase hex, or as an empty string when no answer is stored for
    // the URL.
    return found == m_answers.end() ? std::string() : found->sha256.toHex().toStdString();
}

}  // namespace qt
}  // namespace trelk
