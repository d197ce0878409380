// SIGTERM, SIGHUP and SIGINT (a logout, a closed terminal, ^C) as an ordinary end of the
// program: its event loop ends, so its sessions and its download folder (DownloadFolder.h) go
// as they go at any other end, instead of being left where the signal found them.
#pragma once

namespace trelk::qt {

/// From now on those signals make QCoreApplication::exec() return 128 plus the signal's number
/// (nested event loops, such as a question's, end too): the handler only writes the number to
/// a pipe that a QSocketNotifier reads in the main thread. A second signal of the three ends
/// the process at once, as it would have without this, should the ordinary end be stuck.
/// Call once, with the application object made, just before exec(): a signal that comes while
/// no event loop runs is acted on when exec() starts. False, with the signals left as they
/// were, when the pipe cannot be made.
bool endEventLoopOnSignals();

/// Whether one of those signals has come since endEventLoopOnSignals, even where the event loop
/// has not yet taken it (a launch and the signal met in one turn of the loop): nothing would run
/// a launch taken from then on. Set in the handler, read in the main thread.
bool endRequestedBySignal();

}  // namespace trelk::qt
