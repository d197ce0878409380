/*
 * Shows why a gateway's certificate failed verification, naming the decoded host of the URL, and
 * asks whether to continue. The caller reads accept or reject from the dialog's result. The view
 * button opens a separate viewer on a copy of the stored certificate.
 */
#include "CertificateErrorDialog.h"

#include "CertificateViewer.h"
#include "trelk/qt/Resources.h"
#include "trelk/qt/WindowFit.h"
#include "ui_CertificateErrorDialog.h"

#include <QCoreApplication>
#include <QPushButton>

CertificateErrorDialog::CertificateErrorDialog(const QString& reasons, const QSslCertificate& certificate,
                                               const QUrl& url, QWidget* parent)
    : QDialog(parent, Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , ui(new Ui::CertificateErrorDialog)
    , m_certificate(certificate)
    , m_url(url)
{
    trelk::qt::initResources();
    ui->setupUi(this);
    setWindowTitle(QCoreApplication::applicationName() +
                   QCoreApplication::translate("QObject", " - Certificate Warning"));
    ui->labelHdr->setText(
        QCoreApplication::translate("QObject", "Identity of site %1 cannot be verified due to following reason(s):")
            .arg(url.host(QUrl::FullyDecoded)));
    ui->labelReasons->setText(reasons);

    QPushButton* yes = ui->buttonBox->button(QDialogButtonBox::Yes);
    QPushButton* no = ui->buttonBox->button(QDialogButtonBox::No);
    // Clearing auto-default on Yes keeps it from becoming the default button when it gains focus,
    // so No stays the one Enter presses.
    yes->setAutoDefault(false);
    no->setDefault(true);

    trelk::qt::growToFitContents(this);
}

CertificateErrorDialog::~CertificateErrorDialog()
{
    delete ui;
}

void CertificateErrorDialog::on_pushButton_clicked()
{
    auto* viewer = new CertificateViewer(QSslCertificate(m_certificate), this);
    // Each viewer deletes itself once it finishes, so repeated clicks do not pile up closed
    // dialogs under this parent.
    connect(viewer, &QDialog::finished, viewer, &QObject::deleteLater);
    viewer->show();
}
