#include "trelk/qt/EndOnSignals.h"

#include "trelk/qt/EventLoopEnd.h"
#include "trelk/qt/LogSite.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace trelk::qt {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT};
/// How long the reading thread waits before it polls again after a failed poll.
constexpr std::chrono::milliseconds kPollRetryPause{10};

/// The mask the thread that held the signals had before, what children get; set, like
/// s_blocked, before any other thread starts.
sigset_t s_startMask;
bool s_blocked = false;
/// Whether the reading thread runs: set once it started, cleared as it is told to end.
std::atomic<bool> s_reading{false};
/// The signals' descriptor, which only the reading thread reads.
int s_signals = -1;
/// Written once the ordinary end is done: the reading thread returns.
int s_done = -1;
pthread_t s_reader;
/// The pipe's end the reading thread writes to once the event loop is to end; -1 before.
std::atomic<int> s_signalled{-1};
/// The first ending signal's number once the event loop ends on them; 0 before it came. Set
/// by the reading thread before it reads the signal, so that from the signal's coming on either
/// this or the pending signal shows it.
std::atomic<int> s_first{0};

sigset_t endingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int number : kEndingSignals)
        sigaddset(&set, number);
    return set;
}

/// The lowest-numbered ending signal in pending, which the kernel hands out first; 0 when none is.
int lowestEndingSignal(const sigset_t& pending)
{
    int lowest = 0;
    for (const int number : kEndingSignals)
        if (sigismember(&pending, number) == 1 && (lowest == 0 || number < lowest))
            lowest = number;
    return lowest;
}

/// The lowest-numbered ending signal pending for the calling thread or the process: the one
/// that the calling thread's read of the signals' descriptor takes next. 0 when none is.
int pendingEndingSignal()
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return 0;
    return lowestEndingSignal(pending);
}

/// The lowest-numbered ending signal pending for the process as a whole ("ShdPnd" in
/// /proc/self/status), 0 when none is. A signal sent to one thread alone (tgkill) is left out:
/// the reading thread never takes one pending in another thread, which would otherwise count
/// as an end asked for that never comes. Without that file, the calling thread's view.
int pendingEndingSignalOfProcess()
{
    char status[8192];
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    ssize_t size = -1;
    if (fd >= 0) {
        do
            size = read(fd, status, sizeof status - 1);
        while (size < 0 && errno == EINTR);
        close(fd);
    }
    if (size <= 0)
        return pendingEndingSignal();
    status[size] = '\0';
    const char* shared = std::strstr(status, "\nShdPnd:");
    if (!shared)
        return pendingEndingSignal();
    const unsigned long long bits = std::strtoull(shared + std::strlen("\nShdPnd:"), nullptr, 16);
    sigset_t pending;
    sigemptyset(&pending);
    for (const int number : kEndingSignals)
        if (bits & (1ULL << (number - 1)))
            sigaddset(&pending, number);
    return lowestEndingSignal(pending);
}

/// Lets number through to this thread alone, where its disposition acts on it: the default one
/// ends the process here.
void actHere(int number)
{
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, number);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(number);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

/// The first signal's default action after all.
[[noreturn]] void forceEnd(int number)
{
    static const char kLine[] = "trelkepi: the ordinary end did not finish in time, ending by the signal\n";
    (void)!write(STDERR_FILENO, kLine, sizeof kLine - 1);
    signal(number, SIG_DFL);
    actHere(number);
    // Only a disposition changed meanwhile gets here; the end is forced all the same.
    _exit(128 + number);
}

/// Takes one ending signal. Once the event loop ends on them the first is recorded before it is
/// read, and its bound starts (forceAt); until then each acts as it would have unblocked.
void takeSignal(std::optional<Clock::time_point>& forceAt)
{
    const int signalled = s_signalled.load();
    if (signalled >= 0) {
        int none = 0;
        const int number = pendingEndingSignal();
        if (number != 0 && s_first.compare_exchange_strong(none, number)) {
            const unsigned char byte = static_cast<unsigned char>(number);
            (void)!write(signalled, &byte, 1);
            forceAt = Clock::now() + std::chrono::seconds(kForcedEndSeconds);
        }
    }
    signalfd_siginfo taken;
    if (read(s_signals, &taken, sizeof taken) != static_cast<ssize_t>(sizeof taken))
        return;
    if (signalled < 0)
        actHere(static_cast<int>(taken.ssi_signo));
}

