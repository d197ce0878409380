#include "trelk/qt/LaunchAnswers.h"

namespace trelk {
namespace qt {

const char* const kLaunchRefusedError = "com.trelk.trelkepi.Error.LaunchRefused";

namespace {
/// The follow-up call of a start whose launch this instance does not have.
constexpr const char* kNoLaunchRefusal = "the running instance did not take the launch";
}  // namespace

void answerLaunch(QDBusConnection& bus, const QDBusMessage& call, const QString& refusal)
{
    if (!call.isReplyRequired())
        return;
    bus.send(refusal.isEmpty() ? call.createReply()
                               : call.createErrorReply(QString::fromLatin1(kLaunchRefusedError), refusal));
}

HandOverAnswers::HandOverAnswers(Answer answer) : m_answer(std::move(answer)) {}

void HandOverAnswers::Pending(const QString& sender)
{
    m_outcomes.insert(sender, Outcome());
}

void HandOverAnswers::Decided(const QString& sender, const QString& refusal)
{
    const auto found = m_outcomes.find(sender);
    if (found == m_outcomes.end())
        return;
    if (!found->call) {
        found->refusal = refusal;
        return;
    }
    m_answer(found->bus, *found->call, refusal);
    m_outcomes.erase(found);
}

void HandOverAnswers::FollowUp(QDBusConnection bus, const QDBusMessage& call)
{
    const auto found = m_outcomes.find(call.service());
    if (found != m_outcomes.end() && found->refusal) {
        m_answer(bus, call, *found->refusal);
        m_outcomes.erase(found);
        return;
    }
    // Undecided once the loop has ended, or unknown then: nothing will run it any more.
    if (m_ended) {
        m_answer(bus, call, *m_ended);
        return;
    }
    if (found == m_outcomes.end()) {
        m_answer(bus, call, QString::fromLatin1(kNoLaunchRefusal));
        return;
    }
    found->call = call;
    found->bus = bus;
}

void HandOverAnswers::Forget(const QString& sender)
{
    m_outcomes.remove(sender);
}

void HandOverAnswers::End(const QString& refusal)
{
    m_ended = refusal;
    // A decided launch keeps its answer for a follow-up call that comes late: one that was
    // taken has begun (its profile fetched, a one-time code traded and reported), and its
    // start must not hear that it was not.
    for (auto it = m_outcomes.begin(); it != m_outcomes.end();) {
        if (it->refusal) {
            ++it;
            continue;
        }
        if (it->call)
            m_answer(it->bus, *it->call, refusal);
        it = m_outcomes.erase(it);
    }
}

}  // namespace qt
}  // namespace trelk
