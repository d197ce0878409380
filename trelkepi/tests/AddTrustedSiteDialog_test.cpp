// The trusted-site question, answered through the dialog, over the process-wide list in a
// scratch home folder.
#include "AddTrustedSiteDialog.h"

#include "Artifacts.h"
#include "ModalAnswer.h"
#include "support/ScratchFolder.h"
#include "trelk/TrustedSiteList.h"

#include <gtest/gtest.h>

#include <QCommandLinkButton>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

using trelk::qt::checkTrustedSite;
using trelk::qt::isTrustedSite;
using trelk::qt::isTrustedSiteOrSession;

// The tests share one process-wide list in one scratch folder, and each test asks about sites of
// its own, so records that earlier tests wrote do not change later answers.
class AddTrustedSiteDialogTest : public ::testing::Test
{
protected:
    // The list is one per process: every test shares one folder and uses its own sites.
    static void SetUpTestSuite()
    {
        // The folder lives for the whole suite and is deleted in TearDownTestSuite, after the last
        // test.
        s_folder = new ScratchFolder("trelk-sites");
        // Without a folder the list has nowhere to write, so the suite's set-up stops here.
        ASSERT_TRUE(s_folder->ok()) << s_folder->error();
        // Same file name as the program uses, so File() reads exactly what the dialog's answers
        // write.
        trelk::sl::TrustedSiteList::Instance(s_folder->path().c_str(), "trusted_sites.xml");
        // The dialog builds its window title from this name, as WordingTitleAndPlainTextSite
        // expects.
        QCoreApplication::setApplicationName("Trelk Endpoint Inspector");
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    // Resets ModalAnswer after each test, so an answer one test left unused cannot reach the next
    // test's dialog.
    void TearDown() override { ModalAnswer::Reset(); }

    // Reads the list file whole, as it stands on disk; if the file cannot be opened, nothing is
    // streamed and the result is empty.
    static std::string File()
    {
        std::ifstream in(s_folder->file("trusted_sites.xml"));
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static ScratchFolder* s_folder;
};

ScratchFolder* AddTrustedSiteDialogTest::s_folder = nullptr;

// Makes the dialog the active window, as the window manager does when it shows, and answers
// the widget that has the keyboard focus then.
QWidget* Activated(QWidget* dialog)
{
    // Setting the active window gives the dialog its initial focus, so focusWidget then names the
    // dialog's focused button.
    QApplication::setActiveWindow(dialog);
    return QApplication::focusWidget();
}

// Each way of answering runs against its own site: an allowing answer must appear in the file, and
// a refusal must leave the file byte for byte unchanged.
TEST_F(AddTrustedSiteDialogTest, EachAnswerIsRecordedAsItSays)
{
    // allowed is what checkTrustedSite returns, always means permanent trust, and session means
    // trust only for the session key that asked.
    struct Case {
        const char* name;
        std::function<ModalAnswer()> answer;
        bool allowed;
        bool always;
        bool session;
    } cases[] = {
        {"always", [] { return ModalAnswer::Button("btnAlwaysAllow"); }, true, true, false},
        {"session", [] { return ModalAnswer::Button("btnAllowForSession"); }, true, false, true},
        {"refuse", [] { return ModalAnswer::Button("btnDoNotAllow"); }, false, false, false},
        {"escape", [] { return ModalAnswer::Key(Qt::Key_Escape); }, false, false, false},
        {"close", [] { return ModalAnswer::Close(); }, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString site = QString("https://%1.example.com").arg(c.name);
        const std::string before = File();
        // The answer is made before the call that opens the modal dialog; Seen().found afterwards
        // tells whether a dialog reached it.
        ModalAnswer answer = c.answer();
        // Asked with SESSION1 and checked below as session1, so session keys compare without
        // regard to letter case, while SESSION2 must not match.
        EXPECT_EQ(checkTrustedSite(site, false, "SESSION1"), c.allowed);
        EXPECT_TRUE(answer.Seen().found);
        EXPECT_EQ(isTrustedSite(site), c.always);
        EXPECT_EQ(isTrustedSiteOrSession(site, "session1"), c.always || c.session);
        EXPECT_EQ(isTrustedSiteOrSession(site, "SESSION2"), c.always);
        if (!c.allowed)
            EXPECT_EQ(File(), before) << "a refusal writes nothing";
        else
            EXPECT_NE(File().find(site.toStdString()), std::string::npos);
    }
}

TEST_F(AddTrustedSiteDialogTest, TrustedSiteIsNotAskedAboutAndAnotherSessionIsAskedAgain)
{
    ModalAnswer always = ModalAnswer::Button("btnAlwaysAllow");
    // The second check below differs in the letter case of the scheme, the network-access flag and
    // the session key, yet permanent trust still answers it without a question.
    ASSERT_TRUE(checkTrustedSite("https://known.example", false, "AAAA0000"));
    // No dialog comes up: an answer left queued would stay unused.
    EXPECT_TRUE(checkTrustedSite("HTTPS://KNOWN.example", true, "BBBB1111"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    ModalAnswer first = ModalAnswer::Button("btnAllowForSession");
    ASSERT_TRUE(checkTrustedSite("https://per-session.example", false, "CCCC2222"));
    // The same key in other letter case is answered from the session record, so the one queued
    // answer is enough.
    EXPECT_TRUE(checkTrustedSite("https://per-session.example", false, "cccc2222"));
    // The second answer is queued only now, for the question that the new key DDDD3333 brings up.
    ModalAnswer second = ModalAnswer::Button("btnAllowForSession");
    EXPECT_TRUE(checkTrustedSite("https://per-session.example", false, "DDDD3333"));
    EXPECT_TRUE(second.Seen().found) << "another session key asks again";
    // Each session answer writes its own record, so the site's entry appears twice in the file.
    const std::string file = File();
    size_t firstRecord = file.find("<site>https://per-session.example</site>");
    ASSERT_NE(firstRecord, std::string::npos);
    EXPECT_NE(file.find("<site>https://per-session.example</site>", firstRecord + 1), std::string::npos);
}

// Return and Enter sent to the focused button must leave the dialog open, because no button acts
// as default.
TEST_F(AddTrustedSiteDialogTest, EnterChoosesNothing)
{
    bool stillOpen = false;
    // A callback answer receives the open dialog and acts on it while the dialog's event loop
    // runs.
    ModalAnswer answer([&](QWidget* dialog) {
        // To the focused answer, as a user's key goes.
        QWidget* focused = Activated(dialog);
        QTest::keyClick(focused, Qt::Key_Return);
        QTest::keyClick(focused, Qt::Key_Enter);
        stillOpen = dialog->isVisible();
        // A refusal closes the dialog, so checkTrustedSite returns and the test can check that
        // nothing was recorded.
        dialog->findChild<QAbstractButton*>("btnDoNotAllow")->click();
    });
    EXPECT_FALSE(checkTrustedSite("https://enter.example", false, "EEEE4444"));
    EXPECT_TRUE(stillOpen);
    EXPECT_FALSE(isTrustedSiteOrSession("https://enter.example", "EEEE4444"));
}

// The dialog must open with focus on the session button and draw that focus, and Space on it
// counts as the session answer.
TEST_F(AddTrustedSiteDialogTest, OpensOnTheSessionAnswerWithItsFocusMarked)
{
    bool focused = false;
    bool marked = false;
    QImage shown;
    QImage unmarked;
    ModalAnswer answer([&](QWidget* dialog) {
        auto* session = dialog->findChild<QAbstractButton*>("btnAllowForSession");
        focused = Activated(dialog) == session;
        // On a top-level window this attribute tells Qt's styles to draw keyboard focus; the
        // dialog must already have it when it opens.
        marked = dialog->testAttribute(Qt::WA_KeyboardFocusChange);
        shown = session->grab().toImage();
        // A grab taken without the attribute, before it is restored, gives a second image; if both
        // images matched, the style would be drawing no focus mark.
        dialog->setAttribute(Qt::WA_KeyboardFocusChange, false);
        unmarked = session->grab().toImage();
        dialog->setAttribute(Qt::WA_KeyboardFocusChange, true);
        SaveArtifact(dialog->grab(), "trusted-site-question-focus");
        // Space goes to whatever has focus, which the expectations below require to be the session
        // button.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    });
    EXPECT_TRUE(checkTrustedSite("https://space.example", false, "SPACE001"));
    EXPECT_TRUE(answer.Seen().found);
    EXPECT_TRUE(focused);
    EXPECT_TRUE(marked);
    EXPECT_NE(shown, unmarked) << "the style draws the focus";
    EXPECT_FALSE(isTrustedSite("https://space.example")) << "a Space press is no permanent trust";
    EXPECT_TRUE(isTrustedSiteOrSession("https://space.example", "SPACE001"));
}

TEST_F(AddTrustedSiteDialogTest, WordingTitleAndPlainTextSite)
{
    // The site contains markup and an entity, and it must show literally: with a plain-text label,
    // the label's text equals the raw string.
    const QString site = "https://<b>gw</b>.example&amp;";
    // networkAccess true gives the VPN wording, and false gives the inspection wording.
    for (bool networkAccess : {false, true}) {
        AddTrustedSiteDialog dialog(nullptr, networkAccess, site);
        EXPECT_EQ(dialog.objectName(), "AddTrustedSiteDialog");
        EXPECT_EQ(dialog.windowTitle(), "Trelk Endpoint Inspector - Security Warning");
        EXPECT_TRUE(dialog.isModal());
        // The title bar offers no close button.
        EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
        auto* label = dialog.findChild<QLabel*>("labelUrl");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        auto text = [&](const char* name) { return dialog.findChild<QCommandLinkButton*>(name)->text(); };
        if (networkAccess) {
            EXPECT_EQ(label->text(), "The site " + site +
                                         " is attempting to start a Virtual Private Network (VPN) connection "
                                         "from your system.");
            EXPECT_EQ(text("btnAlwaysAllow"), "Always allow VPN connection from this site");
            EXPECT_EQ(text("btnAllowForSession"), "Allow VPN connection only for this session");
            EXPECT_EQ(text("btnDoNotAllow"), "Do not allow VPN connection");
        } else {
            EXPECT_EQ(label->text(), "The site " + site + " is attempting to inspect your system's configuration.");
            EXPECT_EQ(text("btnAlwaysAllow"), "Always allow inspection from this site");
            EXPECT_EQ(text("btnAllowForSession"), "Allow inspection only for this session");
            EXPECT_EQ(text("btnDoNotAllow"), "Do not allow inspection");
        }
        for (const char* name : {"btnAlwaysAllow", "btnAllowForSession", "btnDoNotAllow"}) {
            auto* button = dialog.findChild<QCommandLinkButton*>(name);
            // No button is default or auto-default, which is why Return and Enter choose nothing
            // in EnterChoosesNothing.
            EXPECT_FALSE(button->isDefault() || button->autoDefault()) << name;
            // All three buttons share one font, so no answer stands out.
            EXPECT_EQ(button->font(), dialog.findChild<QCommandLinkButton*>("btnAlwaysAllow")->font()) << name;
        }
        EXPECT_EQ(dialog.findChild<QLabel*>("label2")->text(), "This site is not on your trusted site list.");
        dialog.show();
        SaveArtifact(dialog.grab(), networkAccess ? "trusted-site-question-vpn" : "trusted-site-question");
    }
}

}  // namespace
