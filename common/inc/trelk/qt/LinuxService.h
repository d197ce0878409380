#pragma once
// One program per desktop session: the first start owns the bus name and exports the
// desktop's application interface; a later start hands its first argument to that owner and
// ends. The interfaces are described in trelkepi/dbus/, and the exported adaptors are
// generated from their descriptions there.

#include "trelk/qt/LaunchAnswers.h"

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

/// What setupDBusService made of this start.
enum class ServiceClaim {
    Instance,  ///< This process owns the name: start-up goes on.
    End,       ///< main ends with 0: the launch taken by the owner, no argument to hand, or,
               ///< for a start without a launch, no bus, a bus that did not answer the claim of
               ///< the name, or the object not registrable (said on standard error).
    Failed,    ///< main ends with 1: the launch failed its checks, the owner is another
               ///< user's or the bus did not say whose, has gone, refused the launch, or did not
               ///< take it or answer in time (said on standard error, this start having left
               ///< the bus first), the name was taken while WhenNameTaken::End, or, for a start
               ///< with a launch, no bus, a bus that did not answer the claim of the name, or
               ///< the object not registrable (said on standard error): a launch that never ran.
};

/// What a start does when another process owns the name.
enum class WhenNameTaken {
    HandOver,  ///< Hands its first argument to the owner, when the owner is this user's.
    End,       ///< Sends nothing: a detached copy, whose start then runs the launch itself.
};

/// Claims the single instance on the session bus, or (the name taken since handLaunchToBus
/// found it free) hands this start's first argument to the instance that holds it, on a
/// connection of this start's own, and waits until that has taken it or said why not
/// (LaunchAnswers.h). The argument goes only once it has passed the
/// checks that need no session (SessionManager::CheckLaunch), made here as the instance would
/// make them: a launch that fails them never leaves this start. The owner gets it only when
/// it runs as this process's user (the bus may admit other users), and by its unique name,
/// the one whose user was checked.
ServiceClaim setupDBusService(CustomQApplication& app, WhenNameTaken whenTaken = WhenNameTaken::HandOver);

/// The end of a start that has no session bus: "cannot connect to the session bus" in the log
/// and on standard error, followed by why when given (what the start's own look for the bus
/// found, SessionBusLook.h). End for a start without a launch, Failed for one that holds a
/// launch (launchHeld). setupDBusService ends so when it cannot connect, with what the bus
/// library said (or, where the library says no more than that Hello went unanswered, what the
/// bus did at the first contact: SessionBusLook.h), and when the bus does not answer its claim
/// of the name (RequestName, or GetNameOwner after a refusal) within the library's wait, with
/// "the session bus did not answer <method> within 25 s"; so does handLaunchToBus. Needs no
/// application object.
ServiceClaim endWithoutSessionBus(const QString& why, bool launchHeld);

/// What became of the launch URI on this start's command line in handLaunchToBus.
enum class LaunchHandOver {
    RunHere,     ///< Nothing handed over: start-up goes on to setupDBusService.
    HandedOver,  ///< An instance, or a detached copy of the program, took the launch: main ends with 0.
    Refused,     ///< The launch failed its checks, the name's owner is another user's or the
                 ///< bus did not say whose, or the bus did not answer whether the program can be
                 ///< started or who owns the name (said on standard error; nothing was sent):
                 ///< main ends with 1.
    Lost,        ///< The bus could not start the program or stopped answering while the start
                 ///< handed the launch over, the launch could not be sent to the
                 ///< instance, or the instance or the detached copy refused it (for its own
                 ///< state, say: LaunchAnswers.h), ended without answering or did not answer in
                 ///< time (said on standard error; a start that may have left the launch to an
                 ///< instance that answers late leaves the bus first, so that the instance cannot
                 ///< check the sender and drops it, while a copy that owns the launch runs it all
                 ///< the same): main ends with 1.
};

/// Where the session bus can start the program (its service file is installed), hands the
/// launch URI of this start's command line to the instance that owns the name, or to the one
/// the bus starts for it, through "org.freedesktop.Application" Open, once the launch has
/// passed the checks that need no session (SessionManager::CheckLaunch), on a connection of
/// this start's own. The browser's opener waits for this process with the URI, and its session
/// identifier, on its own command line: handed over, both end as soon as the instance has
/// taken the launch (a network-access launch once its question is answered and its exchanges
/// are done), and the session runs in a process started without it.
/// The owner gets it only when it runs as this process's user, called by its unique name.
/// Where the bus could not start the program (no service file after all, or an activation
/// environment without the display, so that the program ended before it took the name), a
/// detached copy of the program, started here, gets the URI on its standard input and runs
/// the launch (DetachedLaunch.h); the start waits for its answer as for Open's. Where the bus
/// has no service to start, an instance that owns the name gets the launch with the hand-over
/// signal on the same connection, the start's only one, and the start waits for its answer as
/// setupDBusService's would. RunHere without a launch URI, without a bus, when the bus has no
/// service to start and nothing owns the name, and when not even the copy could own the launch;
/// the start then claims the name and runs the launch itself.
LaunchHandOver handLaunchToBus(CustomQApplication& app);

/// The object exported at kObjectPath: it serves the desktop's "org.freedesktop.Application"
/// interface and the hand-over interface's follow-up call through the adaptors generated from
/// their descriptions, which forward each call here (and hand this object the call's D-Bus
/// context).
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
    /// taken only from a caller of this process's user (and only over D-Bus); a caller whose
    /// user the bus does not name in time is answered with an error. The caller is answered
    /// once the instance has taken the launch (before a session's first step, which may wait
    /// for the user; a network-access launch's question and exchanges come first) or refused
    /// it (LaunchAnswers.h); an instance whose end was asked for gives up the name first.
    void Open(const QStringList& uris, const QVariantMap& platform_data);
    /// The follow-up call of a start after its hand-over signal: answered once the launch that
    /// signal carried was taken, or refused (HandOverAnswers).
    void LaunchTaken();
    /// The instance's event loop has ended (QCoreApplication::aboutToQuit): the name and then
    /// the object are given up, and every launch call that waits, or that came before the
    /// name's release, is refused as the ending's (kEndingRefusal): Open, whose caller then
    /// calls again, and the follow-up calls of launches not yet decided; a decided launch's
    /// follow-up gets its decision (HandOverAnswers::End).
    void End();

    /// The outcomes that LaunchTaken answers, which HandOverReceiver records.
    HandOverAnswers& handOvers() { return m_handOvers; }

private:
    CustomQApplication* m_app;
    HandOverAnswers m_handOvers;
    /// Set by End.
    bool m_ended = false;
};

/// Takes the hand-over signal only from a sender that runs as this process's user: the
/// session bus may be shared, and the URI starts a session in this user's name. The bus is
/// given longer to name the sender than the sender waits for the signal to be taken. The launch
/// runs in the next turn of the event loop, after the sender's follow-up call that came
/// meanwhile; what became of it goes to answers, which answer that call.
class HandOverReceiver : public QObject
{
    Q_OBJECT
public:
    HandOverReceiver(CustomQApplication* app, HandOverAnswers& answers);

public slots:
    void CreateSession(const QString& url, const QDBusMessage& message);

private:
    CustomQApplication* m_app;
    HandOverAnswers& m_answers;
};

}  // namespace qt
}  // namespace trelk
