/*
 * Shows tray balloon messages through one tray icon that is created once and shared. It also
 * offers a Quit menu entry. Error, Warning and Information fill in a default title and pass the
 * message to ShowMessage. ShowMessage drops a message identical to the last one shown if it comes
 * within the repeat interval.
 */
#include "trelk/qt/Notification.h"

#include "UUserEnvironment.h"
#include "trelk/qt/EventLoopEnd.h"
#include "trelk/qt/Resources.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QScreen>

namespace trelk {
namespace qt {

namespace {

// Holds the one instance that Instance creates and then returns to every later caller.
Notification* g_notification = nullptr;

qint64 NowSeconds()
{
    struct timeval now;
    SGetUserEnvironment().GetTime(now);
    return static_cast<qint64>(now.tv_sec);
}

// For an empty title it builds the application's name plus the translated suffix, for example the
// name followed by " - Error".
QString TitleOr(const QString& title, const char* level)
{
    if (!title.isEmpty())
        return title;
    return QCoreApplication::applicationName() + QCoreApplication::translate("QObject", level);
}

}  // namespace

// Only the first call uses parent and repeatIntervalSeconds; later calls return the existing icon
// and ignore both.
Notification* Notification::Instance(QObject* parent, qint64 repeatIntervalSeconds)
{
    if (!g_notification)
        g_notification = new Notification(parent, repeatIntervalSeconds);
    return g_notification;
}

Notification::Notification(QObject* parent, qint64 repeatIntervalSeconds)
    : QSystemTrayIcon(parent)
    , m_repeatInterval(repeatIntervalSeconds)
{
    initResources();
    // A menu cannot have a non-widget parent; without one it lives as long as the icon does.
    auto* menu = new QMenu();
    QAction* quit = menu->addAction(QCoreApplication::translate("QObject", "Quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Q));
    connect(quit, &QAction::triggered, this, &Notification::CatchQuit);
    setContextMenu(menu);
    setIcon(QIcon(IconResourceName()));
    setVisible(true);
}

QString Notification::IconResourceName()
{
    QString name = QStringLiteral(":TrayIcon");
    // A screen with a pixel ratio of 2 or more gets the "@2x" variant of the icon; with no primary
    // screen the plain one is used.
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen && screen->devicePixelRatio() >= 2.0)
        name += QStringLiteral("@2x");
    return name;
}

void Notification::Error(const QString& text, const QString& title, int displayMilliseconds)
{
    // QT_TRANSLATE_NOOP only marks the suffix for translation; TitleOr translates it at run time.
    ShowMessage(TitleOr(title, QT_TRANSLATE_NOOP("QObject", " - Error")), text, QSystemTrayIcon::Critical,
                displayMilliseconds);
}

void Notification::Warning(const QString& text, const QString& title, int displayMilliseconds)
{
    ShowMessage(TitleOr(title, QT_TRANSLATE_NOOP("QObject", " - Warning")), text, QSystemTrayIcon::Warning,
                displayMilliseconds);
}

void Notification::Information(const QString& text, const QString& title, int displayMilliseconds)
{
    ShowMessage(TitleOr(title, QT_TRANSLATE_NOOP("QObject", " - Information")), text, QSystemTrayIcon::Information,
                displayMilliseconds);
}

// Returns false when nothing was shown: the platform can't show messages, the text is empty, or
// the message repeats the last one. On success it records the title, text and time that the next
// call compares against.
bool Notification::ShowMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                               int displayMilliseconds)
{
    if (!QSystemTrayIcon::supportsMessages() || text.isEmpty())
        return false;
    const qint64 now = NowSeconds();
    // The same title and text are dropped while no more than the interval has passed. With an
    // interval of 60 and a last showing at second 100, a repeat at 160 is dropped and one at 161
    // is shown.
    if (text == m_lastText && title == m_lastTitle && now - m_lastShown <= m_repeatInterval)
        return false;
    m_lastTitle = title;
    m_lastText = text;
    m_lastShown = now;
    showMessage(title, text, icon, displayMilliseconds);
    return true;
}

void Notification::CatchQuit()
{
    // A parent, if there is one, is sent a close event first so it can react before the event loop
    // ends.
    if (QObject* target = parent()) {
        QCloseEvent event;
        QCoreApplication::sendEvent(target, &event);
    }
    // Every caller creates the notification without a parent: ending the event loop is what
    // "Quit" means then.
    endEventLoop(0);
}

}  // namespace qt
}  // namespace trelk
