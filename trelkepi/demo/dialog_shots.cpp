// Saves pictures of the program's main dialogs (and the updater's question) as PNG files, drawn with a given gateway
// certificate on whatever platform Qt runs on (offscreen in the demo):
//     trelkepi_dialog_shots <certificate.pem> <gateway host> <output folder> [<language>]
// Each dialog is built by the program's own code; the modal ones are pictured while their
// event loop runs, then cancelled. With a language ("de", "ja", ...) the program's catalogues
// of that language speak, and the trusted-site question, the certificate warning and the
// viewer (both its pages) are drawn, named with "-<language>".
#include "AddTrustedSiteDialog.h"
#include "CertificateErrorDialog.h"
#include "CertificateViewer.h"
#include "trelk/qt/CertificateHelpers.h"
#include "trelk/qt/MessageBox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QTabWidget>
#include <QTimer>
#include <QTranslator>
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

/// The catalogues the program loads for the language (built in under ":/").
bool loadCatalogues(QApplication& app, const QString& language)
{
    for (const QString prefix : {"", "qt_", "qtbase_"}) {
        auto* translator = new QTranslator(&app);
        if (!translator->load(prefix + language, ":/") || !app.installTranslator(translator)) {
            std::fprintf(stderr, "dialog_shots: no catalogue %s%s\n", qPrintable(prefix), qPrintable(language));
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName("Trelk Endpoint Inspector");
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s <certificate.pem> <gateway host> <output folder> [<language>]\n", argv[0]);
        return 2;
    }
    const QString language = argc == 5 ? argv[4] : QString();
    if (!language.isEmpty() && !loadCatalogues(app, language))
        return 2;
    const QString suffix = language.isEmpty() ? QString() : "-" + language;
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
    saveShown(question, "trusted-site-question" + suffix);

    // The reasons the system's trust store gives for this certificate.
    const QString reasons = trelk::qt::sslErrorsText(QSslCertificate::verify({certificate}, host));
    CertificateErrorDialog warning(reasons, certificate, QUrl("https://" + host + "/"), nullptr);
    saveShown(warning, "certificate-warning" + suffix);

    CertificateViewer viewer(certificate, nullptr);
    saveShown(viewer, "certificate-viewer" + suffix);
    if (!language.isEmpty()) {
        // The general page too: its captions and the certificate's purposes are translated.
        viewer.findChild<QTabWidget*>("tabWidget")->setCurrentIndex(0);
        saveShown(viewer, "certificate-viewer-general" + suffix);
        return g_failures == 0 ? 0 : 1;
    }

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
