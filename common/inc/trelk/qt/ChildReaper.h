// Collects the exit status of the child processes the program starts and does not wait for
// (every trelkPolicyServer), each by its own pid, from the event loop: the main thread never
// blocks on a child, and children of QProcess are never taken (no waitpid(-1)).
#pragma once

#include <sys/types.h>

#include <QHash>
#include <QObject>

class QSocketNotifier;
class QTimer;

namespace trelk::qt {

class ChildReaper : public QObject
{
    Q_OBJECT
public:
    /// The process-wide reaper, made on first use in the thread of the application object.
    static ChildReaper& instance();

    /// Reaps pid once it has ended: at once when it already has, otherwise when the event loop
    /// sees it end.
    void adopt(pid_t pid);

    /// Children adopted and not reaped yet.
    int pending() const { return m_children.size(); }

private:
    explicit ChildReaper(QObject* parent = nullptr);
    bool tryReap(pid_t pid);
    void forget(pid_t pid);
    void pollAll();

    struct Child {
        int pidFd = -1;
        QSocketNotifier* notifier = nullptr;  // null without pidfd support: polled instead
    };
    QHash<pid_t, Child> m_children;
    QTimer* m_pollTimer;
};

}  // namespace trelk::qt
