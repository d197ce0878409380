#pragma once
// One program per desktop session: the first start owns the bus name and exports the
// desktop's application interface; a later start hands its first argument to that owner and
// ends. The interfaces are described in trelkepi/dbus/, and the exported adaptor is generated
// from its description there.

#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace trelk {
namespace qt {

class CustomQApplication;

/// The well-known name, the object path and the interface of the hand-over signal.
extern const char* const kServiceName;        // "com.trelk.trelkepi"
extern const char* const kObjectPath;         // "/com/trelk/trelkepi"
extern const char* const kHandOverInterface;  // kServiceName + ".interface"
extern const char* const kHandOverSignal;     // "CreateSession"

/// Claims the single instance on the session bus, or hands this start's first argument to
/// the instance that holds it. True when this process is the instance and start-up goes on;
/// false when main is to end with 0 (second start, no bus, object not registrable). Without a
/// bus it also says so on standard error.
bool setupDBusService(CustomQApplication& app);

/// What became of the launch URI on this start's command line in handLaunchToBus.
enum class LaunchHandOver {
    RunHere,     ///< Nothing handed over: start-up goes on to setupDBusService.
    HandedOver,  ///< An instance took the launch: main ends with 0.
    Refused,     ///< The launch failed its checks (said on standard error): main ends with 1.
    Lost,        ///< No instance answered in time (said on standard error): main ends with 1.
};

/// Where the session bus can start the program (its service file is installed), hands the
/// launch URI of this start's command line to the instance that owns the name, or to the one
/// the bus starts for it, through "org.freedesktop.Application" Open, once the launch has
/// passed the checks that need no session (SessionManager::CheckLaunch). The browser's opener
/// waits for this process with the URI, and its session identifier, on its own command line:
/// handed over, both end at once, and the session runs in a process started without it.
/// RunHere without a launch URI, without a bus, when the bus has no service to start, and
/// when the bus could not start it (an activation environment without the display, say); the
/// start then runs the launch itself.
LaunchHandOver handLaunchToBus(CustomQApplication& app);

/// The object exported at kObjectPath: it serves the desktop's "org.freedesktop.Application"
/// interface through the adaptor generated from its description, which forwards each call
/// here (and hands this object the call's D-Bus context).
class DBusInterface : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    /// A child of app, with the generated adaptor as its own child.
    explicit DBusInterface(CustomQApplication* app);

public slots:
    /// Logged only: the program has no window to raise.
    void Activate(const QVariantMap& platform_data);
    /// Launches the first URI; the others and platform_data are ignored. Like the hand-over,
    /// taken only from a caller of this process's user (and only over D-Bus). The caller has
    /// its answer before the launch runs, which may wait for the user.
    void Open(const QStringList& uris, const QVariantMap& platform_data);

private:
    CustomQApplication* m_app;
};

/// Takes the hand-over signal only from a sender that runs as this process's user: the
/// session bus may be shared, and the URI starts a session in this user's name.
class HandOverReceiver : public QObject
{
    Q_OBJECT
public:
    explicit HandOverReceiver(CustomQApplication* app);

public slots:
    void CreateSession(const QString& url, const QDBusMessage& message);

private:
    CustomQApplication* m_app;
};

}  // namespace qt
}  // namespace trelk
