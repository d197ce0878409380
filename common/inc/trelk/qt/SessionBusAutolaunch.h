#pragma once
// The session bus that the bus library starts by itself on an X11 display where the session has
// none (no DBUS_SESSION_BUS_ADDRESS, no bus socket in XDG_RUNTIME_DIR: a startx or `ssh -X`
// session): the library runs `dbus-launch --autolaunch` for every connection it makes, from the
// thread that connects, Qt's bus thread, and the launcher's child keeps that thread's signal
// mask through its exec. With the ending signals blocked in every thread (EndOnSignals.h), the
// bus it starts would hold them blocked too, and outlive the program past a logout's SIGTERM
// until the display closes. So the program runs the launcher itself, once, as the library
// would and as it starts every child of its own (giveChildTheStartSignals), and puts the
// address in its environment, where the library and the program's children find it.

namespace trelk::qt {

/// Where the bus library would autolaunch the session bus, runs `dbus-launch --autolaunch`
/// with the start's signal mask and SIGPIPE's default action, and sets DBUS_SESSION_BUS_ADDRESS
/// to the address it prints: the bus running on the display, or one it starts. Call before
/// anything connects to the session bus (the application object may: the platform's
/// accessibility and tray icon). Nothing when the library would not autolaunch; when the
/// launcher fails, the library tries itself as before.
void autolaunchSessionBus();

}  // namespace trelk::qt
