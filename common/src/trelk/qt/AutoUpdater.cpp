/*
 * Downloads an update package and checks it. DownloadFile creates a FileDownloader, routes its
 * failure, success and progress signals to this object's slots, and starts it. Progress lazily
 * builds a label-only progress dialog, which stays hidden for an application launch. Failures are
 * logged, hide the dialog and are re-emitted as UpdateFail. GetHash streams a file into a caller's
 * QCryptographicHash in fixed chunks. VerifySignature takes an MD5 digest of the file through
 * CSignature, encodes it as base64 text and checks the given signature against that text.
 */
#include "trelk/qt/AutoUpdater.h"

#include "CSignature.h"
#include "trelk/qt/FileDownloader.h"
#include "ULogEscape.h"
#include "trelk/qt/LogSite.h"
#include "trelk/qt/UnixInstaller.h"

#include <QFile>
#include <QLabel>
#include <QStyle>

#include <limits>

#include <openssl/evp.h>

namespace trelk::qt {

AutoUpdater::AutoUpdater(int sessionKind, const QUrl& gatewayUrl, bool appLaunch)
    : sessionKind(sessionKind)
    , gatewayUrl(gatewayUrl)
    , appLaunch(appLaunch)
{
}

AutoUpdater::~AutoUpdater() = default;

void AutoUpdater::DownloadFile(const QUrl& url, const std::string& sessionId)
{
    // The fully decoded last path segment of the URL, used only to name the item in the success
    // log.
    downloadItem = url.fileName(QUrl::FullyDecoded);
    // Replaces any earlier downloader. The signals are connected before StartDownload, so anything
    // the downloader emits from then on reaches these slots.
    downloader.reset(new FileDownloader(url, sessionId, appLaunch));
    connect(downloader.data(), &FileDownloader::FileDownloadFailed, this, &AutoUpdater::FileDownloadFailed);
    connect(downloader.data(), &FileDownloader::FileDownloadSuccess, this, &AutoUpdater::FileDownloadSuccess);
    connect(downloader.data(), &FileDownloader::FileDownloadProgress, this, &AutoUpdater::FileDownloadProgress);
    downloader->StartDownload();
}

bool AutoUpdater::GetHash(const QString& path, QCryptographicHash& hash)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        EPI_LOG_ERROR("Failed to open file", path);
        return false;
    }
    // One buffer is reused for every chunk. It is left uninitialized because only the first `got`
    // bytes of each read are hashed.
    QByteArray buffer(static_cast<int>(kHashReadBytes), Qt::Uninitialized);
    while (!file.atEnd()) {
        const qint64 got = file.read(buffer.data(), kHashReadBytes);
        // A read of zero or fewer bytes before atEnd counts as failure. By then the hash has taken
        // part of the file, so after false its state matches no whole file.
        if (got <= 0) {
            EPI_LOG_ERROR("failed to read file", path);
            return false;
        }
        hash.addData(buffer.constData(), static_cast<int>(got));
    }
    return true;
}

bool AutoUpdater::VerifySignature(const QString& path, const QString& signature)
{
    // The digest is OpenSSL's MD5 over the open file (the same value QCryptographicHash gives,
    // at the speed of the package tools).
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        EPI_LOG_ERROR("Failed to open file", path);
        return false;
    }
    // EVP_MAX_MD_SIZE fits any OpenSSL digest. `length` receives the real size, which is 16 bytes
    // for MD5.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!CSignature::GetFileDigest("md5", file.handle(), digest, &length)) {
        EPI_LOG_ERROR("failed to read file", path);
        return false;
    }
    // The raw digest becomes base64 text. For example, a 16-byte MD5 turns into 24 characters,
    // padding included.
    const QByteArray digestBase64 = QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toBase64();
    CSignature verifier;
    // The signature is checked against the base64 text of the digest, not against its raw bytes.
    const bool valid = verifier.VerifySignature(CString(signature.toUtf8().constData()), CString(digestBase64.constData()));
    if (valid)
        EPI_LOG_DETAIL("Package verified succesfully");
    else
        EPI_LOG_ERROR("Package signature is invalid");
    return valid;
}

void AutoUpdater::FileDownloadFailed(QString errMessage)
{
    EPI_LOG_ERROR("Failed to download file", SEscapeForLog(errMessage.toStdString()));
    // The dialog exists only after a first progress signal, so a failure that comes before any
    // progress has nothing to hide.
    if (progressDialog)
        progressDialog->hide();
    emit UpdateFail(errMessage, false);
}

void AutoUpdater::FileDownloadSuccess(std::string file)
{
    EPI_LOG_DETAIL("File downloaded: %1, %2", SEscapeForLog(downloadItem.toStdString()), file);
    if (progressDialog)
        progressDialog->hide();
}

void AutoUpdater::FileDownloadProgress(qint64 total, qint64 totalDownloaded)
{
    if (!progressDialog) {
        // Built on the first progress signal only. Its maximum therefore comes from that first
        // `total`, and later totals do not change it.
        progressDialog.reset(new QProgressDialog());
        // The label shows the gateway's package names and versions: as text, never as markup.
        auto* label = new QLabel;
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::Alignment(
            progressDialog->style()->styleHint(QStyle::SH_ProgressDialog_TextLabelAlignment, nullptr, progressDialog.data())));
        progressDialog->setLabel(label);
        progressDialog->setCancelButton(nullptr);
        progressDialog->setMaximum(static_cast<int>(total));
        // Hidden for an application launch, also past the dialog's own show-after delay.
        if (appLaunch)
            progressDialog->setMinimumDuration(std::numeric_limits<int>::max());
    }
    // The show or hide choice is applied again on every signal, so a launch update keeps the
    // dialog hidden even after setValue.
    if (appLaunch)
        progressDialog->hide();
    else
        progressDialog->show();
    // The value is in bytes downloaded, measured against the maximum set from `total`.
    progressDialog->setValue(static_cast<int>(totalDownloaded));
}

void AutoUpdater::InstallFailed(QString errMessage)
{
    EPI_LOG_ERROR("Installation failed", SEscapeForLog(errMessage.toStdString()));
    emit UpdateFail(errMessage, false);
}

void AutoUpdater::InstallSuccess()
{
    // Only logs the success. No signal is emitted, unlike InstallFailed.
    EPI_LOG_DETAIL("Installation package download succeeded");
}

}  // namespace trelk::qt
