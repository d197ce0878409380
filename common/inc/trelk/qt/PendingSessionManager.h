#pragma once
// The launch entry the application object hands every URI to, until the session classes
// arrive: it refuses each launch the way the session manager refuses one it cannot start
// (logged, then the quit check), so the program's routes and exit codes are already real.

#include <QObject>
#include <QUrl>

namespace trelk {
namespace qt {

class PendingSessionManager : public QObject
{
    Q_OBJECT
public:
    explicit PendingSessionManager(QObject* parent = nullptr);

    /// False: no session can be started yet. Runs CheckSessions after the refusal.
    bool CreateAndLaunchSession(const QUrl& url);
    /// Always 0.
    int SessionCount() const;
    /// Tells the application's event loop to exit with 0 when no session lives.
    void CheckSessions();
};

}  // namespace qt
}  // namespace trelk