void* readSignals(void*)
{
    std::optional<Clock::time_point> forceAt;
    for (;;) {
        int waitMs = -1;
        if (forceAt) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*forceAt - Clock::now()).count();
            if (left <= 0)
                forceEnd(s_first.load());
            waitMs = static_cast<int>(left);
        }
        pollfd ready[] = {{s_signals, POLLIN, 0}, {s_done, POLLIN, 0}};
        if (poll(ready, 2, waitMs) < 0) {
            // Interrupted by another signal's handler: at once. Short of memory for a moment:
            // after a pause, rather than spinning on a core meanwhile.
            if (errno != EINTR)
                std::this_thread::sleep_for(kPollRetryPause);
            continue;
        }
        if (ready[1].revents != 0)
            return nullptr;
        if (ready[0].revents & POLLIN)
            takeSignal(forceAt);
    }
}

/// In a child that fork() made, before it runs anything: the signals every child of the
/// program gets (giveChildTheStartSignals). The libraries below the program start their
/// children so (the bus library the command of a unixexec: address, say), from whichever thread
/// they run in. Only calls that are safe in a forked child of a threaded process.
void giveForkedChildTheStartSignals()
{
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &defaults, nullptr);
    if (s_blocked)
        pthread_sigmask(SIG_SETMASK, &s_startMask, nullptr);
}

}  // namespace

bool holdEndingSignals()
{
    const sigset_t ending = endingSignals();
    // Before any other thread can fork. Short of memory for it, such a child keeps the mask.
    pthread_atfork(nullptr, nullptr, giveForkedChildTheStartSignals);
    if (pthread_sigmask(SIG_BLOCK, &ending, &s_startMask) != 0)
        return false;
    s_signals = signalfd(-1, &ending, SFD_NONBLOCK | SFD_CLOEXEC);
    s_done = eventfd(0, EFD_CLOEXEC);
    if (s_signals >= 0 && s_done >= 0 && pthread_create(&s_reader, nullptr, readSignals, nullptr) == 0) {
        s_blocked = true;
        s_reading = true;
        return true;
    }
    for (int* fd : {&s_signals, &s_done}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    pthread_sigmask(SIG_SETMASK, &s_startMask, nullptr);
    return false;
}

bool endRequestedBySignal()
{
    return s_first.load() != 0 || (s_signalled.load() >= 0 && pendingEndingSignalOfProcess() != 0);
}

bool endEventLoopOnSignals()
{
    if (!s_reading)
        return false;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, readEnd = ends[0]] {
        unsigned char number = 0;
        if (read(readEnd, &number, 1) != 1)
            return;
        notifier->setEnabled(false);
        EPI_LOG_DETAIL("Ending on signal", static_cast<int>(number));
        endEventLoop(128 + number);
    });
    s_signalled = ends[1];
    return true;
}

void ordinaryEndDone()
{
    if (!s_reading.exchange(false))
        return;
    const uint64_t one = 1;
    if (write(s_done, &one, sizeof one) == static_cast<ssize_t>(sizeof one))
        pthread_join(s_reader, nullptr);
}

void giveChildTheStartSignals(posix_spawnattr_t& attributes)
{
    short flags = 0;
    posix_spawnattr_getflags(&attributes, &flags);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    flags |= POSIX_SPAWN_SETSIGDEF;
    if (s_blocked) {
        posix_spawnattr_setsigmask(&attributes, &s_startMask);
        flags |= POSIX_SPAWN_SETSIGMASK;
    }
    posix_spawnattr_setflags(&attributes, flags);
}

}  // namespace trelk::qt
