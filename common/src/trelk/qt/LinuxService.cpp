#include "trelk/qt/LinuxService.h"

#include "ApplicationAdaptor.h"
#include "trelk/qt/CustomQApplication.h"
#include "trelk/qt/LogSite.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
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
/// How long a launch handed to the bus waits for Open's answer. The bus may have to start the
/// program first, which it gives as long (the session bus's default service_start_timeout): a
/// start that slow, on a loaded machine, is no reason to lose the launch.
constexpr int kOpenAnswerMs = 120000;
/// The interface of the exported adaptor (DBusInterface); it has no properties.
constexpr const char* kOpenInterface = "org.freedesktop.Application";
/// The bus's answer when the callee left without answering, or the wait ran out.
constexpr const char* kNoReplyError = "org.freedesktop.DBus.Error.NoReply";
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

/// Whether the bus has a service file for the program, so that a call to the name starts it.
bool startable(QDBusConnection& bus)
{
    const QDBusReply<QStringList> names = bus.interface()->activatableServiceNames();
    return names.isValid() && names.value().contains(QLatin1String(kServiceName));
}

/// The unique name that owns the service name now; empty when none does.
QString currentOwner(QDBusConnection& bus)
{
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(kServiceName);
    return owner.isValid() ? owner.value() : QString();
}

/// Open with the one URI, to the owner or, through the bus, to an instance it starts.
QDBusMessage callOpen(QDBusConnection& bus, const QString& uri)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kServiceName, kObjectPath, kOpenInterface, "Open");
    call << QStringList{uri} << QVariantMap();
    return bus.call(call, QDBus::Block, kOpenAnswerMs);
}

/// Whether the process that a call found at the name has gone since: `before` owned the name
/// when the call was sent (empty: the bus was to start one), `after` owns it now.
bool ownerLeft(const QString& before, const QString& after)
{
    return after.isEmpty() || (!before.isEmpty() && after != before);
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
    // Once the event loop has ended nothing here runs a launch, yet the name would stay ours
    // until the process has gone, and a launch handed to it meanwhile would be lost. Given up
    // at once, the next launch starts a new instance; one already on its way here is refused
    // with no object, and its start then finds the name free and runs the launch itself.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, exported, [] {
        QDBusConnection session = QDBusConnection::sessionBus();
        session.unregisterObject(kObjectPath);
        session.interface()->unregisterService(kServiceName);
    });
    return true;
}

LaunchHandOver handLaunchToBus(CustomQApplication& app)
{
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2)
        return LaunchHandOver::RunHere;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !startable(bus))
        return LaunchHandOver::RunHere;
    const QString& uri = arguments.at(1);
    if (!app.sessionManager().CheckLaunch(QUrl(uri, QUrl::TolerantMode))) {
        reportRefusal(app.sessionManager().LastRefusal());
        return LaunchHandOver::Refused;
    }

    EPI_LOG_DETAIL("Handing the launch to service '%1' over the session bus", kServiceName);
    // Once more when the process the call reached ended without an answer: an instance that
    // was quitting after its last session as the call came, or one that died starting. It
    // answers before it launches, so a launch without an answer has not run; the second call
    // starts a new instance.
    for (int attempt = 1;; ++attempt) {
        const QString owner = currentOwner(bus);
        const QDBusMessage answer = callOpen(bus, uri);
        if (answer.type() == QDBusMessage::ReplyMessage)
            return LaunchHandOver::HandedOver;
        if (answer.errorName() != QLatin1String(kNoReplyError)) {
            // The bus could not start the program: it has no display in the environment the
            // bus starts services with, say, and ended before it took the name. Nothing has
            // the launch, so this start runs it.
            EPI_LOG_WARNING("The session bus could not start service '%1' (%2: %3), launching here", kServiceName,
                            answer.errorName(), answer.errorMessage());
            return LaunchHandOver::RunHere;
        }
        if (attempt == 2 || !ownerLeft(owner, currentOwner(bus)))
            break;
        EPI_LOG_WARNING("Service '%1' ended without answering the launch, calling it once more", kServiceName);
    }
    EPI_LOG_ERROR("Service '%1' did not answer the launch", kServiceName);
    reportRefusal(QStringLiteral("the running instance did not answer the launch"));
    return LaunchHandOver::Lost;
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
    // A launching start waits for this answer, and the browser's opener for that start, both
    // with the URI on their command lines: they hear before the launch, which may ask the
    // user a question in a nested event loop.
    if (message().isReplyRequired()) {
        setDelayedReply(true);
        connection().send(message().createReply());
    }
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
