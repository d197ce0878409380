// The one way the program puts a question to the user: a modal dialog or message box whose
// answer is what the user did with it. QDialog::exec() returns the dialog's initial result, 0,
// when its loop is ended from outside (QCoreApplication::exit ends every nested loop), and 0 is
// a consenting button of more than one question; here such an end is no answer at all, which
// every caller takes as a refusal.
//
// Main thread only.
#pragma once

#include <QPointer>

#include <optional>

class QDialog;
class QObject;

namespace trelk::qt {

/// Shows dialog modally and answers the result it was finished with (QDialog::done) while its
/// loop ran: one of its buttons, or Escape or the window's close, which each dialog turns into
/// an answer of its own. No answer when its loop ended any other way: the program's event loop
/// ended (a signal, a quit; found so, it is marked as ending, EventLoopEnd.h), the window was
/// hidden or destroyed by something else (its native window by another client of the display
/// too, WindowLoss.h), or the object it was asked for went (QuestionFor).
/// Once the event loop is ending a question is not shown, and an answer given in the same turn
/// as the end counts for nothing. The window is hidden when no answer came.
std::optional<int> askUser(QDialog& dialog);

/// While it lives, the questions asked (askUser) are asked for owner (not null): a session, an
/// update pass, a launch. A question that is open when owner is destroyed ends without
/// an answer, and one asked after that is not shown. Scopes nest as the event loops they span
/// do; the innermost one counts.
class QuestionFor
{
public:
    explicit QuestionFor(QObject* owner);
    ~QuestionFor();
    QuestionFor(const QuestionFor&) = delete;
    QuestionFor& operator=(const QuestionFor&) = delete;

    /// The innermost scope; null when none is open.
    static const QuestionFor* innermost();
    /// Its owner; null once that has been destroyed.
    QObject* owner() const { return m_owner.data(); }

private:
    QPointer<QObject> m_owner;
    const QuestionFor* m_outer;
};

}  // namespace trelk::qt
