// One download through FileDownloader (the HTTP client in file mode) for download.sh: prints
// "ns=<wall time> bytes=<file size> rss_before_kb=<peak RSS before> rss_peak_kb=<peak RSS after>"
// and removes the file.
//
//     download_probe <url> <CA file>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

#include "trelk/qt/FileDownloader.h"
#include "trelk/qt/ProcessTrimThreshold.h"

namespace {

// Reads the VmHWM line of /proc/self/status, the process's peak resident set so far in kB; atol
// skips the spaces after the six-byte key and stops at the unit. Gives -1 when no such line is
// read.
long peakRssKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    // As the program itself does.
    trelk::qt::raiseProcessTrimThreshold();
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <url> <CA file>\n", argv[0]);
        return 2;
    }
    // Replaces the default configuration's CA list with the certificates read from the given file,
    // so connections that take the default check servers against those.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(QSslCertificate::fromPath(QString::fromLocal8Bit(argv[2])));
    QSslConfiguration::setDefaultConfiguration(config);

    trelk::qt::FileDownloader downloader(QUrl(QString::fromLocal8Bit(argv[1])), "", false);
    std::string file;
    QString failure;
    // Either signal stops app.exec() below, so the timed span runs from StartDownload to the first
    // success or failure.
    QObject::connect(&downloader, &trelk::qt::FileDownloader::FileDownloadSuccess, [&](std::string path) {
        file = path;
        app.quit();
    });
    QObject::connect(&downloader, &trelk::qt::FileDownloader::FileDownloadFailed, [&](QString message) {
        failure = message.isEmpty() ? QStringLiteral("failed") : message;
        app.quit();
    });
    // VmHWM only grows, so the second reading, taken after the download, is the peak across setup
    // and download together.
    const long before = peakRssKb();
    QElapsedTimer timer;
    timer.start();
    downloader.StartDownload();
    app.exec();
    const qint64 ns = timer.nsecsElapsed();
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "download_probe: %s\n", failure.toLocal8Bit().constData());
        return 1;
    }
    // The size is read before the file is removed.
    const qint64 bytes = QFile(QString::fromStdString(file)).size();
    QFile::remove(QString::fromStdString(file));
    std::printf("ns=%lld bytes=%lld rss_before_kb=%ld rss_peak_kb=%ld\n", static_cast<long long>(ns),
                static_cast<long long>(bytes), before, peakRssKb());
    return 0;
}
