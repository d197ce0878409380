/*
 * Turns on TCP_NODELAY for each open TCP connection of this process whose remote end is one of the
 * given addresses at the given port. It walks the descriptors listed in /proc/self/fd and asks
 * remoteEnd for each one's peer. Only options on existing descriptors change; no socket is made or
 * kept.
 */
#include "trelk/qt/TcpLowDelay.h"

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>

#include <QHostAddress>

namespace trelk {
namespace qt {

namespace {

// The remote end of a TCP connection, or a null address for any other descriptor.
QHostAddress remoteEnd(int fd, int& port)
{
    int type = 0;
    socklen_t length = sizeof type;
    // SO_TYPE fails on a non-socket and screens out datagram sockets, so getpeername runs only on
    // stream sockets.
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return QHostAddress();
    sockaddr_storage peer{};
    length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return QHostAddress();
    if (peer.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
    else if (peer.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
    else
        return QHostAddress();
    return QHostAddress(reinterpret_cast<const sockaddr*>(&peer));
}

}  // namespace

void setLowDelayOnConnectionsTo(const QList<QHostAddress>& addresses, int port)
{
    // A port of zero or less, or an empty list, does nothing.
    if (port <= 0 || addresses.isEmpty())
        return;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return;
    // The listing's own directory descriptor shows up among the entries and is skipped.
    const int own = dirfd(folder);
    while (const dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // "." and ".." fail the parse, and so would a name like "12x".
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        const int descriptor = static_cast<int>(fd);
        int remotePort = -1;
        const QHostAddress remote = remoteEnd(descriptor, remotePort);
        if (remote.isNull() || remotePort != port)
            continue;
        for (const QHostAddress& address : addresses) {
            if (address.isEqual(remote, QHostAddress::TolerantConversion)) {
                const int on = 1;
                setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                break;
            }
        }
    }
    closedir(folder);
}

}  // namespace qt
}  // namespace trelk
