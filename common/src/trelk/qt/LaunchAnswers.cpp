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
    answerLaunch(found->bus, *found->call, refusal);
    m_outcomes.erase(found);
}

void HandOverAnswers::FollowUp(QDBusConnection bus, const QDBusMessage& call)
{
    if (m_ended) {
        answerLaunch(bus, call, *m_ended);
        return;
    }
    const auto found = m_outcomes.find(call.service());
    if (found == m_outcomes.end()) {
        answerLaunch(bus, call, QString::fromLatin1(kNoLaunchRefusal));
        return;
    }
    if (found->refusal) {
        answerLaunch(bus, call, *found->refusal);
        m_outcomes.erase(found);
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
    for (Outcome& outcome : m_outcomes)
        if (outcome.call)
            answerLaunch(outcome.bus, *outcome.call, refusal);
    m_outcomes.clear();
}

}  // namespace qt
}  // namespace trelk
