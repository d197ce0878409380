// Saves pictures of the program's main dialogs (and the updater's question) as PNG files, drawn with a given gateway
// certificate on whatever platform Qt runs on (offscreen in the demo):
//     trelkepi_dialog_shots <certificate.pem> <gateway host> <output folder>
// Each dialog is built by the program's own code; the modal ones are pictured while their
// event loop runs, then cancelled.
#include "AddTrustedSiteDialog.h"
#include "CertificateErrorDialog.h"
#include "CertificateViewer.h"
#include "trelk/qt/CertificateHelpers.h"
#include "trelk/qt/MessageBox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

QString g_folder;
int g_failures = 0;

void save(QWidget* widget, const QString& name)
{
    QCoreApplication::processEvents();
    const QString path = QDir(g_folder).filePath(name + ".png");
    if (widget == nullptr || !widget->grab().save(path)) {
        std::fprintf(stderr, "dialog_shots: could not save %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

/// Pictures the modal window that `show` opens, then closes it.
template <class Show>
void saveModal(const QString& name, Show show)
{
    QTimer::singleShot(200, [name] {
        QWidget* modal = QApplication::activeModalWidget();
        save(modal, name);
        if (modal != nullptr)
            modal->close();
    });
    show();
}

template <class Dialog>
void saveShown(Dialog& dialog, const QString& name)
{
    dialog.show();
    save(&dialog, name);
    dialog.close();
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName("Trelk Endpoint Inspector");
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <certificate.pem> <gateway host> <output folder>\n", argv[0]);
        return 2;
    }
    QFile file(argv[1]);
    const auto certificates = file.open(QIODevice::ReadOnly) ? QSslCertificate::fromData(file.readAll())
                                                             : QList<QSslCertificate>();
    if (certificates.isEmpty()) {
        std::fprintf(stderr, "dialog_shots: no certificate in %s\n", argv[1]);
        return 2;
    }
    const QSslCertificate certificate = certificates.first();
    const QString host = argv[2];
    g_folder = argv[3];
    QDir().mkpath(g_folder);

    AddTrustedSiteDialog question(nullptr, false, "https://" + host);
    saveShown(question, "trusted-site-question");

    // The reasons the system's trust store gives for this certificate.
    const QString reasons = trelk::qt::sslErrorsText(QSslCertificate::verify({certificate}, host));
    CertificateErrorDialog warning(reasons, certificate, QUrl("https://" + host + "/"), nullptr);
    saveShown(warning, "certificate-warning");

    CertificateViewer viewer(certificate, nullptr);
    saveShown(viewer, "certificate-viewer");

    saveModal("message-box", [] {
        trelk::qt::showCritical(QObject::tr("Communication over HTTP is not allowed, please use HTTPS"));
    });
    // The updater's question, with the text it asks (a newer version offered).
    saveModal("update-question", [] {
        trelk::qt::showQuestion(QCoreApplication::translate(
                                    "QObject", "Software update %1 is available. Do you want to download this update?")
                                    .arg("7261.2026.101.1"));
    });
    return g_failures == 0 ? 0 : 1;
}
