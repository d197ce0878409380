// SIGTERM, SIGHUP and SIGINT (a logout, a closed terminal, ^C) as an ordinary end of the
// program: its event loop ends, so its sessions and its download folder (DownloadFolder.h) go
// as they go at any other end, instead of being left where the signal found them.
//
// The signals are blocked in every thread from the start of main on, and a thread of this
// module's own reads them (signalfd). No thread of Qt's, of the bus library's or of a session's
// takes one: a signal that came is pending until that thread has recorded it, so whether the
// end was asked for (endRequestedBySignal) does not depend on which thread ran when it came.
#pragma once

#include <spawn.h>

namespace trelk::qt {

/// How long the ordinary end may take after the first ending signal before that signal's
/// default action ends the process after all.
constexpr unsigned kForcedEndSeconds = 5;

/// First thing in main, before any thread starts: blocks the ending signals in this thread,
/// and so in every thread started from then on, and starts the thread that reads them. Until
/// endEventLoopOnSignals, each one acts as it would have acted unblocked: its default action
/// ends the process (one the process was started with ignored stays ignored). False, with
/// nothing changed, when that thread cannot be started.
bool holdEndingSignals();

/// From now on the first of those signals ends the event loop (endEventLoop, EventLoopEnd.h)
/// with 128 plus the signal's number, nested loops such as a question's included, whose
/// question then answers nothing: the reading thread writes the number to a pipe that a
/// QSocketNotifier reads in the main thread. Further ending signals change nothing (a logout
/// sends SIGTERM and then SIGHUP, a closed terminal SIGHUP more than once). Only when the
/// ordinary end has not finished kForcedEndSeconds after the first signal (the main thread
/// stuck) does that signal's default action end the process.
/// Call once this process is the instance, before its first launch runs: a signal that comes
/// while no event loop runs is acted on when the next one starts. False, with the signals
/// acting as before, when holdEndingSignals did not hold them or the pipe cannot be made.
bool endEventLoopOnSignals();

/// Whether one of those signals has come since endEventLoopOnSignals, whether or not the
/// reading thread has read it yet (a launch and the signal met in one turn of the loop):
/// nothing would run a launch taken from then on. Main thread. A signal sent to one thread
/// alone (tgkill) ends nothing and does not count: no thread takes it but its own.
bool endRequestedBySignal();

/// Call once the ordinary end is done (the application object and the download folder gone):
/// no end is forced any more. The signals stay blocked until the process has exited, so that
/// one coming now changes nothing: the status stays 128 plus the first one's number, and
/// nothing of the end is cut short.
void ordinaryEndDone();

/// Gives a child that posix_spawn starts with attributes the signal mask this process was
/// started with, instead of the ending signals blocked as every thread here has them (a mask
/// passes to a child, and through its exec; before holdEndingSignals the mask is left as it
/// is), and SIGPIPE's default action, which main ignores for this process alone (an ignored
/// signal stays ignored through an exec). A child that needs SIGPIPE ignored ignores it itself.
/// Every child the program starts goes through this; so does the session bus it starts where
/// the bus library would (SessionBusAutolaunch.h). A child that a library below the program
/// starts with fork() (the bus library, for a transport that runs a command) gets the same
/// from holdEndingSignals on, before it runs anything. A child of QProcess does not: Qt starts
/// those with clone (forkfd), which runs no fork handler, so they keep the ending signals blocked.
void giveChildTheStartSignals(posix_spawnattr_t& attributes);

}  // namespace trelk::qt
