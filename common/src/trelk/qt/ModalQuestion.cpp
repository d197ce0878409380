#include "trelk/qt/ModalQuestion.h"

#include "trelk/qt/EventLoopEnd.h"
#include "trelk/qt/LogSite.h"
#include "trelk/qt/WindowLoss.h"

#include <QDialog>

namespace trelk::qt {

namespace {

const QuestionFor* s_innermost = nullptr;

}  // namespace

QuestionFor::QuestionFor(QObject* owner) : m_owner(owner), m_outer(s_innermost)
{
    s_innermost = this;
}

QuestionFor::~QuestionFor()
{
    s_innermost = m_outer;
}

const QuestionFor* QuestionFor::innermost()
{
    return s_innermost;
}

std::optional<int> askUser(QDialog& dialog)
{
    const QString title = dialog.windowTitle();
    const QuestionFor* scope = QuestionFor::innermost();
    QPointer<QObject> owner = scope ? scope->owner() : nullptr;
    if (eventLoopEnding()) {
        EPI_LOG_DETAIL("Not asking the user, the program is ending: %1", title);
        return std::nullopt;
    }
    if (scope && !owner) {
        EPI_LOG_DETAIL("Not asking the user, what the question was for has gone: %1", title);
        return std::nullopt;
    }

    bool finishedByUser = false;
    QPointer<QDialog> shown(&dialog);
    const QMetaObject::Connection finished =
        QObject::connect(&dialog, &QDialog::finished, &dialog, [&finishedByUser] { finishedByUser = true; });
    // Hiding ends the dialog's loop without finishing it: no answer.
    QMetaObject::Connection ownerGone;
    if (owner)
        ownerGone = QObject::connect(owner, &QObject::destroyed, &dialog, [&dialog] { dialog.hide(); });
    {
        // A window that another client of the display destroyed cannot be answered any more.
        const WindowLossWatch loss(dialog, [shown, title] {
            EPI_LOG_DETAIL("The question's window was destroyed from outside: %1", title);
            if (shown)
                shown->hide();
        });
        EPI_LOG_DETAIL("Asking the user: %1", title);
        dialog.exec();
    }
    QObject::disconnect(finished);
    QObject::disconnect(ownerGone);

    // Only an end of every event loop leaves the dialog shown, unfinished, with its loop over.
    if (!finishedByUser && shown && shown->isVisible())
        noteEventLoopEnded();
    // The result as it stands once done() has returned: a message box closed by the window's
    // close finishes as rejected and sets its escape button's value after that.
    std::optional<int> answer;
    if (finishedByUser && shown)
        answer = shown->result();
    if (answer && !eventLoopEnding()) {
        EPI_LOG_DETAIL("The user answered %1: %2", *answer, title);
        return answer;
    }
    EPI_LOG_DETAIL("No answer from the user, taken as a refusal: %1", title);
    if (shown)
        shown->hide();
    return std::nullopt;
}

}  // namespace trelk::qt
