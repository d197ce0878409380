#include "trelk/qt/ProfileManager.h"

namespace trelk::qt {

ProfileManager::ProfileManager(bool appLaunch)
    : m_parser(std::make_unique<ConnectivityProfileParser>()), m_client("", false, appLaunch)
{
    connect(&m_client, HttpNetworkManager::finishedSignal(), this, &ProfileManager::RequestFinished);
}

ProfileManager::~ProfileManager() = default;

void ProfileManager::DownloadProfile(const QUrl& url)
{
    m_client.HttpGet(url, m_timeoutMs);
}

void ProfileManager::RequestFinished(Err::HttpNetworkManager errCode, QString errMsg)
{
    if (errCode != Err::Success) {
        emit ProfileDownloadFailed(errMsg);
        return;
    }
    // A Retry downloads again: the record holds this download alone.
    m_parser = std::make_unique<ConnectivityProfileParser>();
    const bool parsed = m_parser->Parse(m_client.m_data);
    // The record holds what the session needs; the document itself may be large.
    m_client.m_data = QByteArray();
    if (parsed)
        emit ProfileDownloadSuccess();
    else
        emit ProfileDownloadFailed(QStringLiteral("pre-config XML parsing failed"));
}

}  // namespace trelk::qt
