// SIGTERM, SIGHUP and SIGINT (a logout, a closed terminal, ^C) as an ordinary end of the
// program: its event loop ends, so its sessions and its download folder (DownloadFolder.h) go
// as they go at any other end, instead of being left where the signal found them.
#pragma once

namespace trelk::qt {

/// How long the ordinary end may take after the first ending signal before that signal's
/// default action ends the process after all.
constexpr unsigned kForcedEndSeconds = 5;

/// From now on the first of those signals ends the event loop (endEventLoop, EventLoopEnd.h)
/// with 128 plus the signal's number, nested loops such as a question's included, whose
/// question then answers nothing: the handler only writes the number to a pipe that a
/// QSocketNotifier reads in the main thread. Further ending signals change nothing (a logout
/// sends SIGTERM and then SIGHUP, a closed terminal SIGHUP more than once). Only when the
/// ordinary end has not finished kForcedEndSeconds after the first signal (the main thread
/// stuck) does that signal's default action end the process.
/// Call once this process is the instance, before its first launch runs: a signal that comes
/// while no event loop runs is acted on when the next one starts. False, with the signals left
/// as they were, when the pipe cannot be made.
bool endEventLoopOnSignals();

/// Whether one of those signals has come since endEventLoopOnSignals, even where the event loop
/// has not yet taken it (a launch and the signal met in one turn of the loop): nothing would run
/// a launch taken from then on. Set in the handler, read in the main thread.
bool endRequestedBySignal();

/// Call once the ordinary end is done (the application object gone): no end is forced any
/// more, and the signals take their default action again.
void ordinaryEndDone();

}  // namespace trelk::qt
