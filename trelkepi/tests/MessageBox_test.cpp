// The four message-box functions, answered through the window as a user would.
#include "trelk/qt/MessageBox.h"

#include "Artifacts.h"
#include "ModalAnswer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <functional>

namespace {

using trelk::qt::showCritical;
using trelk::qt::showInformation;
using trelk::qt::showQuestion;
using trelk::qt::showWarning;

// One row per function: the icon and buttons it must show, and what it answers on Escape or on a
// close.
struct BoxCase {
    const char* name;
    int (*show)(const QString&);
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    int onEscapeOrClose;
};

// Only the question box has Cancel, so only it answers Cancel on Escape or close; the others
// answer Ok.
const BoxCase kBoxes[] = {
    {"information", showInformation, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok},
    {"warning", showWarning, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok},
    {"critical", showCritical, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok},
    {"question", showQuestion, QMessageBox::Question, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel},
};

TEST(MessageBox, EachFunctionShowsItsIconAndButtonsAndAnswersAsTheUserClosedIt)
{
    // The expected title is the application name, so it is set before any box is shown.
    QCoreApplication::setApplicationName("Trelk Endpoint Inspector");
    for (const BoxCase& c : kBoxes) {
        SCOPED_TRACE(c.name);
        // The answer is set up before show is called, because show does not return until its box
        // is answered.
        ModalAnswer ok = ModalAnswer::Standard(QMessageBox::Ok);
        EXPECT_EQ(c.show(QString("The <b>%1</b> text").arg(c.name)), QMessageBox::Ok);
        ASSERT_TRUE(ok.Seen().found);
        EXPECT_EQ(ok.Seen().title, "Trelk Endpoint Inspector");
        EXPECT_EQ(ok.Seen().icon, c.icon);
        EXPECT_EQ(ok.Seen().buttons, c.buttons);
        EXPECT_EQ(ok.Seen().text, QString("The <b>%1</b> text").arg(c.name));
        SaveArtifact(ok.Seen().screenshot, QString("messagebox-%1").arg(c.name));

        ModalAnswer enter = ModalAnswer::Key(Qt::Key_Return);
        // Return answers Ok on every box, the question box included.
        EXPECT_EQ(c.show("enter"), QMessageBox::Ok) << "Ok is the default button";

        ModalAnswer escape = ModalAnswer::Key(Qt::Key_Escape);
        EXPECT_EQ(c.show("escape"), c.onEscapeOrClose);
        ModalAnswer close = ModalAnswer::Close();
        EXPECT_EQ(c.show("close"), c.onEscapeOrClose);
    }
    // No box may be left open after all the answers.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A box nobody answered never answers Ok, the one button that consents: not when the event loop
// ends under it (QCoreApplication::exit from a timer, as the program's end does), nor when
// something else than the user closes its window.
TEST(MessageBox, AnUnansweredBoxNeverAnswersOk)
{
    const struct {
        const char* name;
        std::function<void(QWidget*)> end;
    } ways[] = {
        {"event loop ended", [](QWidget*) { QCoreApplication::exit(5); }},
        {"window hidden", [](QWidget* box) { box->hide(); }},
    };
    for (const auto& way : ways) {
        for (const BoxCase& c : kBoxes) {
            SCOPED_TRACE(std::string(way.name) + ", " + c.name);
            ModalAnswer end(way.end);
            // Starting from Ok means a show that never returned, or returned Ok, fails the check
            // below.
            int answer = QMessageBox::Ok;
            // In the running event loop, as the program asks.
            QTimer::singleShot(0, [&] {
                answer = c.show("unanswered");
                QCoreApplication::exit(0);
            });
            QCoreApplication::exec();
            EXPECT_TRUE(end.Seen().found);
            // The question box answers Cancel; the others answer NoButton, never Ok.
            EXPECT_EQ(answer, c.icon == QMessageBox::Question ? QMessageBox::Cancel : QMessageBox::NoButton);
        }
    }
}

TEST(MessageBox, QuestionAnswersCancel)
{
    // Clicking Cancel on the question box yields Cancel.
    ModalAnswer cancel = ModalAnswer::Standard(QMessageBox::Cancel);
    EXPECT_EQ(showQuestion("Go on?"), QMessageBox::Cancel);
}

}  // namespace
