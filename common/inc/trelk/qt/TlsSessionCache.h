#pragma once
// The TLS sessions the desktop program's HTTP clients share. Each client is a network access
// manager of its own (its own cookie store), so without a shared cache every client began
// with a full handshake with the gateway the previous one had just talked to. The session
// of the last reply from an origin (scheme, host, port) is offered by the next connection to
// that origin, whichever client opens it; the server decides whether to resume it, and a
// full handshake it chooses is checked as always.
//
// An origin whose certificate raised errors in this process (refused, or accepted by the
// user) shares no session from then on: each client's connections to it go through the
// certificate policy with a full handshake.
//
// Main thread only.

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

class QNetworkReply;

namespace trelk {
namespace qt {

class TlsSessionCache
{
public:
    /// The process-wide cache.
    static TlsSessionCache& instance();

    /// base, made to keep the sessions it gets and to offer the last one kept for url's
    /// origin.
    QSslConfiguration configurationFor(const QUrl& url, QSslConfiguration base) const;
    /// Keeps the session a finished reply's connection holds (none for plain HTTP).
    void keep(const QNetworkReply& reply);
    /// The certificate of url's origin raised errors: its session is dropped and none is kept
    /// again.
    void refuse(const QUrl& url);

    /// Whether a session is kept for url's origin.
    bool holds(const QUrl& url) const;
    /// Forgets everything (tests).
    void clear();

private:
    QHash<QString, QByteArray> m_sessions;  // origin (UrlKey) -> the session in ASN.1 form
    QSet<QString> m_refused;
};

}  // namespace qt
}  // namespace trelk
