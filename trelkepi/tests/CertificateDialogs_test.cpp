// The certificate warning and the viewer on certificates made at test time.
#include "CertificateErrorDialog.h"
#include "CertificateViewer.h"
#include "trelk/qt/CertificateHelpers.h"

#include "Artifacts.h"
#include "CertificateMaker.h"
#include "ModalAnswer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>
#include <QTableWidget>

namespace {

// One CertificateMaker is shared by every test in the suite, so certificates are made by one maker
// per run.
class CertificateDialogsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_maker = new CertificateMaker;
        // The warning's window title is prefixed with this application name, which the title check
        // relies on.
        QCoreApplication::setApplicationName("Trelk Endpoint Inspector");
    }
    static void TearDownTestSuite() { delete s_maker; }
    // Resets ModalAnswer after each test, since the runs below create scripted answers for modal
    // dialogs.
    void TearDown() override { ModalAnswer::Reset(); }

    // Returns the Qt form of a certificate made under this name, with the default Spec unless one
    // is given.
    static QSslCertificate Leaf(const std::string& name, const CertificateMaker::Spec& spec = {})
    {
        return s_maker->Make(name, spec).Qt();
    }

    static CertificateMaker* s_maker;
};

CertificateMaker* CertificateDialogsTest::s_maker = nullptr;

TEST_F(CertificateDialogsTest, WarningNamesTheSiteAndReasonsAndAnswersOnlyYesAsAccepted)
{
    const QSslCertificate certificate = Leaf("gw");
    const QString reasons = "- Subject certificate is self signed\n- Host name mismatch\n";
    {
        // The URL carries a port and a path, but the header is expected to name only the host.
        CertificateErrorDialog dialog(reasons, certificate, QUrl("https://gw.example.com:8443/x"), nullptr);
        EXPECT_EQ(dialog.objectName(), "CertificateErrorDialog");
        EXPECT_EQ(dialog.windowTitle(), "Trelk Endpoint Inspector - Certificate Warning");
        EXPECT_EQ(dialog.findChild<QLabel*>("labelHdr")->text(),
                  "Identity of site gw.example.com cannot be verified due to following reason(s):");
        EXPECT_EQ(dialog.findChild<QLabel*>("labelReasons")->text(), reasons);
        EXPECT_EQ(dialog.findChild<QLabel*>("labelQuestion")->text(), "Do you want to continue?");
        EXPECT_EQ(dialog.findChild<QPushButton*>("pushButton")->text(), "View Certificate...");
        EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
        auto* box = dialog.findChild<QDialogButtonBox*>("buttonBox");
        EXPECT_EQ(box->standardButtons(), QDialogButtonBox::Yes | QDialogButtonBox::No);
        // Yes is not the default button, which is why Return rejects in the last run below.
        EXPECT_FALSE(box->button(QDialogButtonBox::Yes)->isDefault());
        dialog.show();
        SaveArtifact(dialog.grab(), "certificate-warning");
    }
    {
        // A file URL has no host, so the header keeps two blanks where the site name would go, and
        // empty reasons leave the label empty.
        CertificateErrorDialog dialog("", certificate, QUrl("file:///nothing"), nullptr);
        EXPECT_EQ(dialog.findChild<QLabel*>("labelHdr")->text(),
                  "Identity of site  cannot be verified due to following reason(s):");
        EXPECT_TRUE(dialog.findChild<QLabel*>("labelReasons")->text().isEmpty());
    }

    // The ModalAnswer argument lives for the whole call, so the answer it carries acts on the
    // dialog while exec() blocks, and the exec() result is checked.
    auto run = [&](ModalAnswer) {
        CertificateErrorDialog dialog(reasons, certificate, QUrl("https://gw.example.com/"), nullptr);
        return dialog.exec();
    };
    // Each lambda finds the only button box by type and clicks one of its buttons.
    auto yes = [](QWidget* w) { w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Yes)->click(); };
    auto no = [](QWidget* w) { w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::No)->click(); };
    EXPECT_EQ(run(ModalAnswer(yes)), QDialog::Accepted);
    EXPECT_EQ(run(ModalAnswer(no)), QDialog::Rejected);
    EXPECT_EQ(run(ModalAnswer::Key(Qt::Key_Escape)), QDialog::Rejected);
    EXPECT_EQ(run(ModalAnswer::Close()), QDialog::Rejected);
    EXPECT_EQ(run(ModalAnswer::Key(Qt::Key_Return)), QDialog::Rejected) << "Enter never accepts";
}

TEST_F(CertificateDialogsTest, EachViewButtonOpensAViewerAndTheWarningClosesThem)
{
    // The dialog is made on the heap so that deleting it can show whether the viewers parented to
    // it go with it.
    auto* dialog = new CertificateErrorDialog("- Host name mismatch\n", Leaf("viewed"), QUrl("https://gw/"), nullptr);
    dialog->show();
    auto* view = dialog->findChild<QPushButton*>("pushButton");
    // Two clicks are expected to give two distinct, visible, non-modal viewers rather than reusing
    // one.
    view->click();
    view->click();
    QList<CertificateViewer*> viewers = dialog->findChildren<CertificateViewer*>();
    ASSERT_EQ(viewers.size(), 2);
    EXPECT_NE(viewers[0], viewers[1]);
    EXPECT_TRUE(viewers[0]->isVisible() && viewers[1]->isVisible());
    EXPECT_FALSE(viewers[0]->isModal());
    QPointer<CertificateViewer> first = viewers[0];
    QPointer<CertificateViewer> second = viewers[1];
    // Closing one viewer deletes it once the event loop runs.
    first->reject();
    // reject() only posts a deferred delete; this delivers it, so the QPointer turns null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    delete dialog;
    // The second viewer was never closed, so it goes only because its parent dialog was deleted.
    EXPECT_TRUE(second.isNull());
}

