#pragma once
// The program's first contact with a session bus, bounded. The bus library's connection waits
// without a bound for a bus that takes the connection and says nothing (a stopped or wedged
// dbus-daemon, a silent listener): its wait for the answer to Hello has a bound, the
// authentication before it none, and it runs in Qt's bus thread while the thread that
// connects waits for it. So before anything connects, the program connects as the library
// would and asks the bus the authentication's first question (which mechanisms it takes),
// closing the connection once the bus has said anything. A bus that has said nothing by the
// deadline would hold the start for ever.

#include "trelk/qt/SessionBusAddress.h"

#include <chrono>

namespace trelk::qt {

/// How long the first contact waits for the bus: as long as the bus library waits for a
/// call's answer by default, and the program for the launcher (kLauncherAnswerMs). A bus that
/// has not answered the authentication's first line in that long does not serve.
constexpr int kBusAnswerMs = 25000;

/// What the first contact with an address found.
enum class BusContact {
    Answered,     ///< Connected, and the bus said something or closed the connection.
    Unreachable,  ///< No connection there (no socket, refused, an address the library would
                  ///< refuse, or one of a transport it does not know): the library goes on to
                  ///< the next address of the list.
    Silent,       ///< Connected, or still connecting, and nothing came by the deadline: the
                  ///< library's connection would wait there for ever, never trying the next.
    NotTried,     ///< The transport runs a command (unixexec:), which the library runs itself
                  ///< for each connection: the program does not run it once more.
};

/// Connects to address as the bus library would (a "unix" path or abstract name, "tcp", or
/// "nonce-tcp" with its nonce), asks the first question and waits for anything until deadline.
/// The connection is closed before it returns.
BusContact contactBus(const BusAddress& address, std::chrono::steady_clock::time_point deadline);

}  // namespace trelk::qt
