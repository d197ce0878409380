/*
 * Builds a QUrl from a protocol, server and port. The protocol must match one of four known
 * schemes, ignoring case, or an exception is thrown. Square brackets around the server are
 * stripped. The port is left out when it equals the scheme's default.
 */
#include "Uri.h"

#include "UException.h"

namespace trelk {

namespace {
struct SchemePort {
    const char* scheme;
    int port;
};
constexpr SchemePort kSchemes[] = {{"http", 80}, {"https", 443}, {"ftp", 21}, {"file", 0}};
}  // namespace

QUrl toUrl(const QString& protocol, const QString& server, uint16_t port)
{
    const SchemePort* known = nullptr;
    for (const SchemePort& entry : kSchemes)
        if (protocol.compare(QLatin1String(entry.scheme), Qt::CaseInsensitive) == 0)
            known = &entry;
    if (!known) {
        const QByteArray text = QStringLiteral("Unknown scheme: '%1'").arg(protocol).toUtf8();
        UTHROW("Uri::toUrl", "%s", text.constData());
    }
    QUrl url;
    url.setScheme(QString::fromLatin1(known->scheme));
    QString host = server;
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    url.setHost(host, QUrl::DecodedMode);
    // A port equal to the scheme default is left unset. For example, "HTTPS" with 443 gives
    // "https" and no port, 8443 sets the port, and "file" with 0 leaves none.
    if (port != known->port)
        url.setPort(port);
    return url;
}

}  // namespace trelk
