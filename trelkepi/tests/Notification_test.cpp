// The tray notification with a fixed clock. The offscreen platform has no tray but reports
// message support, so the repeat suppression runs as it would on a desktop.
#include "trelk/qt/Notification.h"

#include "TestUserEnvironment.h"
#include "support/ChildTestRun.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QProcess>
#include <QTimer>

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
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromStdString(currentTestFilter())});
    ASSERT_TRUE(child.waitForFinished(60000));
    const std::string output = child.readAll().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_TRUE(ranOnePassingTest(output)) << output;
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
