// Downloads and parses one session's connectivity profile; tells the outcome with
// ProfileDownloadSuccess or ProfileDownloadFailed. Each download parses into a fresh record.
#pragma once

#include <memory>

#include <QObject>
#include <QString>
#include <QUrl>

#include "trelk/qt/ConnectivityProfileParser.h"
#include "trelk/qt/HttpNetworkManager.h"

namespace trelk::qt {

class ProfileManager : public QObject
{
    Q_OBJECT
public:
    /// Inactivity time-out of the download.
    static constexpr uint32_t kTimeoutMs = 60000;

    explicit ProfileManager(bool appLaunch);
    ~ProfileManager() override;

    /// One GET of url; returns at once.
    void DownloadProfile(const QUrl& url);
    /// The record of the last download; complete after ProfileDownloadSuccess.
    const ConnectivityProfile& GetProfile() const { return m_parser->profile(); }

    HttpNetworkManager& client() { return m_client; }
    /// Tests shorten the time-out.
    void setTimeout(uint32_t ms) { m_timeoutMs = ms; }

signals:
    void ProfileDownloadSuccess();
    void ProfileDownloadFailed(QString error);

public slots:
    void RequestFinished(trelk::qt::Err::HttpNetworkManager errCode, QString errMsg);

private:
    std::unique_ptr<ConnectivityProfileParser> m_parser;
    HttpNetworkManager m_client;
    uint32_t m_timeoutMs = kTimeoutMs;
};

}  // namespace trelk::qt
