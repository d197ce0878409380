/*
 * Handles a request to open a session from a URL. CreateAndLaunchSession logs an error that
 * depends on the URL's scheme and returns false. It then calls CheckSessions, which exits the
 * application with code 0 while SessionCount reports no sessions. SessionCount returns 0.
 */
#include "trelk/qt/PendingSessionManager.h"

#include "trelk/qt/LogSite.h"

#include <QCoreApplication>

namespace trelk {
namespace qt {

PendingSessionManager::PendingSessionManager(QObject* parent) : QObject(parent) {}

bool PendingSessionManager::CreateAndLaunchSession(const QUrl& url)
{
    const QString scheme = url.scheme();
    // Only the "trelk-epi" and "trelk-vpn" schemes get the parse error; any other scheme is logged
    // as unsupported.
    if (scheme != "trelk-epi" && scheme != "trelk-vpn")
        EPI_LOG_ERROR("Unsupported external protocol handler request %1", url);
    else
        EPI_LOG_ERROR("Failed to parse URL");
    CheckSessions();
    return false;
}

int PendingSessionManager::SessionCount() const
{
    return 0;
}

// Calls QCoreApplication::exit, which ends the event loop, so calling this with no sessions ends
// the program.
void PendingSessionManager::CheckSessions()
{
    if (SessionCount() == 0) {
        EPI_LOG_DETAIL("No live sessions, quitting application....");
        QCoreApplication::exit(0);
    }
}

}  // namespace qt
}  // namespace trelk
