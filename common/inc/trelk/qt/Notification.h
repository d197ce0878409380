#pragma once
// The process-wide tray icon with its "Quit" menu. It shows balloon messages and drops a
// balloon that repeats the last one (same title and text) within the repeat interval.

#include <QString>
#include <QSystemTrayIcon>

class QObject;

namespace trelk {
namespace qt {

class Notification : public QSystemTrayIcon
{
    Q_OBJECT

public:
    /// The notification, created and shown on the first call; later calls ignore their
    /// arguments. It lives until the process ends.
    static Notification* Instance(QObject* parent, qint64 repeatIntervalSeconds);

    /// A balloon with the text; an empty title becomes the application name and " - Error",
    /// " - Warning" or " - Information".
    void Error(const QString& text, const QString& title, int displayMilliseconds);
    void Warning(const QString& text, const QString& title, int displayMilliseconds);
    void Information(const QString& text, const QString& title, int displayMilliseconds);

    /// Shows the balloon unless the platform cannot, the text is empty, or it repeats the
    /// last balloon shown within the interval. Answers whether it was shown.
    bool ShowMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                     int displayMilliseconds);

    /// Name of the tray image: ":TrayIcon", with "@2x" on a screen of pixel ratio 2 or more.
    static QString IconResourceName();

public slots:
    /// "Quit" from the tray menu: the parent (when there is one) gets a close event, and the
    /// application's event loop ends.
    void CatchQuit();

private:
    Notification(QObject* parent, qint64 repeatIntervalSeconds);

    QString m_lastText;
    QString m_lastTitle;
    qint64 m_repeatInterval;
    qint64 m_lastShown = 0;
};

}  // namespace qt
}  // namespace trelk
