// What a session is built from: filled by the session manager from a launch URI.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace trelk::qt {

struct LaunchData {
    QUrl gatewayUrl;         // server, port and protocol of the launch
    QString sessionId;       // "sid", or the id a network-access one-time code was traded for
    QString resourceName;    // network-access launches only
    QString resourceType;    // network-access launches only
    QString token;           // network-access launches only
    bool appLaunch = false;  // "applaunch"
    QStringList packages;    // left empty by every launch
    QStringList packageIds;  // left empty by every launch
};

/// Session kinds.
enum SessionKind { kEndpointInspection = 1, kNetworkAccess = 2 };

/// The last eight characters of a session id (all of it when shorter): what logs and the
/// trusted-site list show of it.
inline QString shortSessionId(const QString& sessionId)
{
    return sessionId.right(8);
}

}  // namespace trelk::qt
