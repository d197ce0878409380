/*
 * Shows a desktop notification by sending a Notify call over the session D-Bus to the freedesktop
 * notification service. The tray icon kind picks both the icon name and the urgency. It returns
 * false when there is no session bus or the message cannot be sent, and never waits for a reply.
 */
#include "trelk/qt/DesktopNotification.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace trelk {
namespace qt {

namespace {

// Any other kind, NoIcon included, gives an empty name, meaning no icon.
QString IconName(QSystemTrayIcon::MessageIcon icon)
{
    switch (icon) {
    case QSystemTrayIcon::Critical:
        return QStringLiteral("dialog-error");
    case QSystemTrayIcon::Warning:
        return QStringLiteral("dialog-warning");
    case QSystemTrayIcon::Information:
        return QStringLiteral("dialog-information");
    default:
        return QString();
    }
}

}  // namespace

bool sendDesktopNotification(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                             int displayMilliseconds)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Urgency: 1 normal, 2 critical (a critical one stays until the person closes it).
    QVariantMap hints;
    // The urgency hint must be a byte, hence uchar.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(icon == QSystemTrayIcon::Critical ? 2 : 1));
    // Notify's arguments in order: app name, replaces-id 0 for a new notification, icon, summary,
    // HTML-escaped body, no actions, hints, timeout in ms.
    call << QCoreApplication::applicationName() << 0u << IconName(icon) << title << text.toHtmlEscaped()
         << QStringList() << hints << displayMilliseconds;
    return bus.send(call);
}

}  // namespace qt
}  // namespace trelk
