#pragma once
// The program's first contact with a session bus, bounded. The bus library's connection waits
// without a bound for a bus that does not see it through its authentication: one that takes
// the connection and says nothing (a stopped or wedged dbus-daemon, a silent listener), or one
// that answers a line and then stalls. Only its wait for the answer to Hello, after the
// authentication, has a bound (25 s, as every call's), and all of it runs in Qt's bus thread
// while the thread that connects waits for it. Nor has its lookup of a tcp address's host name
// any bound. So before anything connects, the program connects as the library would, the host
// name looked up in a thread that it need not wait for (trelk/system/NameLookup.h), and goes
// through the exchange the library's connection goes through, up to the answer to Hello; then
// it closes the connection. A bus that has not come that far by the deadline would hold the
// start for ever. What the library's own connection may still wait on without a bound is what
// happens after this contact: a bus that stops in the moment between the two, and the further
// mechanisms the library tries where the bus refuses the first (EXTERNAL, which a bus on a
// local socket takes from its own user).

#include "trelk/qt/SessionBusAddress.h"

#include <chrono>
#include <string>

namespace trelk::qt {

/// How long the first contact waits for the bus: as long as the bus library waits for a
/// call's answer by default, and the program for the launcher (kLauncherAnswerMs). A bus that
/// has not answered Hello in that long does not serve.
constexpr int kBusAnswerMs = 25000;

/// Which addresses the contact reaches.
enum class BusTransport {
    Socket,   ///< "unix", "tcp" and "nonce-tcp": the contact connects to them.
    Command,  ///< "unixexec", which runs a command: the library runs it itself for each
              ///< connection, and the program does not run it once more.
    Unknown,  ///< Any other: the library knows none, and goes on to the next address.
};

BusTransport transportOf(const BusAddress& address);

/// What the first contact with an address found.
enum class BusContact {
    Answered,     ///< The bus answered Hello, refused the authentication the library offers
                  ///< first, or closed the connection: the library's connection will not wait
                  ///< on it without a bound (but for the further mechanisms it tries where the
                  ///< first was refused).
    Unreachable,  ///< No connection there (no socket, refused, a host name that cannot be looked
                  ///< up, an address the library would refuse, or one of a transport it does
                  ///< not know): the library goes on to the next address of the list.
    Silent,       ///< Connected, or still connecting or looking the host name up, and the bus
                  ///< had not answered by the deadline: the library's connection would wait
                  ///< there for ever, never trying the next.
    NotTried,     ///< An address of BusTransport::Command.
};

struct BusContactResult {
    BusContact contact = BusContact::Unreachable;
    /// Unreachable and Silent: why, for the start's line ("No such file or directory").
    /// Answered: what the bus did short of answering Hello, which is why the library's
    /// connection to it fails, should it fail: "it refused every way of authenticating" (it
    /// refused the first, and the library's connection fails only once it has refused every
    /// other that the library tries), or "it closed the connection" (a wrong nonce, say). Empty
    /// where it answered Hello.
    std::string why;
    /// Answered: the address as the library is to connect to it: a tcp address names the host
    /// that answered by its number, so that the library looks up no name.
    BusAddress reached;
};

/// Connects to address as the bus library would (a "unix" path or abstract name, "tcp", or
/// "nonce-tcp" with its nonce), and goes through the library's exchange until the bus has
/// answered, or until deadline. The connection is closed before it returns.
BusContactResult contactBus(const BusAddress& address, std::chrono::steady_clock::time_point deadline);

}  // namespace trelk::qt
