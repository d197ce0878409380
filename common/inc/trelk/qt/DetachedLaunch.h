#pragma once
// A launch run by a copy of the program that this start starts detached: where the session
// bus cannot start the program, the start with the launch URI (which the browser's opener
// waits for, with the URI on its own command line) lets its opener go at once all the same.
// The URI travels over a socket on the copy's standard input, never on a command line, which
// every local user can read for as long as the process runs, nor in the environment, which
// only its user and root can read but every child the program starts (the daemon, a browser)
// inherits.

#include <QByteArray>

#include <optional>
#include <string>

namespace trelk {
namespace qt {

/// The copy's only argument: its launch URI comes on standard input.
extern const char* const kLaunchFromStandardInput;  // "--launch-from-stdin"

/// Starts a copy of this program in a session of its own, with kLaunchFromStandardInput and
/// the socket on its standard input, hands it uri and waits until the copy confirms that it
/// took the launch (confirmLaunchTaken). False when the copy could not be started, ended
/// without confirming, or did not confirm within waitMs (it is then ended): nothing has run
/// the launch, and the start may run it itself.
bool handLaunchToDetachedCopy(const QByteArray& uri, int waitMs);

/// In the copy: the launch URI, standard input read to its end. None when it cannot be read,
/// is empty, or is longer than one argument of a command line may be.
std::optional<std::string> readLaunchFromStandardInput();

/// In the copy, first thing: names the process after program (its path), as executing that
/// path would have; the copy executes /proc/self/exe, which would name it "exe", and tools
/// that look for the program by name (pgrep, ps -C, system monitors) would miss it.
void nameDetachedCopy(const char* program);

/// In the copy, once it owns the service name: tells the start that the launch is taken
/// (when standard input is the start's socket) and lets go of standard input, and of the
/// start's standard error (from then on /dev/null).
void confirmLaunchTaken();

}  // namespace qt
}  // namespace trelk
