#include "trelk/qt/LinuxService.h"

#include "ApplicationAdaptor.h"
#include "HandOverAdaptor.h"
#include "trelk/qt/CustomQApplication.h"
#include "trelk/qt/DetachedLaunch.h"
#include "trelk/qt/Helpers.h"
#include "trelk/qt/LogSite.h"
#include "trelk/qt/SessionBusContact.h"
#include "trelk/qt/SessionBusLook.h"
#include "trelk/qt/SessionManager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>

#include <cstdlib>
#include <memory>
#include <optional>
#include <unistd.h>

namespace trelk {
namespace qt {

const char* const kServiceName = "com.trelk.trelkepi";
const char* const kObjectPath = "/com/trelk/trelkepi";
const char* const kHandOverInterface = "com.trelk.trelkepi.interface";
const char* const kHandOverSignal = "CreateSession";

namespace {
/// How long a launch handed to the bus waits for the program to be started and for Open's
/// answer, each, and a hand-over for the owner to have taken it. The bus may have to start
/// the program first, which it gives as long (the session bus's default
/// service_start_timeout): a start that slow, or an instance that busy, on a loaded machine,
/// is no reason to lose the launch. A copy of the program started here is given as long.
constexpr int kOpenAnswerMs = 120000;
/// How much earlier than asked a wait of kOpenAnswerMs may end: Qt runs timers that long on
/// whole seconds, and the bus library's wait of a blocking call is such a timer.
constexpr int kWaitSlackMs = 2000;
/// How long the bus is given to name a connection's user where a refusal can be heard: the
/// start's check of the owner, and the instance's check of Open's caller, who is answered with
/// an error well before the start gives up on that answer (the bus library's default wait).
constexpr int kCallerUserWaitMs = 25000;
/// The same for the hand-over signal, which has no answer to carry a refusal: the start waits
/// kOpenAnswerMs for its follow-up call, and the instance outwaits it, so that behind a
/// stalled bus the start ends with its failure before the instance could answer that call as
/// if it had taken the launch. The margin covers a start slow to send the call or to notice
/// that its wait has run out on a loaded machine. The instance asks in its main thread: behind
/// a stalled bus its windows freeze for as long as it waits, up to 150 s on this path
/// (kCallerUserWaitMs for Open's caller).
constexpr int kSenderUserWaitMs = kOpenAnswerMs + 30000;
/// The interface of the exported adaptor (DBusInterface); it has no properties.
constexpr const char* kOpenInterface = "org.freedesktop.Application";
/// The bus's answer when the callee left without answering, or the wait ran out.
constexpr const char* kNoReplyError = "org.freedesktop.DBus.Error.NoReply";
/// Open's answer to a caller whose user the bus did not name.
constexpr const char* kCallerUnknownError = "org.freedesktop.DBus.Error.AccessDenied";
/// The bus's methods that a start calls, as its line names one that went unanswered.
constexpr const char* kListActivatableNames = "ListActivatableNames";
constexpr const char* kGetNameOwner = "GetNameOwner";
constexpr const char* kRequestName = "RequestName";

/// Whether error says that the bus gave no answer: none within the call's wait, or none before
/// the connection ended.
bool unanswered(const QDBusError& error)
{
    return error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout;
}

/// Whose process a connection of the bus is.
enum class BusUser {
    Ours,     ///< this process's user
    Another,  ///< another user's: the bus may admit other users
    Unknown,  ///< the bus did not say within the wait (stalled), or the name has gone
};

/// Asks the bus whose connection name is, waiting waitMs for the answer; error takes the
/// bus's error when it does not say.
BusUser userOf(QDBusConnection& bus, const QString& name, int waitMs, QDBusError* error = nullptr)
{
    QDBusMessage question = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                           "org.freedesktop.DBus", "GetConnectionUnixUser");
    question << name;
    const QDBusReply<uint> uid = bus.call(question, QDBus::Block, waitMs);
    if (!uid.isValid()) {
        if (error)
            *error = uid.error();
        return BusUser::Unknown;
    }
    return uid.value() == getuid() ? BusUser::Ours : BusUser::Another;
}

/// Says in the log and on standard error that the start has no session bus, followed by why
/// where that is known: the one line of every start without one.
void reportNoSessionBus(const QString& why)
{
    const QString line = QStringLiteral("cannot connect to the session bus");
    if (why.isEmpty()) {
        EPI_LOG_ERROR("Cannot connect to session bus");
        reportRefusal(line);
    } else {
        EPI_LOG_ERROR("Cannot connect to session bus, %1", why);
        reportRefusal(QStringLiteral("%1 (%2)").arg(line, why));
    }
}

/// Says that the start gives up on a bus that took its connection and then did not answer its
/// call member within the bus library's wait (a bus that stopped, or one that answers Hello and
/// nothing after): as a start without a bus does, at the first such call.
void reportUnanswered(const char* member)
{
    reportNoSessionBus(QStringLiteral("the session bus did not answer %1 within %2 s")
                           .arg(QLatin1String(member))
                           .arg(kBusAnswerMs / 1000));
}

/// Why the bus library did not connect bus, as it said ("Failed to connect to socket ...").
QString connectionFailure(const QDBusConnection& bus)
{
    const QDBusError error = bus.lastError();
    // Its text for a call without an answer lists every reason that a call may have; Hello, the
    // first call of a connection, is the one without an answer here: the bus refused every way
    // of authenticating, closed the connection or said nothing, or the command of a unixexec:
    // address did. The first contact saw which, where it did not have Hello answered.
    if (error.name() == QLatin1String(kNoReplyError)) {
        const std::string& shortOfHello = busShortOfHello();
        return shortOfHello.empty() ? QStringLiteral("the bus did not answer Hello")
                                    : QString::fromStdString(shortOfHello);
    }
    return error.message().isEmpty() ? error.name() : error.message();
}

/// Says in the log that the bus library connects to the session bus now, before it does: its
/// connection waits without a bound for a bus that stopped after the start's first contact, or
/// that refused its first way of authenticating and stalls in the next (the README's limits),
/// and this line is then the start's last.
void logLibraryConnection()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    EPI_LOG_DETAIL("The bus library connects to the session bus at %1, waiting for as long as it takes to answer",
                   address != nullptr ? address : "");
}

/// The connection a start hands its launch over on, of its own, apart from the default one:
/// Qt closes a connection only once every handle to it has gone, and the default connection
/// stays until the process ends, while one of the start's own is closed as soon as leave()
/// has dropped it (by Qt's thread, within milliseconds). The bus then drops the start's unique
/// name when it reads on, after everything the start sent, so that a launch sent from it can
/// no longer be checked and is dropped wherever it arrives later.
class StartConnection
{
public:
    StartConnection()
    {
        logLibraryConnection();
        m_bus.emplace(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kName));
    }
    ~StartConnection() { leave(); }
    StartConnection(const StartConnection&) = delete;
    StartConnection& operator=(const StartConnection&) = delete;

