#pragma once
// Shows one server certificate on three tabs (General, Details, Base64). It only displays;
// nothing the user does in it reaches the rest of the program.

#include <QDialog>
#include <QHash>
#include <QSslCertificate>
#include <QString>

namespace Ui {
class CertificateViewer;
}

class CertificateViewer : public QDialog
{
    Q_OBJECT

public:
    /// Field ids of the Details table (3 has no row).
    enum Field { Version = 0, SerialNumber = 1, SignatureAlgorithm = 2, Issuer = 4, ValidFrom = 5, ValidTo = 6,
                 Subject = 7, PublicKey = 8 };

    CertificateViewer(const QSslCertificate& certificate, QWidget* parent);
    /// The form alone, filled with nothing.
    explicit CertificateViewer(QWidget* parent);
    ~CertificateViewer() override;

private slots:
    void on_certFields_itemSelectionChanged();

private:
    void InitFields();
    void InitFieldNames();
    void FillGeneral(const QSslCertificate& certificate);
    void FillDetails(const QSslCertificate& certificate);
    void FillBase64(const QSslCertificate& certificate);
    void AddField(int id, const QString& value);

    Ui::CertificateViewer* ui;
    QSslCertificate m_certificate;
    QString m_dateFormat;
    int m_rowHeight = 0;
    QHash<int, QString> m_fieldNames;
};
