// The desktop program's windows on a Wayland compositor (a headless Weston, tools/display_server.py):
// the trusted-site question shows there, and the test answers through the dialog's own button.
#include "AddTrustedSiteDialog.h"

#include "ModalAnswer.h"
#include "support/ScratchFolder.h"
#include "trelk/TrustedSiteList.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QIcon>
#include <QWindow>

namespace {

TEST(TrustedSiteOnWayland, TheQuestionShowsOnTheCompositorAndTakesItsAnswer)
{
    ASSERT_EQ(QGuiApplication::platformName(), "wayland");
    const ScratchFolder folder("trelk-wayland");
    ASSERT_TRUE(folder.ok()) << folder.error();
    trelk::sl::TrustedSiteList::Instance(folder.path().c_str(), "trusted_sites.xml");
    // As main does: the compositor ties the windows to the desktop file by this name.
    QGuiApplication::setApplicationName("Trelk Endpoint Inspector");
    QGuiApplication::setDesktopFileName("com.trelk.trelkepi");
    QGuiApplication::setWindowIcon(QIcon(":TrayIcon"));

    bool exposed = false;
    ModalAnswer answer([&exposed](QWidget* window) {
        // The compositor has mapped the window once it has shown a frame of it.
        exposed = QTest::qWaitFor([window] { return window->windowHandle() && window->windowHandle()->isExposed(); },
                                  10000);
        if (auto* button = window->findChild<QAbstractButton*>("btnAlwaysAllow"))
            button->click();
    });
    const QString site = "https://wayland.example.com";
    EXPECT_TRUE(trelk::qt::checkTrustedSite(site, false, "SESSION1"));
    EXPECT_TRUE(answer.Seen().found);
    EXPECT_TRUE(exposed);
    EXPECT_EQ(answer.Seen().objectName, "AddTrustedSiteDialog");
    EXPECT_TRUE(trelk::qt::isTrustedSite(site));
    answer.Seen().screenshot.save(TRELK_BINARY_DIR "/trelkepi/tests/trusted-site-on-wayland.png");
}

}  // namespace