    /// Whether the connection was made; says why not on standard error.
    bool connected()
    {
        if (m_bus && m_bus->isConnected())
            return true;
        reportNoSessionBus(m_bus ? connectionFailure(*m_bus) : QString());
        return false;
    }

    /// Valid until leave(); nothing may keep a copy of it past that.
    QDBusConnection& bus() { return *m_bus; }

    /// Leaves the session bus: the handle goes first, so that the disconnection closes it.
    void leave()
    {
        if (!m_bus)
            return;
        m_bus.reset();
        QDBusConnection::disconnectFromBus(QString::fromLatin1(kName));
    }

private:
    static constexpr const char* kName = "trelkepi-start";
    std::optional<QDBusConnection> m_bus;
};

/// Says on standard error that whatever has the launch did not answer within kOpenAnswerMs.
void reportLateAnswer()
{
    reportRefusal(QStringLiteral("the running instance did not answer within %1 s").arg(kOpenAnswerMs / 1000));
}

/// Says on standard error that whatever had the launch ended without answering it.
void reportNoAnswer()
{
    reportRefusal(QStringLiteral("the running instance did not answer the launch"));
}

/// Calls the name's owner with a launch, or about one, and waits kOpenAnswerMs for the answer.
/// When the wait runs out the owner may still come to the launch, and this start cannot know:
/// it leaves the bus before it says so, and returns nothing. Otherwise the answer, a reply or
/// an error, with the start still on the bus.
std::optional<QDBusMessage> callOwner(StartConnection& start, const QDBusMessage& call)
{
    QElapsedTimer waited;
    waited.start();
    QDBusMessage answer = start.bus().call(call, QDBus::Block, kOpenAnswerMs);
    if (answer.type() != QDBusMessage::ErrorMessage || answer.errorName() != QLatin1String(kNoReplyError) ||
        waited.elapsed() < kOpenAnswerMs - kWaitSlackMs)
        return answer;
    start.leave();
    EPI_LOG_ERROR("Service '%1' did not answer within %2 s", kServiceName, kOpenAnswerMs / 1000);
    reportLateAnswer();
    return std::nullopt;
}

