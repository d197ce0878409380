#pragma once
// Answers the next modal box or dialog the code under test opens, the way a user would: a
// timer waits for QApplication::activeModalWidget() and then presses a named button, a
// standard button or a key, or asks the window to close. What the window showed at that
// moment is kept for the test to check (title, text, icon, buttons, a screenshot).
//
//     ModalAnswer answer = ModalAnswer::Button("btnAlwaysAllow");
//     EXPECT_TRUE(trelk::qt::checkTrustedSite(...));
//     EXPECT_EQ(answer.Seen().title, "...");
//
// Several answers queue up: each handles the next modal window in turn.

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

#include <deque>
#include <functional>
#include <memory>

class ModalAnswer
{
public:
    struct Window {
        bool found = false;
        QString objectName;
        QString title;
        QString text;                    // a message box's text
        int icon = -1;                   // a message box's icon
        QMessageBox::StandardButtons buttons;  // a message box's standard buttons
        QPixmap screenshot;
        QPointer<QWidget> widget;        // valid only while the window lives
    };

    /// Clicks the child button with that object name.
    static ModalAnswer Button(const QString& objectName)
    {
        return ModalAnswer([objectName](QWidget* w) {
            if (auto* button = w->findChild<QAbstractButton*>(objectName))
                button->click();
        });
    }
    /// Clicks a message box's standard button.
    static ModalAnswer Standard(QMessageBox::StandardButton which)
    {
        return ModalAnswer([which](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                if (QAbstractButton* button = box->button(which))
                    button->click();
            }
        });
    }
    /// Presses a key on the window (Escape, Enter...).
    static ModalAnswer Key(Qt::Key key)
    {
        return ModalAnswer([key](QWidget* w) { QTest::keyClick(w, key); });
    }
    /// Asks the window to close, as the window manager's close button does.
    static ModalAnswer Close()
    {
        return ModalAnswer([](QWidget* w) { w->close(); });
    }
    /// Any other action, given the window.
    explicit ModalAnswer(std::function<void(QWidget*)> action, int timeoutMs = 10000)
        : m_state(std::make_shared<State>())
    {
        m_state->action = std::move(action);
        m_state->deadline = QDeadlineTimer(timeoutMs);
        Queue().push_back(m_state);
        if (!Armed())
            Arm();
    }

    ModalAnswer(ModalAnswer&&) = default;
    ModalAnswer& operator=(ModalAnswer&&) = default;

    /// What the window showed just before the answer (found stays false when none came).
    const Window& Seen() const { return m_state->seen; }

    /// Drops answers no window came for (a test that failed early).
    static void Reset() { Queue().clear(); }

private:
    struct State {
        std::function<void(QWidget*)> action;
        QDeadlineTimer deadline;
        Window seen;
    };

    static std::deque<std::shared_ptr<State>>& Queue()
    {
        static std::deque<std::shared_ptr<State>> queue;
        return queue;
    }

    static bool& Armed()
    {
        static bool armed = false;
        return armed;
    }

    // The window answered last: until it is gone it may still be the active modal one.
    static QPointer<QWidget>& LastAnswered()
    {
        static QPointer<QWidget> last;
        return last;
    }

    // Polls for a modal window other than the one answered last.
    static void Arm()
    {
        Armed() = true;
        QTimer::singleShot(5, [] {
            Armed() = false;
            if (Queue().empty())
                return;
            std::shared_ptr<State> state = Queue().front();
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || modal == LastAnswered()) {
                if (state->deadline.hasExpired())
                    Queue().pop_front();
                Arm();
                return;
            }
            Queue().pop_front();
            Record(modal, state->seen);
            LastAnswered() = modal;
            state->action(modal);
            Arm();
        });
    }

    static void Record(QWidget* modal, Window& seen)
    {
        seen.found = true;
        seen.widget = modal;
        seen.objectName = modal->objectName();
        seen.title = modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen.text = box->text();
            seen.icon = box->icon();
            seen.buttons = box->standardButtons();
        }
        seen.screenshot = modal->grab();
    }

    std::shared_ptr<State> m_state;
};
