// The tray notification with a fixed clock. The offscreen platform has no system tray, as
// stock GNOME has none: the balloons go to the notification service of the session bus that
// the program runs on (dbus-run-session), so the repeat suppression runs as on a desktop.
#include "trelk/qt/Notification.h"

#include "TestUserEnvironment.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QMenu>
#include <QProcess>
#include <QTimer>

#include <vector>

namespace {

using trelk::qt::Notification;

class NotificationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        env.fixedClock = true;
        env.now.tv_sec = 1700000000;
        previous = SSetUserEnvironment(&env);
        notification = Notification::Instance(nullptr, 5);
    }
    void TearDown() override { SSetUserEnvironment(previous); }

    void Advance(long seconds) { env.now.tv_sec += seconds; }

    TestUserEnvironment env;
    UUserEnvironment* previous = nullptr;
    Notification* notification = nullptr;
};

TEST_F(NotificationTest, RepeatedBalloonIsShownOnceWithinTheInterval)
{
    ASSERT_TRUE(QSystemTrayIcon::supportsMessages());
    EXPECT_TRUE(notification->isVisible());
    EXPECT_EQ(Notification::Instance(nullptr, 100), notification) << "later calls return the first object";

    const QString title = "T", text = "Update failed";
    EXPECT_TRUE(notification->ShowMessage(title, text, QSystemTrayIcon::Critical, 15000));
    Advance(5);
    EXPECT_FALSE(notification->ShowMessage(title, text, QSystemTrayIcon::Critical, 15000)) << "within 5 s";
    Advance(1);
    EXPECT_TRUE(notification->ShowMessage(title, text, QSystemTrayIcon::Critical, 15000)) << "6 s after it was shown";
    EXPECT_TRUE(notification->ShowMessage("Other title", text, QSystemTrayIcon::Critical, 15000));
    EXPECT_TRUE(notification->ShowMessage(title, text, QSystemTrayIcon::Critical, 15000)) << "the last one differs";

    // An empty text shows nothing and leaves the remembered balloon as it was.
    EXPECT_FALSE(notification->ShowMessage(title, "", QSystemTrayIcon::Critical, 15000));
    EXPECT_FALSE(notification->ShowMessage(title, text, QSystemTrayIcon::Critical, 15000));
}

TEST_F(NotificationTest, QuitFromTheMenuEndsTheRunningLoop)
{
    QMenu* menu = notification->contextMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    QAction* quit = menu->actions().first();
    EXPECT_EQ(quit->text(), "Quit");
    EXPECT_EQ(quit->shortcut(), QKeySequence("Ctrl+Q"));

    QTimer::singleShot(0, quit, &QAction::trigger);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(10000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

// The tray image follows the primary screen's pixel ratio, which is fixed when the
// application starts: the ratio-2 case runs in a child process of this test program.
TEST_F(NotificationTest, TrayImageHasTheDoubleSizeOnARatioTwoScreen)
{
    const int expected = qEnvironmentVariableIsSet("TRELK_EXPECT_2X") ? 44 : 22;
    EXPECT_EQ(Notification::IconResourceName(), expected == 44 ? ":TrayIcon@2x" : ":TrayIcon");
    ASSERT_FALSE(notification->icon().availableSizes().isEmpty());
    EXPECT_EQ(notification->icon().availableSizes().first().width(), expected);
    if (expected == 44)
        return;

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_SCALE_FACTOR", "2");
    environment.insert("TRELK_EXPECT_2X", "1");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=NotificationTest.TrayImageHasTheDoubleSizeOnARatioTwoScreen"});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
}

/// A notification service of its own connection to the test bus: it owns the service name
/// and records each call.
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString appName;
        uint replacesId;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout;
    };

    NotificationService() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "notifications")) {}
    ~NotificationService() override { QDBusConnection::disconnectFromBus("notifications"); }

    bool Start()
    {
        return m_bus.registerObject("/org/freedesktop/Notifications", this, QDBusConnection::ExportAllSlots) &&
               m_bus.registerService("org.freedesktop.Notifications");
    }

    /// The calls once `count` arrived (or after 20 s).
    const std::vector<Call>& WaitFor(size_t count)
    {
        QElapsedTimer clock;
        clock.start();
        while (m_calls.size() < count && clock.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return m_calls;
    }

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        m_calls.push_back({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
        return static_cast<uint>(m_calls.size());
    }

private:
    QDBusConnection m_bus;
    std::vector<Call> m_calls;
};

TEST_F(NotificationTest, WithoutATrayTheBalloonGoesToTheDesktopNotificationService)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    NotificationService service;
    ASSERT_TRUE(service.Start());

    QCoreApplication::setApplicationName("App");
    notification->Error("Update <b>failed</b> & stopped", "", 15000);
    notification->Information("Second balloon", "Given title", 4000);
    const auto& calls = service.WaitFor(2);
    ASSERT_EQ(calls.size(), 2u);

    EXPECT_EQ(calls[0].appName, "App");
    EXPECT_EQ(calls[0].replacesId, 0u);
    EXPECT_EQ(calls[0].appIcon, "dialog-error");
    EXPECT_EQ(calls[0].summary, "App - Error");
    // Services read the body as markup: the text shows as it was written.
    EXPECT_EQ(calls[0].body, "Update &lt;b&gt;failed&lt;/b&gt; &amp; stopped");
    EXPECT_TRUE(calls[0].actions.isEmpty());
    EXPECT_EQ(calls[0].expireTimeout, 15000);
    EXPECT_EQ(calls[0].hints.value("urgency").toInt(), 2);

    EXPECT_EQ(calls[1].appIcon, "dialog-information");
    EXPECT_EQ(calls[1].summary, "Given title");
    EXPECT_EQ(calls[1].body, "Second balloon");
    EXPECT_EQ(calls[1].expireTimeout, 4000);
    EXPECT_EQ(calls[1].hints.value("urgency").toInt(), 1);

    // A repeat within the interval is dropped here too: the next call is the next balloon.
    notification->Information("Second balloon", "Given title", 4000);
    notification->Warning("Third balloon", "", 15000);
    ASSERT_EQ(service.WaitFor(3).size(), 3u);
    EXPECT_EQ(calls[2].body, "Third balloon");
    EXPECT_EQ(calls[2].summary, "App - Warning");
    EXPECT_EQ(calls[2].appIcon, "dialog-warning");
}

TEST_F(NotificationTest, LevelFunctionsFillAnEmptyTitle)
{
    QCoreApplication::setApplicationName("App");
    // Each is a new balloon (the titles differ), so each is shown.
    notification->Error("level text", "", 15000);
    EXPECT_FALSE(notification->ShowMessage("App - Error", "level text", QSystemTrayIcon::Critical, 1));
    notification->Warning("level text", "", 15000);
    EXPECT_FALSE(notification->ShowMessage("App - Warning", "level text", QSystemTrayIcon::Warning, 1));
    notification->Information("level text", "Given", 15000);
    EXPECT_FALSE(notification->ShowMessage("Given", "level text", QSystemTrayIcon::Information, 1));
}

}  // namespace

#include "Notification_test.moc"