/// The unique name that owns the service name now; empty when none does, nothing when the bus
/// did not answer (kGetNameOwner).
std::optional<QString> currentOwner(QDBusConnection& bus)
{
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(kServiceName);
    if (owner.isValid())
        return owner.value();
    if (unanswered(owner.error()))
        return std::nullopt;
    return QString();
}

/// The launch goes to owner only when it is this user's: the bus may admit other users, and
/// the URI holds the session identifier. Says why on standard error when it is not, or when
/// the bus did not tell whose it is (stalled, or the owner gone meanwhile).
bool ownerIsOurs(QDBusConnection& bus, const QString& owner)
{
    QDBusError error;
    switch (userOf(bus, owner, kCallerUserWaitMs, &error)) {
    case BusUser::Ours:
        return true;
    case BusUser::Another:
        EPI_LOG_ERROR("Service '%1' is owned by another user (%2), the launch is not handed to it", kServiceName,
                      owner);
        reportRefusal(QStringLiteral("the session bus name %1 is held by another user").arg(kServiceName));
        return false;
    case BusUser::Unknown:
        break;
    }
    EPI_LOG_ERROR("Service '%1': cannot tell the user of its owner (%2), the launch is not handed to it (%3: %4)",
                  kServiceName, owner, error.name(), error.message());
    const QString why = unanswered(error) ? QStringLiteral("the session bus did not answer") : error.name();
    reportRefusal(QStringLiteral("cannot tell the user of the running instance (%1)").arg(why));
    return false;
}

/// Whether the launch passes the checks that need no session, as the instance would make them
/// (SessionManager::CheckLaunch); says why on standard error when it does not. A start checks
/// before it sends anything: the instance has no way to tell it that it refused the launch.
bool launchPasses(CustomQApplication& app, const QString& uri)
{
    if (app.sessionManager().CheckLaunch(QUrl(uri, QUrl::TolerantMode)))
        return true;
    reportRefusal(app.sessionManager().LastRefusal());
    return false;
}

/// Says why the instance's error answer means that it did not run the launch, in the log and
/// on standard error: the instance's own refusal as it gave it (LaunchAnswers.h), any other
/// error (what it did) by the error's name.
void reportNotTaken(const QDBusMessage& answer, const QString& what)
{
    if (answer.errorName() == QLatin1String(kLaunchRefusedError)) {
        EPI_LOG_ERROR("Service '%1' refused the launch: %2", kServiceName, answer.errorMessage());
        reportRefusal(answer.errorMessage());
        return;
    }
    EPI_LOG_ERROR("Service '%1' %2 (%3: %4)", kServiceName, what, answer.errorName(), answer.errorMessage());
    reportRefusal(QStringLiteral("the running instance %1 (%2)").arg(what, answer.errorName()));
}

