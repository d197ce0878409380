/*
 * Collects exited child processes so they do not linger as zombies. adopt registers a pid; where
 * pidfd_open works, a QSocketNotifier on the descriptor fires when the child exits, and the child
 * is then reaped and forgotten. Otherwise one shared timer checks each such child every 200 ms
 * with a non-blocking waitpid and stops once none of them remains. forget releases a child's
 * notifier and descriptor and removes its entry.
 */
#include "trelk/qt/ChildReaper.h"

#include <cerrno>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

namespace trelk::qt {

namespace {
// Polling period where the kernel offers no process descriptor (before Linux 5.3).
constexpr int kPollMs = 200;

int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    // Returns -1 where the kernel lacks the call, which makes adopt fall back to polling.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}
}  // namespace

ChildReaper& ChildReaper::instance()
{
    // Parented to the application object, so that it goes with it (before the event loop's
    // own objects); never deleted otherwise.
    static ChildReaper* reaper = new ChildReaper(QCoreApplication::instance());
    return *reaper;
}

ChildReaper::ChildReaper(QObject* parent) : QObject(parent), m_pollTimer(new QTimer(this))
{
    m_pollTimer->setInterval(kPollMs);
    connect(m_pollTimer, &QTimer::timeout, this, &ChildReaper::pollAll);
}

void ChildReaper::adopt(pid_t pid)
{
    // Pids of zero or below are refused because waitpid would read them as process groups; a
    // duplicate adopt is ignored, and a child that has already exited is reaped here without being
    // registered.
    if (pid <= 0 || m_children.contains(pid) || tryReap(pid))
        return;
    Child child;
    child.pidFd = openPidFd(pid);
    if (child.pidFd >= 0) {
        // A process descriptor becomes readable when the process exits.
        child.notifier = new QSocketNotifier(child.pidFd, QSocketNotifier::Read, this);
        connect(child.notifier, &QSocketNotifier::activated, this, [this, pid] {
            if (tryReap(pid))
                forget(pid);
        });
    } else if (!m_pollTimer->isActive()) {
        m_pollTimer->start();
    }
    m_children.insert(pid, child);
}

bool ChildReaper::tryReap(pid_t pid)
{
    int status = 0;
    pid_t done;
    do {
        // Retried when a signal interrupts the call, so an interruption is not taken as a result.
        done = waitpid(pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    // ECHILD: not ours (any more); nothing is left to collect.
    return done == pid || (done < 0 && errno == ECHILD);
}

void ChildReaper::forget(pid_t pid)
{
    const auto it = m_children.find(pid);
    if (it == m_children.end())
        return;
    if (it->notifier) {
        it->notifier->setEnabled(false);
        // deleteLater, because forget can run inside this notifier's own activated signal, where
        // deleting the sender at once would destroy it mid-emission.
        it->notifier->deleteLater();
    }
    if (it->pidFd >= 0)
        close(it->pidFd);
    m_children.erase(it);
}

void ChildReaper::pollAll()
{
    // The keys are copied first because forget erases entries during the loop.
    const QList<pid_t> pids = m_children.keys();
    bool polled = false;
    for (pid_t pid : pids) {
        if (m_children.value(pid).notifier)
            continue;
        if (tryReap(pid))
            forget(pid);
        else
            polled = true;
    }
    // The timer stops when no child without a notifier is left; adopt starts it again when it is
    // needed.
    if (!polled)
        m_pollTimer->stop();
}

}  // namespace trelk::qt
