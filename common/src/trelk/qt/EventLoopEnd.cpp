/*
 * Keeps one process-wide record that the event loop is to end, holding the first exit status asked
 * for. A later execEventLoop call can then return at once with that status instead of running on.
 * The record clears when Qt emits aboutToQuit.
 */
#include "trelk/qt/EventLoopEnd.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <optional>

namespace trelk::qt {

namespace {

struct Ending {
    bool ending = false;
    std::optional<int> status;  // none for an end found, not asked for
    QMetaObject::Connection reset;
};

Ending& ending()
{
    static Ending state;
    return state;
}

void mark(std::optional<int> status)
{
    Ending& state = ending();
    // Only the first status sticks: endEventLoop(3) then endEventLoop(5) exits with 3 both times.
    if (!state.status)
        state.status = status;
    if (state.ending)
        return;
    state.ending = true;
    // Qt forgets its own end when exec returns; so does the program.
    if (QCoreApplication* app = QCoreApplication::instance())
        state.reset = QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] {
            QObject::disconnect(ending().reset);
            ending() = Ending();
        });
}

}  // namespace

void endEventLoop(int status)
{
    // With no loop running, nothing is recorded and the ending stays unmarked.
    if (QThread::currentThread()->loopLevel() > 0)
        mark(status);
    QCoreApplication::exit(ending().status.value_or(status));
}

void noteEventLoopEnded()
{
    mark(std::nullopt);
}

bool eventLoopEnding()
{
    return ending().ending;
}

int execEventLoop()
{
    if (eventLoopEnding()) {
        const int status = ending().status.value_or(0);
        // Queued so that the exit happens inside the loop that exec starts next.
        QTimer::singleShot(0, QCoreApplication::instance(), [status] { QCoreApplication::exit(status); });
    }
    return QCoreApplication::exec();
}

}  // namespace trelk::qt
