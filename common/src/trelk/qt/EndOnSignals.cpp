#include "trelk/qt/EndOnSignals.h"

#include "trelk/qt/EventLoopEnd.h"
#include "trelk/qt/LogSite.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace trelk::qt {

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT};
/// The pipe's end the handler writes to; never blocks, and no child inherits it.
int s_signalled = -1;
/// The first ending signal's number; 0 before it came. Two threads may take two signals at once.
/// Set by the handler: the end was asked for, though the event loop may not have seen it yet.
std::atomic<int> s_first{0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

void setDisposition(int number, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // The handlers do not run inside each other.
    for (const int ending : kEndingSignals)
        sigaddset(&action.sa_mask, ending);
    sigaddset(&action.sa_mask, SIGALRM);
    action.sa_flags = SA_RESTART;
    sigaction(number, &action, nullptr);
}

/// Async-signal-safe: the first signal's default action after all, taken at once.
void forceEnd(int)
{
    const int number = s_first.load();
    if (number == 0)
        return;
    static const char kLine[] = "trelkepi: the ordinary end did not finish in time, ending by the signal\n";
    (void)!write(STDERR_FILENO, kLine, sizeof kLine - 1);
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(number);
}

/// Async-signal-safe: write, alarm and an atomic only, errno kept for the code it interrupted.
void onEndingSignal(int number)
{
    const int saved = errno;
    int none = 0;
    if (s_first.compare_exchange_strong(none, number)) {
        const unsigned char byte = static_cast<unsigned char>(number);
        (void)!write(s_signalled, &byte, 1);
        alarm(kForcedEndSeconds);
    }
    errno = saved;
}

}  // namespace

bool endRequestedBySignal()
{
    return s_first.load() != 0;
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
        endEventLoop(128 + number);
    });
    setDisposition(SIGALRM, forceEnd);
    for (const int number : kEndingSignals)
        setDisposition(number, onEndingSignal);
    return true;
}

void ordinaryEndDone()
{
    if (s_signalled < 0)
        return;
    alarm(0);
    signal(SIGALRM, SIG_DFL);
    for (const int number : kEndingSignals)
        signal(number, SIG_DFL);
}

}  // namespace trelk::qt
