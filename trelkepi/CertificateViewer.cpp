/*
 * Shows a certificate three ways: a summary page, a table of named fields, and the certificate's
 * text dump followed by its PEM. The main constructor runs InitFields before setupUi and the Fill
 * methods, because they rely on its date format, row height and field names. Every table row
 * stores its field id in hidden column 0. The selection handler reads that id back and recomputes
 * the full value from m_certificate, which is why the certificate is kept. The parent-only
 * constructor fills nothing and leaves m_certificate default.
 */
#include "CertificateViewer.h"

#include "trelk/qt/CertificateHelpers.h"
#include "ui_CertificateViewer.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidgetItem>

namespace {

// An empty list gives an empty string, so a certificate with no common name shows a blank rather
// than failing.
QString FirstOf(const QStringList& values)
{
    return values.isEmpty() ? QString() : values.first();
}

}  // namespace

CertificateViewer::CertificateViewer(const QSslCertificate& certificate, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::CertificateViewer)
    , m_certificate(certificate)
{
    InitFields();
    ui->setupUi(this);
    FillGeneral(certificate);
    FillDetails(certificate);
    FillBase64(certificate);
}

CertificateViewer::CertificateViewer(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::CertificateViewer)
{
    InitFields();
    ui->setupUi(this);
}

CertificateViewer::~CertificateViewer()
{
    delete ui;
}

void CertificateViewer::InitFields()
{
    m_dateFormat = "MM/dd/yyyy";
    m_rowHeight = 18;
    InitFieldNames();
}

void CertificateViewer::InitFieldNames()
{
    m_fieldNames = {
        {Version, "Version"},       {SerialNumber, "Serial Number"}, {SignatureAlgorithm, "Signature Algorithm"},
        {Issuer, "Issuer"},         {ValidFrom, "Valid From"},       {ValidTo, "Valid To"},
        {Subject, "Subject"},       {PublicKey, "Public Key"},
    };
}

void CertificateViewer::FillGeneral(const QSslCertificate& certificate)
{
    // Names come from the certificate, that is from the server: shown as plain text.
    ui->subjectName->setTextFormat(Qt::PlainText);
    ui->issuerName->setTextFormat(Qt::PlainText);
    ui->subjectName->setText(FirstOf(certificate.subjectInfo(QSslCertificate::CommonName)));
    ui->issuerName->setText(FirstOf(certificate.issuerInfo(QSslCertificate::CommonName)));
    // The summary shows both dates converted to UTC in m_dateFormat, joined by a spaced "to".
    ui->validity->setText(certificate.effectiveDate().toUTC().toString(m_dateFormat) + "  to  " +
                          certificate.expiryDate().toUTC().toString(m_dateFormat));
    // Each key usage, then each extended key usage, becomes its own line starting with "-".
    QString purposes;
    for (const QString& usage : trelk::qt::keyUsages(certificate))
        purposes += "-" + usage + "\n";
    for (const QString& purpose : trelk::qt::extendedKeyUsages(certificate))
        purposes += "-" + purpose + "\n";
    ui->certPurpose->setPlainText(purposes);

    // The page has fixed geometries: a caption or a date wider in this font than its box
    // widens the box instead of being cut.
    for (QLabel* label : ui->general->findChildren<QLabel*>()) {
        if (!label->wordWrap() && label->sizeHint().width() > label->width())
            label->resize(label->sizeHint().width(), label->height());
    }
}

