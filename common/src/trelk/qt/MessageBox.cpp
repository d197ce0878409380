/*
 * Shows a modal message box titled with the application's name, with rich text and an icon chosen
 * by the caller, and returns the button the user picked. The box is shown through askUser, so a
 * question that can't be asked still yields a fixed value; the four named helpers only pick the
 * icon.
 */
#include "trelk/qt/MessageBox.h"

#include "trelk/qt/ModalQuestion.h"

#include <QCoreApplication>

namespace trelk {
namespace qt {

int showMessageBox(int icon, const QString& text)
{
    MessageBox box;
    box.setWindowTitle(QCoreApplication::applicationName());
    box.setTextFormat(Qt::RichText);
    box.setText(text);
    // Only a question offers Cancel beside Ok, and Ok is the default either way.
    box.setStandardButtons(icon == QMessageBox::Question ? QMessageBox::Ok | QMessageBox::Cancel
                                                         : QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setIcon(static_cast<QMessageBox::Icon>(icon));
    // When askUser returns no answer, a question counts as Cancel and any other box as NoButton.
    const int unanswered = icon == QMessageBox::Question ? QMessageBox::Cancel : QMessageBox::NoButton;
    return askUser(box).value_or(unanswered);
}

int showInformation(const QString& text)
{
    return showMessageBox(QMessageBox::Information, text);
}

int showWarning(const QString& text)
{
    return showMessageBox(QMessageBox::Warning, text);
}

int showCritical(const QString& text)
{
    return showMessageBox(QMessageBox::Critical, text);
}

int showQuestion(const QString& text)
{
    return showMessageBox(QMessageBox::Question, text);
}

}  // namespace qt
}  // namespace trelk