/// The second start's part: uri goes to the name's owner alone (it carries the session id, so
/// it is never broadcast), once it has passed the launch's checks, and only when the owner is
/// this user's, on the start's own connection: HandedOver once the owner has taken it, Refused
/// when nothing was sent, Lost when the owner refused it or did not answer (both said on
/// standard error).
LaunchHandOver handOver(CustomQApplication& app, StartConnection& start, const QString& owner, const QString& uri)
{
    if (!launchPasses(app, uri))
        return LaunchHandOver::Refused;
    if (owner.isEmpty()) {
        // Taken, then free again twice over, or never ours to take (the bus's policy).
        EPI_LOG_ERROR("Service '%1' could not be owned, and has no owner to hand the launch to", kServiceName);
        reportRefusal(QStringLiteral("the session bus name %1 has no owner to hand the launch to").arg(kServiceName));
        return LaunchHandOver::Refused;
    }
    if (!start.connected() || !ownerIsOurs(start.bus(), owner))
        return LaunchHandOver::Refused;
    EPI_LOG_DETAIL("Service '%1' already running, dispatching message to running instance", kServiceName);
    // To the process whose user was checked: the well-known name may have passed on since.
    QDBusMessage signal = QDBusMessage::createTargetedSignal(owner, kObjectPath, kHandOverInterface, kHandOverSignal);
    signal << uri;
    if (!start.bus().send(signal)) {
        EPI_LOG_WARNING("Failed to queue '%1' dbus message", kHandOverSignal);
        reportRefusal(QStringLiteral("the launch could not be sent to the running instance"));
        return LaunchHandOver::Lost;
    }
    // The owner asks the bus who sent the signal; once this start has gone the bus cannot
    // tell, and the URI is dropped. So this start ends only once the owner's main thread,
    // which handles the signal and this call in the order they came, has answered the call:
    // the sender has been checked and the launch taken, or refused, which the answer says
    // (LaunchAnswers.h). A busy owner (a long step of a session, a stop) is waited for as long
    // as Open's caller waits; an owner that ended, or never answers, has not taken it, and
    // this start leaves the bus before it says so: an owner that comes to the signal later
    // can no longer check the sender, and drops it.
    const QDBusMessage taken = QDBusMessage::createMethodCall(owner, kObjectPath, kHandOverInterface, "LaunchTaken");
    const std::optional<QDBusMessage> answer = callOwner(start, taken);
    if (!answer)
        return LaunchHandOver::Lost;
    if (answer->type() == QDBusMessage::ReplyMessage)
        return LaunchHandOver::HandedOver;
    start.leave();
    reportNotTaken(*answer, QStringLiteral("did not take the launch"));
    return LaunchHandOver::Lost;
}

/// What a launch handed to a detached copy of the program makes of this start, said on standard
/// error as the instance's answers are: the copy runs the launch as the instance would, and
/// the start that waits for it is the launcher's.
LaunchHandOver handOverOutcome(const DetachedCopyAnswer& answer)
{
    switch (answer.outcome) {
    case DetachedCopyAnswer::Outcome::NotOwned:
        return LaunchHandOver::RunHere;
    case DetachedCopyAnswer::Outcome::Taken:
        return LaunchHandOver::HandedOver;
    case DetachedCopyAnswer::Outcome::Refused:
        reportRefusal(answer.refusal);
        return LaunchHandOver::Lost;
    case DetachedCopyAnswer::Outcome::Unanswered:
        reportNoAnswer();
        return LaunchHandOver::Lost;
    case DetachedCopyAnswer::Outcome::Late:
        reportLateAnswer();
        return LaunchHandOver::Lost;
    }
    return LaunchHandOver::Lost;
}

/// Whether the bus has a service file for the program, so that a call to the name starts it;
/// nothing when the bus did not answer (kListActivatableNames).
std::optional<bool> startable(QDBusConnection& bus)
{
    const QDBusReply<QStringList> names = bus.interface()->activatableServiceNames();
    if (!names.isValid() && unanswered(names.error()))
        return std::nullopt;
    return names.isValid() && names.value().contains(QLatin1String(kServiceName));
}

/// Has the bus start the program from its service file, and waits until it owns the name.
QDBusMessage startService(QDBusConnection& bus)
{
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "StartServiceByName");
    call << QString::fromLatin1(kServiceName) << 0u;
    return bus.call(call, QDBus::Block, kOpenAnswerMs);
}

/// Whether an error of the bus's start says that the program cannot be started here: no
/// service file after all, or the program it started ended before it took the name (an
/// activation environment without the display, say).
bool cannotStartHere(const QString& error)
{
    return error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           error.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn."));
}

/// Open with the one URI, to the unique name that owns the service name (callOwner).
std::optional<QDBusMessage> callOpen(StartConnection& start, const QString& owner, const QString& uri)
{
    QDBusMessage call = QDBusMessage::createMethodCall(owner, kObjectPath, kOpenInterface, "Open");
    call << QStringList{uri} << QVariantMap();
    return callOwner(start, call);
}

/// How many times a start calls Open: once more after an instance that was ending.
constexpr int kOpenCalls = 2;

/// What Open's answer (callOpen) means for the start.
enum class OpenAnswer {
    Taken,       ///< The instance took the launch.
    Refused,     ///< The instance refused it for itself, or is there and said no: final.
    Ending,      ///< The instance refused it as its end was asked for, and gave up the name first.
    Gone,        ///< The instance's process went without answering (ended, or died starting).
    Unanswered,  ///< No answer from an instance still there.
    BusSilent,   ///< No answer, and the bus did not say whether the instance is still there.
};

