// What the instance answers the follow-up call of each start that handed it a launch with the
// hand-over signal: a table of the events around one launch (handed over, decided, the call,
// the instance's end, the start gone) and the answers they give, recorded instead of sent.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>

#include <string>
#include <vector>

#include "trelk/qt/LaunchAnswers.h"
#include "trelk/qt/SessionManager.h"

namespace {

using trelk::qt::HandOverAnswers;

const std::string kNoLaunch = "the running instance did not take the launch";
const std::string kEnding = trelk::qt::kEndingRefusal;

enum Op { Pending, Decided, FollowUp, Forget, End };

struct Step {
    Op op;
    const char* sender = "";
    const char* refusal = "";  // Decided: empty when taken
};

TEST(HandOverAnswers, EachFollowUpGetsWhatBecameOfItsLaunch)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> answers;  // "sender refusal", in order ("sender " when taken)
    } cases[] = {
        {"taken, then asked", {{Pending, ":1.7"}, {Decided, ":1.7"}, {FollowUp, ":1.7"}}, {":1.7 "}},
        {"asked, then refused",
         {{Pending, ":1.7"}, {FollowUp, ":1.7"}, {Decided, ":1.7", "Site not trusted"}},
         {":1.7 Site not trusted"}},
        {"answered once", {{Pending, ":1.7"}, {Decided, ":1.7"}, {FollowUp, ":1.7"}, {FollowUp, ":1.7"}},
         {":1.7 ", ":1.7 " + kNoLaunch}},
        {"a start whose launch never came", {{Pending, ":1.7"}, {FollowUp, ":1.8"}}, {":1.8 " + kNoLaunch}},
        {"a start that left", {{Pending, ":1.7"}, {Forget, ":1.7"}, {FollowUp, ":1.7"}}, {":1.7 " + kNoLaunch}},
        // The end keeps what was decided: a taken launch has begun, and its start must not
        // hear that it was not, however late it asks.
        {"taken before the end, asked after",
         {{Pending, ":1.7"}, {Decided, ":1.7"}, {End}, {FollowUp, ":1.7"}},
         {":1.7 "}},
        {"refused before the end, asked after",
         {{Pending, ":1.7"}, {Decided, ":1.7", "EPI session already exists"}, {End}, {FollowUp, ":1.7"}},
         {":1.7 EPI session already exists"}},
        {"undecided, asked before the end",
         {{Pending, ":1.7"}, {FollowUp, ":1.7"}, {End}},
         {":1.7 " + kEnding}},
        {"undecided at the end, asked after", {{Pending, ":1.7"}, {End}, {FollowUp, ":1.7"}}, {":1.7 " + kEnding}},
        {"unknown after the end", {{End}, {FollowUp, ":1.8"}}, {":1.8 " + kEnding}},
        {"two starts across the end",
         {{Pending, ":1.7"}, {Pending, ":1.8"}, {Decided, ":1.8"}, {FollowUp, ":1.7"}, {End}, {FollowUp, ":1.8"}},
         {":1.7 " + kEnding, ":1.8 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> answers;
        HandOverAnswers handOvers([&](QDBusConnection&, const QDBusMessage& call, const QString& refusal) {
            answers.push_back(call.service().toStdString() + " " + refusal.toStdString());
        });
        for (const Step& step : c.steps) {
            const QString sender = QString::fromLatin1(step.sender);
            switch (step.op) {
            case Pending:
                handOvers.Pending(sender);
                break;
            case Decided:
                handOvers.Decided(sender, QString::fromLatin1(step.refusal));
                break;
            case FollowUp:
                // A call made here names its destination where a received one names its sender.
                handOvers.FollowUp(QDBusConnection(QString()),
                                   QDBusMessage::createMethodCall(sender, "/com/trelk/trelkepi",
                                                                  "com.trelk.trelkepi.interface", "LaunchTaken"));
                break;
            case Forget:
                handOvers.Forget(sender);
                break;
            case End:
                handOvers.End(QString::fromLatin1(trelk::qt::kEndingRefusal));
                break;
            }
        }
        EXPECT_EQ(answers, c.answers);
    }
}

}  // namespace
