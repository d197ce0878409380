/*
 * Downloads one URL to a file through an HttpNetworkManager that saves bodies to a temporary file.
 * It turns that manager's signals into success (with the file's path), failure (with a message) or
 * progress signals. StartDownload begins the request, and the outcome arrives later through the
 * connected slots.
 */
#include "trelk/qt/FileDownloader.h"

#include <QFile>

#include "trelk/qt/LogSite.h"

namespace trelk::qt {

FileDownloader::FileDownloader(const QUrl& url, const std::string& sessionId, bool appLaunch)
    : m_url(url), m_manager(sessionId, true, appLaunch)
{
    // Lets the std::string argument of FileDownloadSuccess pass through queued connections.
    qRegisterMetaType<std::string>("std::string");
    connect(&m_manager, HttpNetworkManager::finishedSignal(), this, &FileDownloader::RequestFinished);
    connect(&m_manager, &HttpNetworkManager::DownloadProgress, this, &FileDownloader::Progress);
}

FileDownloader::~FileDownloader() = default;

void FileDownloader::StartDownload()
{
    EPI_LOG_DETAIL("Starting to download", m_url.path(QUrl::FullyDecoded));
    // m_timeoutMs becomes the reply's time-out, and success or failure comes back only through
    // RequestFinished.
    m_manager.HttpGet(m_url, m_timeoutMs);
}

void FileDownloader::RequestFinished(Err::HttpNetworkManager error, QString message)
{
    if (error != Err::Success) {
        EPI_LOG_ERROR("Failed to download file. Error occurred (%1)", message);
        emit FileDownloadFailed(message);
        return;
    }
    const QString file = m_manager.tempFileName();
    if (file.isEmpty()) {
        // A 200 answer without a body: nothing was downloaded.
        const QString empty = QStringLiteral("Empty download");
        EPI_LOG_ERROR("Failed to download file. Error occurred (%1)", empty);
        emit FileDownloadFailed(empty);
        return;
    }
    // The file stays on disk, since the manager never removes a successful body, so the receiver
    // decides what becomes of it.
    emit FileDownloadSuccess(file.toStdString());
}

void FileDownloader::Progress(qint64 total, qint64 downloaded)
{
    emit FileDownloadProgress(total, downloaded);
}

}  // namespace trelk::qt
