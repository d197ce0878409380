#pragma once
// The question put to the user about a gateway that is not on the trusted-site list, and the
// checks that consult the list first.

#include <QDialog>
#include <QString>
#include <string>

namespace Ui {
class AddTrustedSiteDialog;
}

/// Modal question with three answers: the dialog ends with Always (0), Session (1) or Refused
/// (2; also Escape and a close request). There is no default button: Enter answers nothing.
/// Put through askUser (ModalQuestion.h): a loop ended any other way answers nothing.
class AddTrustedSiteDialog : public QDialog
{
    Q_OBJECT

public:
    enum Answer { Always = 0, Session = 1, Refused = 2 };

    /// networkAccess selects the VPN wording; the site is shown as plain text, as given.
    AddTrustedSiteDialog(QWidget* parent, bool networkAccess, const QString& site);
    ~AddTrustedSiteDialog() override;

private slots:
    void on_btnAlwaysAllow_clicked();
    void on_btnAllowForSession_clicked();
    void on_btnDoNotAllow_clicked();
    void reject() override;

private:
    Ui::AddTrustedSiteDialog* ui;
};

namespace trelk {
namespace qt {

/// True when the program may go on with the gateway at site: it is trusted always or for
/// this session key, or the user allows it now (recorded in the trusted-site list). A question
/// that nobody answered records nothing and refuses.
bool checkTrustedSite(const QString& site, bool networkAccess, const std::string& sessionKey);

/// Whether the list holds the site as always allowed, without asking.
bool isTrustedSite(const QString& site);
/// Whether the list holds the site, always or for this session key, without asking.
bool isTrustedSiteOrSession(const QString& site, const std::string& sessionKey);

}  // namespace qt
}  // namespace trelk
