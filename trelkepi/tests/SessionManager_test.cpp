// The session manager over inert sessions: limits, duplicates, the plain-HTTP rule, other
// schemes, each launch's answer, and the quit rule in a running event loop, an open question
// included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>
#include <utility>

#include "AddTrustedSiteDialog.h"
#include "ModalAnswer.h"
#include "support/CapturingErrorLog.h"
#include "support/ScratchFolder.h"
#include "trelk/TrustedSiteList.h"
#include "trelk/qt/Session.h"
#include "trelk/qt/SessionManager.h"

using testing::ElementsAre;
using testing::HasSubstr;
using trelk::qt::Session;
using trelk::qt::SessionManager;

namespace {

// A session that runs none of its steps; the test ends it.
class InertSession : public Session
{
public:
    using Session::Session;
    void Start() override
    {
        ++started;
        if (onStart)
            std::exchange(onStart, {})();
    }
    void end() { emit Finished(); }
    void fail() { emit Error(QStringLiteral("failed on purpose")); }
    static inline int started = 0;
    /// Run once by the next Start: its first step, which may run the event loop.
    static inline std::function<void()> onStart;
};

std::string sid(int n)
{
    char text[33];
    std::snprintf(text, sizeof text, "%032d", n);
    return text;
}

QUrl launch(const std::string& server, int port, int n, const std::string& extra = "", const std::string& protocol = "https")
{
    return QUrl(QString::fromStdString("trelk-epi://launch?server=" + server + "&port=" + std::to_string(port) +
                                       "&protocol=" + protocol + "&sid=" + sid(n) + extra));
}

struct Manager {
    Manager()
    {
        manager.setSessionFactory([this](const trelk::qt::LaunchData& data, int kind) {
            auto session = std::make_unique<InertSession>(data, kind);
            sessions.push_back(session.get());
            return session;
        });
        manager.setConfigFile(QDir::tempPath() + "/trelk-no-such-config");
    }
    SessionManager manager;
    std::vector<InertSession*> sessions;
};

TEST(SessionManager, LimitsAndDuplicates)
{
    CapturingErrorLog log;
    Manager m;
    for (int n = 0; n < SessionManager::kMaxSessions; ++n)
        ASSERT_TRUE(m.manager.CreateAndLaunchSession(launch("gw" + std::to_string(n) + ".example", 443, n))) << n;
    EXPECT_EQ(m.manager.SessionCount(), 20);
    EXPECT_FALSE(m.manager.CreateAndLaunchSession(launch("other.example", 443, 99)));
    EXPECT_THAT(log.lines(), testing::Contains(HasSubstr("Max session limit reached; not creating new sessions. Max:, 20")));

    m.sessions[5]->end();
    EXPECT_EQ(m.manager.SessionCount(), 19);
    struct Case {
        const char* name;
        QUrl url;
        bool started;
    } cases[] = {
        {"same sid, other gateway", launch("new.example", 443, 7), false},
        {"same gateway, default port written out", launch("gw7.example", 443, 100), false},
        {"same gateway, port with a leading zero", QUrl(QString::fromStdString(
             "trelk-epi://x?server=gw8.example&port=0443&protocol=https&sid=" + sid(101))), false},
        {"same host, other port", launch("gw8.example", 8443, 102), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m.manager.CreateAndLaunchSession(c.url), c.started) << c.name;
    EXPECT_EQ(m.manager.SessionCount(), 20);
    // A session already removed changes nothing when it signals again.
    m.sessions[5]->fail();
    EXPECT_EQ(m.manager.SessionCount(), 20);
}

TEST(SessionManager, PlainHttpAndOtherSchemes)
{
    CapturingErrorLog log;
    Manager m;
    {
        // "applaunch" does not lift the rule: any web page can write it into a launch URI.
        ModalAnswer answer = ModalAnswer::Standard(QMessageBox::Ok);
        EXPECT_FALSE(m.manager.CreateAndLaunchSession(launch("gw.example", 80, 1, "&applaunch=true", "HTTP")));
        EXPECT_EQ(answer.Seen().text, "Communication over HTTP is not allowed, please use HTTPS");
    }
    const QString config = QDir::tempPath() + "/trelk-epi-test.conf";
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ALLOW_HTTP_SERVERS = YES\n");
    file.close();
    m.manager.setConfigFile(config);
    EXPECT_TRUE(m.manager.CreateAndLaunchSession(launch("gw.example", 80, 1, "", "http")));
    QFile::remove(config);

    EXPECT_FALSE(m.manager.CreateAndLaunchSession(QUrl("other-scheme://x?sid=" + QString::fromStdString(sid(3)))));
    EXPECT_THAT(log.lines(), testing::Contains(HasSubstr("Unsupported external protocol handler request other-scheme\n")));
    EXPECT_THAT(log.lines(), testing::Not(testing::Contains(HasSubstr(sid(3)))));
    EXPECT_FALSE(m.manager.CreateAndLaunchSession(QUrl("trelk-epi://x?server=gw&port=1&protocol=https&sid=short")));
    EXPECT_EQ(m.manager.SessionCount(), 1);
}

TEST(SessionManager, CheckLaunchRefusesWhatTheLaunchWouldAndStartsNothing)
{
    CapturingErrorLog log;
    Manager m;
    ASSERT_TRUE(m.manager.CreateAndLaunchSession(launch("held.example", 443, 1)));
    const QString vpn = "trelk-vpn://x?server=gw.example&port=443&protocol=https&sid=" + QString::fromStdString(sid(2));
    struct Case {
        const char* name;
        QUrl url;
        const char* refusal;  // nullptr: passes
    } cases[] = {
        {"inspection", launch("gw.example", 443, 3), nullptr},
        // The sessions are the running instance's business: a duplicate passes here.
        {"duplicate of a running session", launch("held.example", 443, 1), nullptr},
        {"network access", QUrl(vpn + "&resourcename=Desk&resourcetype=network_access"), nullptr},
        {"network access without its resource", QUrl(vpn), "Failed to parse URL"},
        {"another scheme", QUrl("other-scheme://x?sid=" + QString::fromStdString(sid(4))),
         "Unsupported external protocol handler request other-scheme"},
        {"short sid", QUrl("trelk-epi://x?server=gw&port=1&protocol=https&sid=short"), "Failed to parse URL"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m.manager.CheckLaunch(c.url), c.refusal == nullptr) << c.name;
        EXPECT_EQ(m.manager.LastRefusal(), QString(c.refusal ? c.refusal : "")) << c.name;
    }
    {
        ModalAnswer answer = ModalAnswer::Standard(QMessageBox::Ok);
        EXPECT_FALSE(m.manager.CheckLaunch(launch("gw.example", 80, 5, "", "http")));
        EXPECT_EQ(answer.Seen().text, "Communication over HTTP is not allowed, please use HTTPS");
    }
    EXPECT_EQ(m.sessions.size(), 1u);
    EXPECT_EQ(m.manager.SessionCount(), 1);
    EXPECT_THAT(log.lines(), testing::Not(testing::Contains(HasSubstr(sid(4)))));
}

TEST(SessionManager, AnswersEachLaunchOnceBeforeItsSessionStarts)
{
    CapturingErrorLog log;
    Manager m;
    std::vector<std::string> events;
    auto answer = [&events](const char* name) {
        return [&events, name](const QString& refusal) {
            events.push_back(std::string(name) + ": " + (refusal.isEmpty() ? "taken" : refusal.toStdString()));
        };
    };
    // The first session's first step takes a launch of its own (as a question's loop may):
    // each has its own answer, the outer one given before that step.
    InertSession::onStart = [&] {
        events.push_back("first starts");
        m.manager.CreateAndLaunchSession(launch("a.example", 443, 2), answer("nested duplicate"));
    };
    EXPECT_TRUE(m.manager.CreateAndLaunchSession(launch("a.example", 443, 1), answer("first")));
    struct Case {
        const char* name;
        QUrl url;
    } cases[] = {
        {"same sid", launch("b.example", 443, 1)},
        {"other scheme", QUrl("other-scheme://x?sid=" + QString::fromStdString(sid(3)))},
        {"second", launch("b.example", 443, 4)},
    };
    for (const Case& c : cases)
        m.manager.CreateAndLaunchSession(c.url, answer(c.name));
    for (int n = 2; n < SessionManager::kMaxSessions; ++n)
        ASSERT_TRUE(m.manager.CreateAndLaunchSession(launch("gw" + std::to_string(n) + ".example", 443, 10 + n)));
    m.manager.CreateAndLaunchSession(launch("c.example", 443, 5), answer("over the limit"));
    EXPECT_THAT(events, ElementsAre("first: taken", "first starts",
                                    "nested duplicate: Only one session with same server is allowed",
                                    "same sid: EPI session already exists",
                                    "other scheme: Unsupported external protocol handler request other-scheme",
                                    "second: taken", "over the limit: Max session limit reached; not creating new sessions"));
}

// A session's start is logged before its first step, which may end it (a refused question).
TEST(SessionManager, LogsASessionsStartBeforeItsFirstStep)
{
    CapturingErrorLog log;
    Manager m;
    InertSession::onStart = [&m] { m.sessions.back()->fail(); };
    m.manager.CreateAndLaunchSession(launch("a.example", 443, 1));
    EXPECT_EQ(m.manager.SessionCount(), 0);
    const std::string text = log.text();
    const size_t starts = text.find("----Session 00000001 starts----");
    const size_t ends = text.find("----Session 00000001 ends----. Error occurred: failed on purpose");
    ASSERT_NE(starts, std::string::npos) << text;
    ASSERT_NE(ends, std::string::npos) << text;
    EXPECT_LT(starts, ends) << text;
}

TEST(SessionManager, RefusesALaunchThatComesOnceTheQuitWasAsked)
{
    // The last session ends, and a launch comes in the same turn of the event loop, after the
    // quit rule has told the loop to exit: nothing would run it.
    Manager m;
    ASSERT_TRUE(m.manager.CreateAndLaunchSession(launch("a.example", 443, 1)));
    std::optional<bool> started;
    QString answer = "unanswered";
    QTimer::singleShot(0, [&] {
        m.sessions[0]->end();
        QTimer::singleShot(0, [&] {
            started = m.manager.CreateAndLaunchSession(launch("b.example", 443, 2),
                                                       [&answer](const QString& refusal) { answer = refusal; });
        });
    });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(started, false);
    EXPECT_EQ(answer, "the running instance is ending");
    EXPECT_EQ(m.manager.SessionCount(), 0);
}

TEST(SessionManager, QuitsWhenTheLastSessionEnds)
{
    Manager m;
    ASSERT_TRUE(m.manager.CreateAndLaunchSession(launch("a.example", 443, 1)));
    ASSERT_TRUE(m.manager.CreateAndLaunchSession(launch("b.example", 443, 2)));
    QTimer::singleShot(50, [&] { m.sessions[0]->end(); });
    QTimer::singleShot(100, [&] { m.sessions[1]->fail(); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0);

    // A refusal before the loop runs still ends the program once it does.
    Manager idle;
    EXPECT_FALSE(idle.manager.CreateAndLaunchSession(QUrl("trelk-epi://bad")));
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

// No loop runs deferred deletions once the event loop has returned: the sessions still running
// then (an end by signal) go at once, and so do those of a manager destroyed outside a loop,
// with the network threads of their clients, before Qt's globals do.
TEST(SessionManager, SessionsGoAtTheOrdinaryEnd)
{
    Manager m;
    ASSERT_TRUE(m.manager.CreateAndLaunchSession(launch("a.example", 443, 1)));
    ASSERT_TRUE(m.manager.CreateAndLaunchSession(launch("b.example", 443, 2)));
    const QPointer<Session> first(m.sessions[0]);
    const QPointer<Session> second(m.sessions[1]);
    QTimer::singleShot(0, [] { QCoreApplication::exit(143); });
    EXPECT_EQ(QCoreApplication::exec(), 143);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(m.manager.SessionCount(), 0);

    QPointer<Session> kept;
    {
        Manager other;
        ASSERT_TRUE(other.manager.CreateAndLaunchSession(launch("c.example", 443, 3)));
        kept = other.sessions[0];
    }
    EXPECT_TRUE(kept.isNull());
}

// A launch whose trusted-site question is open is a live launch: the only other session ending
// under it does not end the program, and the question gets the user's answer (a refusal here),
// not the program's end.
TEST(SessionManager, AnOpenQuestionKeepsTheProgramWhenTheLastSessionEnds)
{
    const ScratchFolder folder("trelk-sites");
    ASSERT_TRUE(folder.ok()) << folder.error();
    trelk::sl::TrustedSiteList::Instance(folder.path().c_str(), "trusted_sites.xml");
    CapturingErrorLog log;
    Manager m;
    ASSERT_TRUE(m.manager.CreateAndLaunchSession(launch("inspected.example", 443, 1)));
    bool openWhenAnswered = false;
    ModalAnswer question([&](QWidget* dialog) {
        m.sessions[0]->end();
        QTimer::singleShot(300, dialog, [&openWhenAnswered, dialog] {
            openWhenAnswered = dialog->isVisible();
            dialog->findChild<QAbstractButton*>("btnDoNotAllow")->click();
        });
    });
    bool started = true;
    const QUrl vpn("trelk-vpn://x?server=vpn.example&port=443&protocol=https&sid=" + QString::fromStdString(sid(2)) +
                   "&resourcename=Desk&resourcetype=network_access");
    QTimer::singleShot(0, [&] { started = m.manager.CreateAndLaunchSession(vpn); });
    QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the program ends once the launch has";
    EXPECT_TRUE(question.Seen().found);
    EXPECT_TRUE(openWhenAnswered) << "the program ended under the open question";
    EXPECT_FALSE(started);
    EXPECT_FALSE(trelk::qt::isTrustedSiteOrSession("https://vpn.example", "00000002"));
    const std::string text = log.text();
    const size_t answered = text.find("The user answered 2");
    ASSERT_NE(answered, std::string::npos) << text;
    EXPECT_NE(text.find("No live sessions", answered), std::string::npos) << text;
    EXPECT_EQ(text.rfind("No live sessions", answered), std::string::npos) << text;
}

}  // namespace
