#pragma once
// A launch run by a copy of the program that this start starts detached: where the session
// bus cannot start the program, the start with the launch URI (which the browser's opener
// waits for, with the URI on its own command line) lets its opener go all the same, as soon as
// the copy has taken the launch or refused it, as a start that hands its launch to the instance
// ends. The URI travels over a socket on the copy's standard input, never on a command line,
// which every local user can read for as long as the process runs, nor in the environment,
// which only its user and root can read but every child the program starts (the daemon, a
// browser) inherits. The copy answers on the same socket: first that it owns the launch, then
// what became of it.

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

namespace trelk {
namespace qt {

/// The copy's only argument: its launch URI comes on standard input.
extern const char* const kLaunchFromStandardInput;  // "--launch-from-stdin"

/// What became of a launch handed to a copy of the program (handLaunchToDetachedCopy).
struct DetachedCopyAnswer {
    enum class Outcome {
        NotOwned,    ///< The copy could not be started, ended, or did not say within the wait that
                     ///< it owns the launch (it is then ended): nothing has run the launch, and
                     ///< the start may run it itself.
        Taken,       ///< The copy took the launch.
        Refused,     ///< The copy refused it, for the reason in refusal.
        Unanswered,  ///< The copy owned the launch and ended without saying what became of it.
        Late,        ///< The copy owns the launch and did not say within the wait what became of
                     ///< it: it goes on, and may still run it.
    };
    Outcome outcome = Outcome::NotOwned;
    QString refusal;
};

/// Starts a copy of this program in a session of its own, with kLaunchFromStandardInput and
/// the socket on its standard input, hands it uri and waits up to waitMs for the copy to say
/// that it owns the launch (confirmLaunchOwned), then up to waitMs more for the launch's
/// outcome (answerDetachedStart), which the copy tells as the instance answers a start that
/// handed it a launch: a launch's question, which may wait for the user, comes first.
DetachedCopyAnswer handLaunchToDetachedCopy(const QByteArray& uri, int waitMs);

/// In the copy: the launch URI, standard input read to its end. None when it cannot be read,
/// is empty, or is longer than one argument of a command line may be.
std::optional<std::string> readLaunchFromStandardInput();

/// In the copy, first thing: names the process after program (its path), as executing that
/// path would have; the copy executes /proc/self/exe, which would name it "exe", and tools
/// that look for the program by name (pgrep, ps -C, system monitors) would miss it.
void nameDetachedCopy(const char* program);

/// In the copy, once it owns the service name and before its launch runs: tells the start that
/// this copy has the launch (when standard input is the start's socket), so that the start no
/// longer ends it, and lets go of the start's standard error (from then on /dev/null).
void confirmLaunchOwned();

/// In the copy, the launch's answer (SessionManager::LaunchAnswer): tells the start that the
/// launch was taken (refusal empty) or why it was refused, and lets go of standard input.
void answerDetachedStart(const QString& refusal);

}  // namespace qt
}  // namespace trelk