/// Reads Open's answer from owner, the unique name that was called.
OpenAnswer readOpenAnswer(QDBusConnection& bus, const QDBusMessage& answer, const QString& owner)
{
    if (answer.type() == QDBusMessage::ReplyMessage)
        return OpenAnswer::Taken;
    // The instance's refusal is final whoever owns the name by now: it asked the user, traded
    // with the gateway or checked the launch, and a new instance would do it all again. An
    // instance that is ending gives up the name before it refuses (LaunchAnswers.h), and ends
    // within milliseconds of any other refusal too when that launch was all it had.
    if (answer.errorName() == QLatin1String(kLaunchRefusedError))
        return answer.errorMessage() == QLatin1String(kEndingRefusal) ? OpenAnswer::Ending : OpenAnswer::Refused;
    const std::optional<QString> now = currentOwner(bus);
    if (!now)
        return OpenAnswer::BusSilent;
    if (*now != owner)
        return OpenAnswer::Gone;
    return answer.errorName() == QLatin1String(kNoReplyError) ? OpenAnswer::Unanswered : OpenAnswer::Refused;
}

/// Whether name is on the bus still, the bus given waitMs to say; false too when it does not
/// say, and error then takes the bus's error.
bool stillOnBus(QDBusConnection& bus, const QString& name, int waitMs, QDBusError* error = nullptr)
{
    QDBusMessage question = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                           "org.freedesktop.DBus", "NameHasOwner");
    question << name;
    const QDBusReply<bool> has = bus.call(question, QDBus::Block, waitMs);
    if (!has.isValid() && error)
        *error = has.error();
    return has.isValid() && has.value();
}

/// Whose the message's sender is, the bus given waitMs to say; a request that is not of this
/// process's user is logged, telling another user's from one whose user the bus did not name.
BusUser senderUser(const QDBusMessage& message, int waitMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusError error;
    BusUser user = userOf(bus, message.service(), waitMs, &error);
    // A bus that comes back from a stall may answer from what it knew before it read on: a
    // sender that gave up on its launch meanwhile and left is named all the same. Asked once
    // more after that answer, the bus has mostly read the leaving by then, but not always: it
    // may take a sender's closed connections one turn of its loop at a time (the README's
    // limits).
    if (user == BusUser::Ours && !stillOnBus(bus, message.service(), waitMs, &error))
        user = BusUser::Unknown;
    if (user == BusUser::Another)
        EPI_LOG_ERROR("Ignoring a request of another user, sender=%1", message.service());
    else if (user == BusUser::Unknown && error.isValid())
        EPI_LOG_ERROR("Ignoring a request: cannot tell the sender's user, sender=%1 (%2: %3)", message.service(),
                      error.name(), error.message());
    else if (user == BusUser::Unknown)
        EPI_LOG_ERROR("Ignoring a request: cannot tell the sender's user, sender=%1 (it has left the bus)",
                      message.service());
    return user;
}

/// Keeps the instance running while the start that handed it a launch is on the bus. That
/// start ends only once the main thread has answered its follow-up call (handOver); a launch
/// that leaves no session would otherwise end the instance first when the call comes late (a
/// start slow on a loaded machine), and the start would say that its launch was not taken.
/// Bounded by how long the instance waits for the sender's user, which outwaits the start.
/// gone runs once the hold ends.
void holdQuitWhileOnBus(SessionManager& sessions, const QString& sender, std::function<void()> gone)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Watched before it is asked after: a sender that leaves in between is still seen.
    auto* departure = new QDBusServiceWatcher(sender, bus, QDBusServiceWatcher::WatchForUnregistration, &sessions);
    auto* bound = new QTimer(departure);
    bound->setSingleShot(true);
    sessions.HoldQuit();
    // Once, whichever comes first; the watcher keeps its connections until it is deleted,
    // which the bus library's thread still relies on.
    auto released = std::make_shared<bool>(false);
    auto release = [&sessions, departure, released, gone = std::move(gone)] {
        if (*released)
            return;
        *released = true;
        departure->deleteLater();
        gone();
        sessions.ReleaseQuit();
    };
    QObject::connect(departure, &QDBusServiceWatcher::serviceUnregistered, departure, release);
    QObject::connect(bound, &QTimer::timeout, departure, release);
    bound->start(kSenderUserWaitMs);
    if (!stillOnBus(bus, sender, kCallerUserWaitMs))
        release();
}

