#pragma once
// The launcher that finds or starts the session bus on an X11 display, `dbus-launch
// --autolaunch`, run by the program itself (SessionBusLook.h) wherever the bus library would
// run it: the library runs it for every connection it makes, from the thread that connects,
// Qt's bus thread, without a bound, and the launcher's child keeps that thread's signal mask
// through its exec. With the ending signals blocked in every thread (EndOnSignals.h), the bus it
// starts would hold them blocked too, and outlive the program past a logout's SIGTERM until the
// display closes. The program runs it once, as it starts every child of its own
// (giveChildTheStartSignals), and bounded.

#include <optional>
#include <string>

namespace trelk::qt {

/// How long the launcher may take to answer: it connects to the display, and starts a bus when
/// the display has none. It took 0.4-1.2 s at a load of 60 on an 8-core machine; one that has
/// not answered in this long waits on a stalled display (its X server stopped, say), and would
/// hold the start for ever.
constexpr int kLauncherAnswerMs = 25000;

/// The machine's id as the bus library reads it, which the launcher is given; empty when the
/// machine has none (the library then runs no launcher).
std::string machineId();

/// What the launcher gave: the address it printed, or why it gave none.
struct LauncherAnswer {
    std::optional<std::string> address;  ///< the bus running on the display, or one it started
    std::string failure;                 ///< without an address: why, for the start's line
};

/// Runs `dbus-launch --autolaunch id` with the start's signal mask and SIGPIPE's default action,
/// and waits up to kLauncherAnswerMs for it; says in the log that it looks before it does.
/// No address when the launcher could not be started, failed, printed none or did not answer in
/// time (ended then through its process handle, and collected).
LauncherAnswer launchSessionBus(const std::string& id);

}  // namespace trelk::qt
