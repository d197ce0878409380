#pragma once
// Where the program finds its session bus, before anything connects to it (the application
// object may: the platform's accessibility and tray icon). It goes the bus library's way, in its
// order, along every road the library would take, but on its own, each step bounded:
//
// - DBUS_SESSION_BUS_ADDRESS unset or empty, or naming no bus: each of its addresses of the
//   transport "disabled" (any parameters), which the library knows no more than any unknown
//   transport and skips. A browser that found no bus hands its children "disabled:" so that
//   they start none; the program is no child of the browser's in that sense: its start is the
//   session's. The variable goes, and the look is the library's without one: the user's bus
//   socket at $XDG_RUNTIME_DIR/bus (a socket of this user's, a link being none), or else
//   "autolaunch:", the launcher on the X11 display.
// - Otherwise the variable's addresses in their order. An "autolaunch:" address (whatever its
//   parameters) runs the launcher (SessionBusAutolaunch.h) once, with the start's signal mask
//   and a bound, where the library would run it once for every connection, from Qt's bus
//   thread, without either; its address is tried in that address's place. Every address the
//   library connects to gets the first contact (SessionBusContact.h), and only those are said
//   to be contacted in the log: the first whose bus answers is the session's, and the variable
//   names it alone from then on (a tcp host by the number that answered), so that neither the
//   library nor the program's children try the others, run the launcher again or look the
//   name up again. One that has not answered within the bound ends the look, as the library
//   would wait there for ever. A transport that runs a command (unixexec:) is the library's
//   (the command starts with the start's signals, as every child does: EndOnSignals.h), with
//   the addresses after it, but for any "autolaunch:" among them; one the library does not know
//   is skipped, as the library skips it.
//
// A look that found no bus leaves nothing to connect to: the start ends as every start without
// a bus does, before the application object, which would wait on a stalled display.

#include <optional>
#include <string>

namespace trelk::qt {

/// Looks for the session bus as above, and sets DBUS_SESSION_BUS_ADDRESS to the one found.
/// Returns, when none was found, why, for the start's line and its log (the caller writes both):
/// a list that cannot be read, or what each address tried came to, in their order ("unix:path=
/// /run/user/1000/bus: Connection refused", "no display to look for the bus on", what the
/// launcher did), joined by "; ". Nothing when a bus answered, or the rest is the library's.
std::optional<std::string> findSessionBus();

/// Where the bus that findSessionBus found took its first contact without answering Hello, its
/// address and what it did instead ("unix:path=/run/user/1000/bus: it closed the connection",
/// BusContactResult::why): why the bus library's connection to it fails, should it fail, where
/// the library says no more than that Hello went unanswered. Empty when that bus answered
/// Hello, and when the look found none or left the address to the library.
const std::string& busShortOfHello();

}  // namespace trelk::qt
