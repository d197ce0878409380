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

QString TlsSessionCache::key(const QUrl& url)
{
    return UrlKey(url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment));
}

QSslConfiguration TlsSessionCache::configurationFor(const QUrl& url, QSslConfiguration base) const
{
    base.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    base.setSessionTicket(m_sessions.value(key(url)));
    return base;
}

void TlsSessionCache::keep(const QNetworkReply& reply)
{
    const QString origin = key(reply.url());
    if (m_refused.contains(origin))
        return;
    const QByteArray session = reply.sslConfiguration().sessionTicket();
    if (!session.isEmpty())
        m_sessions.insert(origin, session);
}

void TlsSessionCache::refuse(const QUrl& url)
{
    const QString origin = key(url);
    m_refused.insert(origin);
    m_sessions.remove(origin);
}

void TlsSessionCache::clear()
{
    m_sessions.clear();
    m_refused.clear();
}

}  // namespace qt
}  // namespace trelk