/// Gives up the service name and the object. The name goes first: a start that reached this
/// process by its unique name before then has its call left unanswered, or refused for want
/// of the object, only once the bus names another owner, and so calls again.
void leaveServiceName()
{
    QDBusConnection session = QDBusConnection::sessionBus();
    session.interface()->unregisterService(kServiceName);
    session.unregisterObject(kObjectPath);
}

/// Hands uri to the session manager, whose answer goes to answer (LaunchAnswer).
void launch(CustomQApplication& app, const QString& uri, SessionManager::LaunchAnswer answer)
{
    app.requestReceived();
    app.sessionManager().CreateAndLaunchSession(QUrl(uri, QUrl::TolerantMode), std::move(answer));
}

/// Whether this start holds a launch: an argument after the program's path, once Qt has taken
/// its own options out.
bool holdsLaunch()
{
    return QCoreApplication::arguments().size() >= 2;
}

/// How a start ends that cannot serve as the instance: with 1 when it holds a launch, which then
/// never ran (as every refusal of a launch ends it), with 0 when it holds none.
ServiceClaim cannotServe(bool launchHeld)
{
    return launchHeld ? ServiceClaim::Failed : ServiceClaim::End;
}

}  // namespace

ServiceClaim endWithoutSessionBus(const QString& why, bool launchHeld)
{
    reportNoSessionBus(why);
    return cannotServe(launchHeld);
}

ServiceClaim setupDBusService(CustomQApplication& app, WhenNameTaken whenTaken)
{
    // The process that claims the name runs launches; a start that handed its launch over
    // through handLaunchToBus never comes here.
    logTlsLibraries();
    logLibraryConnection();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return endWithoutSessionBus(connectionFailure(bus), holdsLaunch());

    // The object and the subscription come before the name: once the name is ours, a
    // second start may send at once, and nothing it sends may find us unprepared.
    auto* exported = new DBusInterface(&app);
    if (!bus.registerObject(kObjectPath, exported, QDBusConnection::ExportAdaptors)) {
        EPI_LOG_ERROR("Cannot register object, path=%1", kObjectPath);
        reportRefusal(QStringLiteral("cannot register the program's object on the session bus"));
        delete exported;
        return cannotServe(holdsLaunch());
    }
    // QDBusConnection::connect takes the slot by its signature only.
    auto* receiver = new HandOverReceiver(&app, exported->handOvers());
    if (!bus.connect(QString(), QString(), kHandOverInterface, kHandOverSignal, receiver,
                     SLOT(CreateSession(QString, QDBusMessage))))
        EPI_LOG_ERROR("Cannot connect to session bus, ineterface=%1, slot=%2", kHandOverInterface, kHandOverSignal);

    // Once more when the owner that refused us has gone before it could be asked who it is:
    // the name is free again.
    QString owner;
    for (int attempt = 1; attempt <= 2 && owner.isEmpty(); ++attempt) {
        const auto reply = bus.interface()->registerService(kServiceName, QDBusConnectionInterface::DontQueueService,
                                                            QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
            // Once the event loop has ended nothing here runs a launch, yet the name would stay
            // ours until the process has gone, and a launch handed to it meanwhile would be
            // lost. Given up at once, the next launch starts a new instance.
            QObject::connect(&app, &QCoreApplication::aboutToQuit, exported, &DBusInterface::End);
            return ServiceClaim::Instance;
        }
        // A bus that took the connection and answers nothing more is given up at its first
        // silence, as a start without a bus ends.
        if (!reply.isValid() && unanswered(reply.error())) {
            reportUnanswered(kRequestName);
            return cannotServe(holdsLaunch());
        }
        const std::optional<QString> now = currentOwner(bus);
        if (!now) {
            reportUnanswered(kGetNameOwner);
            return cannotServe(holdsLaunch());
        }
        owner = *now;
    }
    bus.unregisterObject(kObjectPath);
    if (whenTaken == WhenNameTaken::End) {
        EPI_LOG_ERROR("Service '%1' was taken meanwhile, owner=%2", kServiceName, owner);
        return ServiceClaim::Failed;
    }
    if (!holdsLaunch()) {
        EPI_LOG_WARNING("Application was launched without parameters, exiting");
        return ServiceClaim::End;
    }
    StartConnection start;
    const QString uri = QCoreApplication::arguments().at(1);
    return handOver(app, start, owner, uri) == LaunchHandOver::HandedOver ? ServiceClaim::End : ServiceClaim::Failed;
}

