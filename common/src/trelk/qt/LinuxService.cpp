#include "trelk/qt/LinuxService.h"

#include "ApplicationAdaptor.h"
#include "trelk/qt/CustomQApplication.h"
#include "trelk/qt/LogSite.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QUrl>

#include <unistd.h>

namespace trelk {
namespace qt {

const char* const kServiceName = "com.trelk.trelkepi";
const char* const kObjectPath = "/com/trelk/trelkepi";
const char* const kHandOverInterface = "com.trelk.trelkepi.interface";
const char* const kHandOverSignal = "CreateSession";

namespace {
/// How long a second start waits for the owner to have taken its hand-over.
constexpr int kHandOverSettleMs = 3000;
/// The interface of the exported adaptor (DBusInterface); it has no properties.
constexpr const char* kOpenInterface = "org.freedesktop.Application";
}  // namespace

namespace {

/// The second start's part: the first argument goes to the name's owner alone (it carries
/// the session id, so it is never broadcast). No answer is awaited.
void handOver(QDBusConnection& bus, const QStringList& arguments)
{
    if (arguments.size() < 2) {
        EPI_LOG_WARNING("Application was launched without parameters, exiting");
        return;
    }
    EPI_LOG_DETAIL("Service '%1' already running, dispatching message to running instance", kServiceName);
    QDBusMessage signal =
        QDBusMessage::createTargetedSignal(kServiceName, kObjectPath, kHandOverInterface, kHandOverSignal);
    signal << arguments.at(1);
    if (!bus.send(signal)) {
        EPI_LOG_WARNING("Failed to queue '%1' dbus message", kHandOverSignal);
        return;
    }
    // The owner asks the bus who sent the signal; once this start has gone the bus cannot
    // tell, and the URI would be dropped. The owner's main thread handles the signal and
    // this call in the order they came, so its answer means the sender has been checked.
    // The call is the cheapest one answered there: the properties of an interface that has
    // none (a Peer.Ping is answered by the bus library's own thread, before the main thread
    // has looked at the signal).
    QDBusMessage settle = QDBusMessage::createMethodCall(kServiceName, kObjectPath,
                                                         "org.freedesktop.DBus.Properties", "GetAll");
    settle << QString::fromLatin1(kOpenInterface);
    bus.call(settle, QDBus::Block, kHandOverSettleMs);
}

/// Whether the message's sender runs as this process's user.
bool fromOwnUser(const QDBusMessage& message)
{
    const auto uid = QDBusConnection::sessionBus().interface()->serviceUid(message.service());
    if (uid.isValid() && uid.value() == getuid())
        return true;
    EPI_LOG_ERROR("Ignoring a request of another user, sender=%1", message.service());
    return false;
}

}  // namespace

bool setupDBusService(CustomQApplication& app)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        EPI_LOG_ERROR("Cannot connect to session bus");
        reportRefusal(QStringLiteral("cannot connect to the session bus"));
        return false;
    }

    // The object and the subscription come before the name: once the name is ours, a
    // second start may send at once, and nothing it sends may find us unprepared.
    auto* exported = new DBusInterface(&app);
    if (!bus.registerObject(kObjectPath, exported, QDBusConnection::ExportAdaptors)) {
        EPI_LOG_ERROR("Cannot register object, path=%1", kObjectPath);
        delete exported;
        return false;
    }
    // QDBusConnection::connect takes the slot by its signature only.
    auto* receiver = new HandOverReceiver(&app);
    if (!bus.connect(QString(), QString(), kHandOverInterface, kHandOverSignal, receiver,
                     SLOT(CreateSession(QString, QDBusMessage))))
        EPI_LOG_ERROR("Cannot connect to session bus, ineterface=%1, slot=%2", kHandOverInterface, kHandOverSignal);

    const auto reply = bus.interface()->registerService(kServiceName, QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(kObjectPath);
        handOver(bus, QCoreApplication::arguments());
        return false;
    }
    return true;
}

DBusInterface::DBusInterface(CustomQApplication* app) : QObject(app), m_app(app)
{
    new ApplicationAdaptor(this);
}

void DBusInterface::Activate(const QVariantMap& platform_data)
{
    (void)platform_data;
    EPI_LOG_DETAIL("D-Bus Activate() method called");
}

void DBusInterface::Open(const QStringList& uris, const QVariantMap& platform_data)
{
    (void)platform_data;
    EPI_LOG_DETAIL("D-Bus Open() method called");
    if (uris.isEmpty()) {
        EPI_LOG_ERROR("No URIs provided");
        return;
    }
    if (!calledFromDBus() || !fromOwnUser(message()))
        return;
    m_app->requestReceived();
    m_app->sessionManager().CreateAndLaunchSession(QUrl(uris.first(), QUrl::TolerantMode));
}

HandOverReceiver::HandOverReceiver(CustomQApplication* app) : QObject(app), m_app(app) {}

void HandOverReceiver::CreateSession(const QString& url, const QDBusMessage& message)
{
    if (!fromOwnUser(message))
        return;
    m_app->CreateSession(url);
}

}  // namespace qt
}  // namespace trelk
