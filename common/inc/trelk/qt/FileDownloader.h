// Fetches one file from the gateway into a private temporary file (HttpNetworkManager in file
// mode, mode 0600 in a 0700 folder) and reports it with one of FileDownloadSuccess or
// FileDownloadFailed, after any number of FileDownloadProgress. A failed download leaves no
// file; a successful one belongs to the owner, who removes it once consumed.
#pragma once

#include <string>

#include <QObject>
#include <QUrl>

#include "trelk/qt/HttpNetworkManager.h"

namespace trelk::qt {

class FileDownloader : public QObject
{
    Q_OBJECT
public:
    /// Inactivity time-out of a download.
    static constexpr uint32_t kTimeoutMs = 60000;

    FileDownloader(const QUrl& url, const std::string& sessionId, bool appLaunch);
    ~FileDownloader() override;

    /// Starts the GET and returns at once.
    void StartDownload();

    /// The client, for tests and for owners that shorten its time-outs.
    HttpNetworkManager& manager() { return m_manager; }
    /// Tests shorten the inactivity time-out.
    void setTimeout(uint32_t ms) { m_timeoutMs = ms; }

signals:
    void FileDownloadFailed(QString errMessage);
    void FileDownloadSuccess(std::string file);
    void FileDownloadProgress(qint64 total, qint64 downloaded);

public slots:
    void RequestFinished(trelk::qt::Err::HttpNetworkManager error, QString message);
    void Progress(qint64 total, qint64 downloaded);

private:
    QUrl m_url;
    HttpNetworkManager m_manager;
    uint32_t m_timeoutMs = kTimeoutMs;
};

}  // namespace trelk::qt

Q_DECLARE_METATYPE(std::string)
