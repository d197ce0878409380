/*
 * Turns SIGTERM and SIGINT into a descriptor: open blocks them, then opens a nonblocking signalfd
 * for them; stopped drains it and remembers that a stop came.
 */
#include "StopSignals.h"

#include <errno.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <pthread.h>

StopSignals::~StopSignals()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool StopSignals::open()
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    // pthread_sigmask returns its error rather than setting errno, so it is copied there for the
    // caller.
    const int blocked = pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    if (blocked != 0) {
        errno = blocked;
        return false;
    }
    m_fd = signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
    return m_fd >= 0;
}

bool StopSignals::stopped()
{
    signalfd_siginfo caught{};
    // Reads every pending signal so the descriptor stops being readable; the nonblocking read
    // fails once none is left.
    while (m_fd >= 0 && read(m_fd, &caught, sizeof caught) == static_cast<ssize_t>(sizeof caught))
        m_stopped = true;
    return m_stopped;
}
