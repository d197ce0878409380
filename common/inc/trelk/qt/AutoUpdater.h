#pragma once
// The base of the object a session makes for one update pass: one download at a time through
// a FileDownloader, its progress in a progress dialog, the signature check of a downloaded
// package, and four signals that tell the session how the pass ended. What is downloaded and
// installed is the subclass's business (UnixAutoUpdater).

#include <QCryptographicHash>
#include <QObject>
#include <QProgressDialog>
#include <QSharedPointer>
#include <QString>
#include <QUrl>

#include <string>

namespace trelk::qt {

struct ConnectivityProfile;
class FileDownloader;
class Installer;

class AutoUpdater : public QObject
{
    Q_OBJECT

public:
    /// Size of one read when a file is hashed.
    static constexpr qint64 kHashReadBytes = 65536;

    /// sessionKind: 1 endpoint inspection, 2 network access. appLaunch goes to every
    /// downloader and keeps the progress dialog hidden.
    AutoUpdater(int sessionKind, const QUrl& gatewayUrl, bool appLaunch);
    ~AutoUpdater() override;

    /// Begins the update pass.
    virtual void start(const ConnectivityProfile& profile) = 0;

    /// Downloads the URL into a temporary file; the end arrives in FileDownloadSuccess or
    /// FileDownloadFailed. The previous downloader is released.
    void DownloadFile(const QUrl& url, const std::string& sessionId);
    /// Feeds the whole file into the hash; false (logged) when it cannot be opened or read.
    bool GetHash(const QString& path, QCryptographicHash& hash);
    /// Whether the base64 signature (line ends allowed) signs the file's MD5 digest under the
    /// built-in package-signing key.
    bool VerifySignature(const QString& path, const QString& signature);

signals:
    void UpdateSuccess();
    void UpdateFail(QString message, bool ignore);
    void UpdateIgnored();
    void InstallIgnored();

public slots:
    virtual void FileDownloadFailed(QString errMessage);
    virtual void FileDownloadSuccess(std::string file);
    virtual void FileDownloadProgress(qint64 total, qint64 totalDownloaded);
    virtual void InstallFailed(QString errMessage);
    virtual void InstallSuccess();

protected:
    QSharedPointer<FileDownloader> downloader;
    QSharedPointer<Installer> installer;
    QSharedPointer<QProgressDialog> progressDialog;
    qint32 sessionKind;
    QUrl gatewayUrl;
    bool appLaunch;

private:
    // The file name of what is being downloaded, for the log.
    QString downloadItem;
};

}  // namespace trelk::qt