TEST_F(CertificateDialogsTest, ViewerShowsTheCertificatesFields)
{
    CertificateMaker::Spec spec;
    // The common name holds HTML tags; the label must show them literally, which the PlainText
    // format check confirms.
    spec.commonName = "<b>gw</b>.example.com";
    spec.serialHex = "0A1B";
    spec.keyUsage = "digitalSignature,keyEncipherment";
    spec.extendedKeyUsage = "serverAuth";
    const QSslCertificate certificate = Leaf("fields", spec);
    CertificateViewer viewer(certificate, nullptr);
    EXPECT_EQ(viewer.objectName(), "CertificateViewer");
    EXPECT_EQ(viewer.windowTitle(), "Certificate");
    auto* tabs = viewer.findChild<QTabWidget*>("tabWidget");
    // The viewer opens on the Details tab, at index 1.
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(tabs->tabText(1), "Details");

    auto* subject = viewer.findChild<QLabel*>("subjectName");
    EXPECT_EQ(subject->text(), "<b>gw</b>.example.com");
    EXPECT_EQ(subject->textFormat(), Qt::PlainText);
    EXPECT_EQ(viewer.findChild<QLabel*>("issuerName")->text(), "Trelk Test CA");
    // Dates are compared in UTC as MM/dd/yyyy, and the length of 10 shows they are zero padded.
    const QString from = certificate.effectiveDate().toUTC().toString("MM/dd/yyyy");
    const QString to = certificate.expiryDate().toUTC().toString("MM/dd/yyyy");
    EXPECT_EQ(viewer.findChild<QLabel*>("validity")->text(), from + "  to  " + to);
    EXPECT_EQ(from.size(), 10);
    // The purpose text ends with a newline, so two key usages plus one extended usage split into
    // four parts, the last one empty. The first two are compared as a set because their order is
    // not fixed.
    const QStringList purposes = viewer.findChild<QPlainTextEdit*>("certPurpose")->toPlainText().split('\n');
    ASSERT_EQ(purposes.size(), 4);
    EXPECT_EQ(QSet<QString>({purposes[0], purposes[1]}), QSet<QString>({"-Digital signature", "-Key encipherment"}));
    EXPECT_EQ(purposes[2], "-Ensures the identity of a remote computer");

    auto* table = viewer.findChild<QTableWidget*>("certFields");
    // Column 0 is hidden, so names sit in column 1 and values in column 2.
    ASSERT_EQ(table->rowCount(), 8);
    EXPECT_TRUE(table->isColumnHidden(0));
    EXPECT_FALSE(table->horizontalHeader()->isHidden());
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "Field");
    EXPECT_EQ(table->horizontalHeaderItem(2)->text(), "value");
    const QStringList names = {"Version", "Serial Number", "Signature Algorithm", "Issuer",
                               "Subject", "Valid From",    "Valid To",            "Public Key"};
    for (int row = 0; row < table->rowCount(); ++row) {
        EXPECT_EQ(table->item(row, 1)->text(), names[row]);
        EXPECT_EQ(table->rowHeight(row), 18);
        EXPECT_FALSE(table->item(row, 1)->flags() & Qt::ItemIsEditable);
    }
    // The serial number row shows the serial in hex as the Spec gave it.
    EXPECT_EQ(table->item(1, 2)->text(), "0A1B");

    // "Details:" stays empty until a row is selected, also once the viewer is shown.
    auto* details = viewer.findChild<QPlainTextEdit*>("fieldDetails");
    viewer.show();
    // Events from showing the viewer are processed first, so the empty details check covers
    // anything that showing might trigger.
    QCoreApplication::processEvents();
    EXPECT_TRUE(details->toPlainText().isEmpty());
    EXPECT_TRUE(table->selectedItems().isEmpty());
    table->selectRow(0);
    // Selecting a row fills the details box with that row's full value, here the version.
    EXPECT_EQ(details->toPlainText(), "V3");
    // Each value shows whole in its tool tip, where the column cuts it.
    for (int row = 0; row < table->rowCount(); ++row)
        EXPECT_EQ(table->item(row, 2)->toolTip(), table->item(row, 2)->text()) << row;
    table->selectRow(7);
    EXPECT_EQ(details->toPlainText(), trelk::qt::publicKeyHex(certificate));
    // The public key detail is upper-case hex byte pairs separated by single blanks.
    EXPECT_TRUE(QRegularExpression("^([0-9A-F]{2} )+[0-9A-F]{2}$").match(details->toPlainText()).hasMatch());

    const QString base64 = viewer.findChild<QPlainTextEdit*>("editBase64")->toPlainText();
    // The Base64 tab starts with the certificate's text dump and ends with the PEM footer.
    EXPECT_TRUE(base64.startsWith(certificate.toText()));
    EXPECT_TRUE(base64.trimmed().endsWith("-----END CERTIFICATE-----"));

    SaveArtifact(viewer.grab(), "certificate-viewer-details");
    tabs->setCurrentIndex(0);
    SaveArtifact(viewer.grab(), "certificate-viewer-general");
}

TEST_F(CertificateDialogsTest, ViewerOfACertificateWithoutPurposes)
{
    CertificateViewer viewer(Leaf("plain"), nullptr);
    // A certificate with no key usage extensions yields the single fallback purpose, still
    // followed by a newline.
    EXPECT_EQ(viewer.findChild<QPlainTextEdit*>("certPurpose")->toPlainText(), "-All application policies\n");
}

}  // namespace
