#pragma once
// Qt's HTTP client writes a POST's head and its body in two pieces. On a kept-alive connection
// Nagle's algorithm then holds the body until the server acknowledges the head, and a Linux
// server delays that acknowledgement by 40 ms: every post after the first would wait that
// long. Qt offers no hook to the sockets of its network access managers, so they are found
// among the process's descriptors by the address and port they are connected to.

#include <QList>

class QHostAddress;

namespace trelk {
namespace qt {

/// Turns Nagle's algorithm off on the TCP connections of this process to port at one of the
/// addresses (an IPv4 address also matches its IPv4-mapped IPv6 form). A descriptor that is
/// no such connection, or that changes meanwhile, is left as it is.
void setLowDelayOnConnectionsTo(const QList<QHostAddress>& addresses, int port);

}  // namespace qt
}  // namespace trelk
