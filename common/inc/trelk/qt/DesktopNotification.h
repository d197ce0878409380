#pragma once
// A balloon through the desktop's notification service (org.freedesktop.Notifications on the
// session bus), for desktops without a system tray (stock GNOME among them).

#include <QString>
#include <QSystemTrayIcon>

namespace trelk {
namespace qt {

/// Sends the balloon to the notification service without waiting for its answer; the text is
/// escaped, since services read the body as markup. False when no session bus is connected.
bool sendDesktopNotification(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                             int displayMilliseconds);

}  // namespace qt
}  // namespace trelk
