/*
 * Keeps TLS session tickets per origin key so that later requests can resume a session. keep
 * stores the ticket of a finished reply, and configurationFor puts it into a new request's
 * configuration. refuse drops an origin's ticket and makes keep ignore that origin until clear.
 */
#include "trelk/qt/TlsSessionCache.h"

#include <QNetworkReply>

#include "trelk/qt/CertificatePolicy.h"

namespace trelk {
namespace qt {

TlsSessionCache& TlsSessionCache::instance()
{
    static TlsSessionCache cache;
    return cache;
}

QSslConfiguration TlsSessionCache::configurationFor(const QUrl& url, QSslConfiguration base) const
{
    base.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    // An origin with no stored ticket gets an empty one.
    base.setSessionTicket(m_sessions.value(UrlKey(url)));
    return base;
}

void TlsSessionCache::keep(const QNetworkReply& reply)
{
    const QString origin = UrlKey(reply.url());
    if (m_refused.contains(origin))
        return;
    const QByteArray session = reply.sslConfiguration().sessionTicket();
    if (!session.isEmpty())
        m_sessions.insert(origin, session);
}

void TlsSessionCache::refuse(const QUrl& url)
{
    const QString origin = UrlKey(url);
    m_refused.insert(origin);
    m_sessions.remove(origin);
}

bool TlsSessionCache::holds(const QUrl& url) const
{
    return m_sessions.contains(UrlKey(url));
}

void TlsSessionCache::clear()
{
    m_sessions.clear();
    m_refused.clear();
}

}  // namespace qt
}  // namespace trelk
