#pragma once
// The session bus that the bus library starts by itself on an X11 display where the session has
// none (no DBUS_SESSION_BUS_ADDRESS, or an empty one, and no bus socket in XDG_RUNTIME_DIR: a
// startx or `ssh -X` session): the library runs `dbus-launch --autolaunch` for every connection
// it makes, from the thread that connects, Qt's bus thread, and the launcher's child keeps that
// thread's signal mask through its exec. With the ending signals blocked in every thread
// (EndOnSignals.h), the bus it starts would hold them blocked too, and outlive the program past
// a logout's SIGTERM until the display closes. So the program runs the launcher itself, once,
// as the library would and as it starts every child of its own (giveChildTheStartSignals), and
// puts the address in its environment, where the library and the program's children find it.
// When that launcher gives no address, nothing may connect to the session bus: the library
// would only run the launcher again, twice more, with the signals blocked.

#include <optional>
#include <string>

namespace trelk::qt {

/// How long the launcher may take to answer: it connects to the display, and starts a bus when
/// the display has none. It took 0.4-1.2 s at a load of 60 on an 8-core machine; one that has
/// not answered in this long waits on a stalled display (its X server stopped, say), and would
/// hold the start for ever.
constexpr int kLauncherAnswerMs = 25000;

/// Where the bus library would autolaunch the session bus, runs `dbus-launch --autolaunch`
/// with the start's signal mask and SIGPIPE's default action, waits up to kLauncherAnswerMs
/// for it, and sets DBUS_SESSION_BUS_ADDRESS to the address it prints: the bus running on the
/// display, or one it starts. Call before anything connects to the session bus (the
/// application object may: the platform's accessibility and tray icon).
/// Returns why the session bus cannot be reached, for the start's line and its log (the caller
/// writes both), when the launcher could not be started, failed, printed no address or did not
/// answer in time (ended then through its process handle, and collected): nothing may connect
/// to the session bus then. Nothing when the library would
/// not autolaunch, when the launcher gave the address, and when the machine has no id, where
/// the library is left to find the bus.
std::optional<std::string> autolaunchSessionBus();

}  // namespace trelk::qt
