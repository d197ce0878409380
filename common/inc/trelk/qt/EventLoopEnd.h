// The end of the program's event loop as the program's own code sees it. QCoreApplication::exit
// ends every event loop at once, a question's nested one included, and says so to nobody: a
// question's dialog then returns its initial result as if the user had chosen it. Once the end
// was asked for, the program's questions answer a refusal without being shown (ModalQuestion.h)
// and no session goes on past one, until QCoreApplication::exec has returned.
//
// Main thread only.
#pragma once

namespace trelk::qt {

/// Ends the event loop with status (QCoreApplication::exit). The first end asked for keeps its
/// status: a later one (the last session's, after a signal) ends the loop with the first's.
/// Asked for while no event loop runs, it marks nothing: Qt then only makes its next loop
/// return at once, and QCoreApplication::exec starts afresh.
void endEventLoop(int status);

/// Records an end of the event loop that the program's own code did not ask for, as a
/// question finds it when its loop ended while its window was still shown.
void noteEventLoopEnded();

/// Whether the end of the event loop was asked for, or found, while a loop ran, and
/// QCoreApplication::exec has not returned since.
bool eventLoopEnding();

/// QCoreApplication::exec(). When the end was asked for before it runs (a signal during the
/// first launch's question, whose loop it ended), the loop ends at once with that end's status.
int execEventLoop();

}  // namespace trelk::qt
