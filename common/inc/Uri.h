// The gateway URL of a launch: scheme, host and a port that is left out when it is the
// scheme's default.
#pragma once

#include <cstdint>

#include <QString>
#include <QUrl>

namespace trelk {

/// The URL for protocol ("http", "https", "ftp", "file"; letter case ignored), server (a host
/// name or an address, bare IPv6 allowed) and port. Throws UException "Unknown scheme: '%1'"
/// for another protocol.
QUrl toUrl(const QString& protocol, const QString& server, uint16_t port);

}  // namespace trelk
