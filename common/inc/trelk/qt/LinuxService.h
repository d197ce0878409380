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
/// false when main is to end with 0 (second start, no bus, object not registrable).
bool setupDBusService(CustomQApplication& app);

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
    /// taken only from a caller of this process's user (and only over D-Bus).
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
