#include "trelk/qt/EndOnSignals.h"

#include "trelk/qt/LogSite.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace trelk::qt {

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT};
/// The pipe's end the handler writes to; never blocks, and no child inherits it.
int s_signalled = -1;
/// Set by the handler: the end was asked for, though the event loop may not have seen it yet.
volatile std::sig_atomic_t s_endRequested = 0;

void setDisposition(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kEndingSignals)
        sigaction(number, &action, nullptr);
}

/// Async-signal-safe: write and sigaction only, errno kept for the code it interrupted.
void onEndingSignal(int number)
{
    const int saved = errno;
    s_endRequested = 1;
    const unsigned char byte = static_cast<unsigned char>(number);
    (void)!write(s_signalled, &byte, 1);
    setDisposition(SIG_DFL);
    errno = saved;
}

}  // namespace

bool endRequestedBySignal()
{
    return s_endRequested != 0;
}

bool endEventLoopOnSignals()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    s_signalled = ends[1];
    auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, readEnd = ends[0]] {
        unsigned char number = 0;
        if (read(readEnd, &number, 1) != 1)
            return;
        notifier->setEnabled(false);
        EPI_LOG_DETAIL("Ending on signal", static_cast<int>(number));
        QCoreApplication::exit(128 + number);
    });
    setDisposition(onEndingSignal);
    return true;
}

}  // namespace trelk::qt