void CertificateViewer::FillDetails(const QSslCertificate& certificate)
{
    QTableWidget* table = ui->certFields;
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setHorizontalHeaderLabels({"Id", "Field", "value"});
    table->horizontalHeader()->show();
    // Column 0 holds the field id that the selection handler parses, so it stays hidden rather
    // than being removed.
    table->hideColumn(0);
    // Rows of the fixed height, even below the style's own minimum.
    table->verticalHeader()->setMinimumSectionSize(m_rowHeight);

    // The version bytes are shown with a "V" in front, both here and in the selection handler.
    AddField(Version, "V" + QString::fromLatin1(certificate.version()));
    AddField(SerialNumber, QString::fromLatin1(trelk::qt::serialNumberText(certificate, true)));
    AddField(SignatureAlgorithm, trelk::qt::signatureAlgorithmText(certificate));
    AddField(Issuer, FirstOf(certificate.issuerInfo(QSslCertificate::CommonName)));
    AddField(Subject, FirstOf(certificate.subjectInfo(QSslCertificate::CommonName)));
    // The table uses Qt's text date format on the dates as returned, unlike the summary's UTC
    // m_dateFormat.
    AddField(ValidFrom, certificate.effectiveDate().toString(Qt::TextDate));
    AddField(ValidTo, certificate.expiryDate().toString(Qt::TextDate));
    // The key's bytes show when the row is selected; the row itself names the key.
    AddField(PublicKey, trelk::qt::publicKeyAlgorithmText(certificate));
    // Only the name column is fitted; the value column keeps its width, and long values rely on
    // their tool tip.
    table->resizeColumnToContents(1);
}

void CertificateViewer::FillBase64(const QSslCertificate& certificate)
{
    ui->editBase64->setPlainText(certificate.toText() + "\n" + QString::fromUtf8(certificate.toPem()));
}

void CertificateViewer::AddField(int id, const QString& value)
{
    QTableWidget* table = ui->certFields;
    // The id is stored as decimal text so that on_certFields_itemSelectionChanged can parse it
    // back with toInt in base 10.
    auto* idItem = new QTableWidgetItem(QString::number(id));
    auto* nameItem = new QTableWidgetItem(m_fieldNames.value(id));
    auto* valueItem = new QTableWidgetItem(value);
    // The column cuts a long value; its tool tip shows it whole.
    valueItem->setToolTip(value);
    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, 0, idItem);
    table->setItem(row, 1, nameItem);
    table->setItem(row, 2, valueItem);
    // The id and name items keep only selectable and enabled, which drops the editable flag they
    // would otherwise have.
    idItem->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    nameItem->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // Each new row is given m_rowHeight, which the minimum section size set in FillDetails allows.
    table->verticalHeader()->resizeSection(row, m_rowHeight);
}

void CertificateViewer::on_certFields_itemSelectionChanged()
{
    const int row = ui->certFields->currentIndex().row();
    // With no current row, the row is -1, so no item is read and the switch falls to default,
    // which clears the details box.
    QTableWidgetItem* idItem = row >= 0 ? ui->certFields->item(row, 0) : nullptr;
    bool ok = false;
    const int id = idItem ? idItem->text().toInt(&ok, 10) : -1;
    QString text;
    // An id that fails to parse is turned into -1, so it also ends in the empty default.
    switch (ok ? id : -1) {
    case Version:
        text = "V" + QString::fromLatin1(m_certificate.version());
        break;
    case SerialNumber:
        text = QString::fromUtf8(trelk::qt::serialNumberText(m_certificate, true));
        break;
    case SignatureAlgorithm:
        text = trelk::qt::signatureAlgorithmText(m_certificate);
        break;
    case Issuer:
        text = FirstOf(m_certificate.issuerInfo(QSslCertificate::CommonName));
        break;
    case ValidFrom:
        text = m_certificate.effectiveDate().toString(Qt::TextDate);
        break;
    case ValidTo:
        text = m_certificate.expiryDate().toString(Qt::TextDate);
        break;
    case Subject:
        text = FirstOf(m_certificate.subjectInfo(QSslCertificate::CommonName));
        break;
    case PublicKey:
        // For the key, this box shows its bytes in hex, whereas the table row shows only the
        // algorithm name.
        text = trelk::qt::publicKeyHex(m_certificate);
        break;
    default:
        break;
    }
    ui->fieldDetails->setPlainText(text);
}
