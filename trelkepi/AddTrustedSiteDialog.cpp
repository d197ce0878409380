/*
 * Asks the user whether a gateway site that is not yet on the trusted-site list may be used, and
 * records the answer. checkTrustedSite consults the list first and shows the dialog only when the
 * site is trusted neither always nor for the session key. An Always answer is stored with AddSite,
 * and a Session answer is stored with AddSession together with the key. Each button, and reject,
 * ends the dialog with one Answer value. isTrustedSite and isTrustedSiteOrSession read the same
 * list without asking.
 */
#include "AddTrustedSiteDialog.h"

#include "trelk/TrustedSiteList.h"
#include "trelk/qt/KeyboardFocusMark.h"
#include "trelk/qt/ModalQuestion.h"
#include "trelk/qt/Resources.h"
#include "trelk/qt/WindowFit.h"
#include "ui_AddTrustedSiteDialog.h"

#include <QCoreApplication>

namespace {

// Every check in this file fetches the list through this helper, so all of them name the same
// file.
boost::shared_ptr<trelk::sl::TrustedSiteList> List()
{
    return trelk::sl::TrustedSiteList::Instance(nullptr, "trusted_sites.xml");
}

}  // namespace

AddTrustedSiteDialog::AddTrustedSiteDialog(QWidget* parent, bool networkAccess, const QString& site)
    : QDialog(parent, Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , ui(new Ui::AddTrustedSiteDialog)
{
    trelk::qt::initResources();
    ui->setupUi(this);
    // With networkAccess, the label and all three button captions are replaced. Otherwise only the
    // label changes, and the buttons keep the captions set in the form.
    if (networkAccess) {
        ui->labelUrl->setText(
            QObject::tr("The site %1 is attempting to start a Virtual Private Network (VPN) connection from your system.")
                .arg(site));
        ui->btnAlwaysAllow->setText(QObject::tr("Always allow VPN connection from this site"));
        ui->btnAllowForSession->setText(QObject::tr("Allow VPN connection only for this session"));
        ui->btnDoNotAllow->setText(QObject::tr("Do not allow VPN connection"));
    } else {
        ui->labelUrl->setText(QObject::tr("The site %1 is attempting to inspect your system's configuration.").arg(site));
    }
    setWindowTitle(QCoreApplication::applicationName() + QObject::tr(" - Security Warning"));

    QFont font = ui->btnAlwaysAllow->font();
    font.setPointSize(font.pointSize());
    ui->btnAlwaysAllow->setFont(font);
    ui->btnAllowForSession->setFont(font);
    ui->btnDoNotAllow->setFont(font);

    // The keyboard starts on the answer that commits to least, and the style marks it from
    // the start, so that a stray Space never trusts a site for good.
    ui->btnAllowForSession->setFocus();
    trelk::qt::markKeyboardFocus(this);

    trelk::qt::growToFitContents(this);
}

AddTrustedSiteDialog::~AddTrustedSiteDialog()
{
    delete ui;
}

void AddTrustedSiteDialog::on_btnAlwaysAllow_clicked()
{
    done(Always);
}

void AddTrustedSiteDialog::on_btnAllowForSession_clicked()
{
    done(Session);
}

void AddTrustedSiteDialog::on_btnDoNotAllow_clicked()
{
    done(Refused);
}

// Escape and a close request arrive here. QDialog's own reject would end with Rejected, which is 0
// and so equal to Always; ending with Refused keeps those exits from trusting the site.
void AddTrustedSiteDialog::reject()
{
    done(Refused);
}

namespace trelk {
namespace qt {

bool checkTrustedSite(const QString& site, bool networkAccess, const std::string& sessionKey)
{
    auto list = List();
    // Lookups and additions all use the site's UTF-8 bytes, so a site added here matches later
    // checks made through isTrustedSite and isTrustedSiteOrSession.
    const std::string address = site.toUtf8().toStdString();
    if (list->IsTrusted(address, sessionKey))
        return true;

    AddTrustedSiteDialog dialog(nullptr, networkAccess, site);
    // Always is 0, what exec() also returns when its loop is ended from outside: only a
    // button the user pressed is recorded.
    const std::optional<int> answer = askUser(dialog);
    if (answer == AddTrustedSiteDialog::Always)
        list->AddSite(address);
    else if (answer == AddTrustedSiteDialog::Session)
        list->AddSession(address, sessionKey);
    // An empty optional compares unequal to both answers, so an unanswered question returns false,
    // like Refused, and nothing is added.
    return answer == AddTrustedSiteDialog::Always || answer == AddTrustedSiteDialog::Session;
}

bool isTrustedSite(const QString& site)
{
    return List()->IsSiteTrusted(site.toUtf8().toStdString());
}

bool isTrustedSiteOrSession(const QString& site, const std::string& sessionKey)
{
    return List()->IsTrusted(site.toUtf8().toStdString(), sessionKey);
}

}  // namespace qt
}  // namespace trelk