LaunchHandOver handLaunchToBus(CustomQApplication& app)
{
    if (!holdsLaunch())
        return LaunchHandOver::RunHere;
    const QString uri = QCoreApplication::arguments().at(1);
    StartConnection start;
    {
        // Valid until the start leaves the bus: the end of this block, or an answer that did
        // not come in time (callOwner), after which nothing here reaches the bus.
        QDBusConnection& bus = start.bus();
        if (!bus.isConnected())
            return LaunchHandOver::RunHere;
        const std::optional<bool> canStart = startable(bus);
        if (!canStart) {
            reportUnanswered(kListActivatableNames);
            return LaunchHandOver::Refused;
        }
        if (!*canStart) {
            // A running instance gets the hand-over signal on this connection, the start's only
            // one; the name is claimed (setupDBusService) only while nothing owns it.
            const std::optional<QString> owner = currentOwner(bus);
            if (!owner) {
                reportUnanswered(kGetNameOwner);
                return LaunchHandOver::Refused;
            }
            if (owner->isEmpty())
                return LaunchHandOver::RunHere;
            return handOver(app, start, *owner, uri);
        }
        if (!launchPasses(app, uri))
            return LaunchHandOver::Refused;

        EPI_LOG_DETAIL("Handing the launch to service '%1' over the session bus", kServiceName);
        // Open goes to the unique name whose user was checked, never to the well-known name,
        // which may pass to another process between the check and the call. Once more when the
        // process the call reached refused the launch as it was ending, or has gone without an
        // answer: an instance that was quitting after its last session as the call came, or one
        // that died starting. It answers once it has taken the launch, so a launch without an
        // answer has not run; the second call starts a new instance.
        for (int call = 1; call <= kOpenCalls; ++call) {
            std::optional<QString> owner = currentOwner(bus);
            if (owner && owner->isEmpty()) {
                const QDBusMessage started = startService(bus);
                if (started.type() == QDBusMessage::ErrorMessage) {
                    if (!cannotStartHere(started.errorName())) {
                        EPI_LOG_ERROR("The session bus could not start service '%1' (%2: %3)", kServiceName,
                                      started.errorName(), started.errorMessage());
                        reportRefusal(QStringLiteral("the session bus could not start the program (%1)")
                                          .arg(started.errorName()));
                        return LaunchHandOver::Lost;
                    }
                    // Nothing has the launch. A copy of this program, started here where the
                    // display is, runs it and lets the launcher go; failing that, this start does.
                    EPI_LOG_WARNING("The session bus could not start service '%1' (%2: %3), launching here",
                                    kServiceName, started.errorName(), started.errorMessage());
                    return handOverOutcome(handLaunchToDetachedCopy(uri.toLocal8Bit(), kOpenAnswerMs));
                }
                owner = currentOwner(bus);
                if (owner && owner->isEmpty())
                    continue;  // started, and ended again already
            }
            if (!owner) {
                reportUnanswered(kGetNameOwner);
                return LaunchHandOver::Lost;
            }
            if (!ownerIsOurs(bus, *owner))
                return LaunchHandOver::Refused;
            const std::optional<QDBusMessage> answer = callOpen(start, *owner, uri);
            if (!answer)
                return LaunchHandOver::Lost;
            const OpenAnswer read = readOpenAnswer(bus, *answer, *owner);
            if (read == OpenAnswer::Taken)
                return LaunchHandOver::HandedOver;
            if (read == OpenAnswer::BusSilent) {
                // The instance may still come to the launch: it can no longer tell the sender
                // once this start has left the bus, and drops it.
                start.leave();
                reportUnanswered(kGetNameOwner);
                return LaunchHandOver::Lost;
            }
            // Calling again, or taking the name, would not run the launch; nor would a third
            // instance after two that were ending.
            if (read == OpenAnswer::Refused || (read == OpenAnswer::Ending && call == kOpenCalls)) {
                reportNotTaken(*answer, QStringLiteral("refused the launch"));
                return LaunchHandOver::Lost;
            }
            if (read == OpenAnswer::Unanswered)
                break;
            if (read == OpenAnswer::Ending)
                EPI_LOG_WARNING("Service '%1' gave up the name as it refused the launch (%2), calling once more",
                                kServiceName, answer->errorMessage());
            else
                EPI_LOG_WARNING("Service '%1' ended without answering the launch, calling it once more", kServiceName);
        }
    }
    // The bus gave up waiting for the instance, or two instances in turn ended without an
    // answer: one may yet come to the launch, unless this start has left.
    start.leave();
    EPI_LOG_ERROR("Service '%1' did not answer the launch", kServiceName);
    reportNoAnswer();
    return LaunchHandOver::Lost;
}

