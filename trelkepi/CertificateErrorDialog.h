#pragma once
// The question about a gateway certificate that failed verification: the site, the reasons,
// "Do you want to continue?" with Yes and No, and "View Certificate..." which opens a viewer
// beside it. Accepted (Yes) means the user trusts the certificate for this connection. No is
// the default button: Enter never accepts an untrusted certificate.

#include <QDialog>
#include <QSslCertificate>
#include <QUrl>

namespace Ui {
class CertificateErrorDialog;
}

class CertificateErrorDialog : public QDialog
{
    Q_OBJECT

public:
    CertificateErrorDialog(const QString& reasons, const QSslCertificate& certificate, const QUrl& url,
                           QWidget* parent);
    ~CertificateErrorDialog() override;

private slots:
    /// "View Certificate...": a further viewer each time, a child of this dialog.
    void on_pushButton_clicked();

private:
    Ui::CertificateErrorDialog* ui;
    QSslCertificate m_certificate;
    QUrl m_url;
};
