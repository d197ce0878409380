#pragma once
// Modal message boxes titled with the application name. The text is rich text: a caller that
// puts an outside value into it (a gateway text, a URL, a file name, a command) escapes it
// with QString::toHtmlEscaped() first.

#include <QMessageBox>

namespace trelk {
namespace qt {

class MessageBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;
    ~MessageBox() override = default;
};

/// Shows a box with the icon (QMessageBox::Icon as an int) and the text, modally (askUser),
/// and answers the QMessageBox::StandardButton the user closed it with. A question (icon 4)
/// offers Ok and Cancel, every other icon Ok alone; Ok is the default. Escape or the window's
/// close answer Cancel for a question and Ok otherwise. A box that nobody answered (the
/// program ending, the box closed by something else, what it was shown for gone) answers
/// Cancel for a question and NoButton otherwise: only Ok is ever a consent.
int showMessageBox(int icon, const QString& text);

int showInformation(const QString& text);
int showWarning(const QString& text);
int showCritical(const QString& text);
/// Ok or Cancel.
int showQuestion(const QString& text);

}  // namespace qt
}  // namespace trelk