DBusInterface::DBusInterface(CustomQApplication* app) : QObject(app), m_app(app)
{
    new ApplicationAdaptor(this);
    new HandOverAdaptor(this);
}

void DBusInterface::Activate(const QVariantMap& platform_data)
{
    (void)platform_data;
    EPI_LOG_DETAIL("D-Bus Activate() method called");
}

void DBusInterface::End()
{
    m_ended = true;
    // The starts whose follow-up calls wait for a launch that no turn of the loop will run hear
    // that the instance is ending, ahead of the name's release.
    m_handOvers.End(QString::fromLatin1(kEndingRefusal));
    QDBusConnection session = QDBusConnection::sessionBus();
    // A blocking call: once its answer has been read, so has everything that the bus sent
    // before it, and the calls among that wait in this thread's queue. They are answered too,
    // as the ending's refusals, before the object goes.
    session.interface()->unregisterService(kServiceName);
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    session.unregisterObject(kObjectPath);
}

void DBusInterface::Open(const QStringList& uris, const QVariantMap& platform_data)
{
    (void)platform_data;
    EPI_LOG_DETAIL("D-Bus Open() method called");
    if (uris.isEmpty()) {
        EPI_LOG_ERROR("No URIs provided");
        return;
    }
    if (!calledFromDBus())
        return;
    if (m_ended) {
        // Nothing runs a launch any more, and the name has gone: the caller calls again.
        setDelayedReply(true);
        QDBusConnection bus = connection();
        answerLaunch(bus, message(), QString::fromLatin1(kEndingRefusal));
        return;
    }
    switch (senderUser(message(), kCallerUserWaitMs)) {
    case BusUser::Ours:
        break;
    case BusUser::Another:
        return;
    case BusUser::Unknown:
        // Not another user's, and not to be answered as taken: the caller hears that it was not.
        sendErrorReply(QLatin1String(kCallerUnknownError), QStringLiteral("cannot tell the caller's user"));
        return;
    }
    // A launching start waits for this answer, and the browser's opener for that start, both
    // with the URI on their command lines: they hear as soon as the launch is taken, before
    // a session's first step, which may ask the user a question in a nested event loop, or
    // refused.
    setDelayedReply(true);
    launch(*m_app, uris.first(), [bus = connection(), call = message()](const QString& refusal) mutable {
        // Ending, the instance gives up the name before it says no: the start calls again,
        // and the bus starts a new instance.
        if (refusal == QLatin1String(kEndingRefusal))
            leaveServiceName();
        answerLaunch(bus, call, refusal);
    });
}

void DBusInterface::LaunchTaken()
{
    if (!calledFromDBus())
        return;
    setDelayedReply(true);
    m_handOvers.FollowUp(connection(), message());
}

HandOverReceiver::HandOverReceiver(CustomQApplication* app, HandOverAnswers& answers)
    : QObject(app), m_app(app), m_answers(answers)
{
}

void HandOverReceiver::CreateSession(const QString& url, const QDBusMessage& message)
{
    EPI_LOG_DETAIL("D-Bus CreateSession signal received");
    if (senderUser(message, kSenderUserWaitMs) != BusUser::Ours)
        return;
    const QString sender = message.service();
    m_answers.Pending(sender);
    holdQuitWhileOnBus(m_app->sessionManager(), sender, [this, sender] { m_answers.Forget(sender); });
    // The launch runs after the events queued meanwhile, among them the sender's follow-up call,
    // which it sends right behind the signal: that call is then known by the time the launch
    // is taken, and answered before the session's first step, not once this slot has run the
    // whole launch. The request counts at once (the no-request check may come in between).
    m_app->requestReceived();
    QMetaObject::invokeMethod(
        this,
        [this, url, sender] {
            launch(*m_app, url, [this, sender](const QString& refusal) { m_answers.Decided(sender, refusal); });
        },
        Qt::QueuedConnection);
}

}  // namespace qt
}  // namespace trelk
