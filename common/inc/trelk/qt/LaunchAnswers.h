#pragma once
// What a running instance answers the start that handed it a launch: on the Open path the
// call's own answer, on the hand-over signal's path the answer to the call that the start sends
// after its signal (LinuxService.h). Either is a reply once the instance has taken the launch,
// or an error that says why it did not, which the start says on standard error as it ends with
// status 1 (the instance's own refusals: a session of that gateway or of that id running, the
// session limit, another network-access session, a failed one-time-code exchange, its end).

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

namespace trelk {
namespace qt {

/// The error a refused launch is answered with; its message is the refusal.
extern const char* const kLaunchRefusedError;  // "com.trelk.trelkepi.Error.LaunchRefused"

/// Answers call on bus: a reply when refusal is empty, else kLaunchRefusedError with refusal
/// as its message. Nothing when the caller asked for no answer.
void answerLaunch(QDBusConnection& bus, const QDBusMessage& call, const QString& refusal);

/// What became of the launch each start handed over with the hand-over signal, kept until
/// that start's follow-up call has been answered with it, or the start has left the bus. A
/// start is known by its unique name on the bus, which the bus never gives to another
/// connection. Main thread only; not synchronised.
class HandOverAnswers
{
public:
    /// How a follow-up call is answered with a refusal (empty: taken).
    using Answer = std::function<void(QDBusConnection& bus, const QDBusMessage& call, const QString& refusal)>;

    /// answer: answerLaunch, unless a test records the answers instead.
    explicit HandOverAnswers(Answer answer = answerLaunch);

    /// The launch sender handed over is being decided (it may ask the user first).
    void Pending(const QString& sender);
    /// sender's launch was taken (refusal empty) or refused: its follow-up call, when that has
    /// come already, is answered now. Nothing for a sender that is not pending.
    void Decided(const QString& sender, const QString& refusal);
    /// The follow-up call of a start, which the caller has left to this object to answer
    /// (QDBusContext::setDelayedReply): answered with the outcome of that start's launch, at
    /// once or once it is decided; refused when no launch of that start is known here (it
    /// was dropped, or never came).
    void FollowUp(QDBusConnection bus, const QDBusMessage& call);
    /// sender has left the bus: whatever it handed over is no longer answered.
    void Forget(const QString& sender);
    /// The instance's event loop has ended: no launch runs any more. Every follow-up call that
    /// waits for an undecided launch is answered with refusal now, and so is every one that
    /// comes from now on, except that of a decided launch, which gets its decision.
    void End(const QString& refusal);

private:
    struct Outcome {
        std::optional<QString> refusal;  ///< set once decided; empty: taken
        std::optional<QDBusMessage> call;
        QDBusConnection bus{QString()};
    };
    Answer m_answer;
    QHash<QString, Outcome> m_outcomes;
    /// Set by End: the refusal of every follow-up call.
    std::optional<QString> m_ended;
};

}  // namespace qt
}  // namespace trelk
