// Launch URIs handed to the session manager and carried through a whole session against the
// gateway simulator, with the real daemon beside this program (run as an unprivileged user with
// a temporary HOME: support/run-as-user.sh).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <QDir>
#include <QTest>

#include "ModalAnswer.h"
#include "ProfileBuilder.h"
#include "ScriptedGateway.h"
#include "support/CapturingErrorLog.h"
#include "trelk/TrustedSiteList.h"
#include "trelk/qt/AutoUpdater.h"
#include "trelk/qt/Session.h"
#include "trelk/qt/SessionManager.h"

using testing::Contains;
using testing::HasSubstr;
using trelk::qt::Session;
using trelk::qt::SessionManager;

namespace {

// The session id in each launch URI. Logs tag a session with its last eight characters
// (substr(24), "6d7e8f90"), as the expectations below rely on.
const std::string kSid = "a1b2c3d4e5f60718293a4b5c6d7e8f90";

// Turns text into a JSON string literal for the gateway script. Only double quotes are escaped, so
// the profile XML must not carry backslashes or line breaks.
std::string quoted(const std::string& text)
{
    std::string out;
    for (char ch : text)
        out += ch == '"' ? std::string("\\\"") : std::string(1, ch);
    return "\"" + out + "\"";
}

// Makes the list's folder under $HOME and returns the single list instance. Whichever call builds
// it first fixes the file for the rest of the program.
boost::shared_ptr<trelk::sl::TrustedSiteList> trustedSites()
{
    const std::string folder = std::string(std::getenv("HOME")) + "/.TrelkCorp";
    QDir().mkpath(QString::fromStdString(folder));
    return trelk::sl::TrustedSiteList::Instance(folder.c_str(), "trusted_sites.xml");
}

// An update pass that ends as the test says.
class ScriptedUpdater : public trelk::qt::AutoUpdater
{
public:
    // An updater whose pass does nothing but run the test's outcome, which emits one of the three
    // signals below.
    ScriptedUpdater(int kind, const QUrl& url, std::function<void(ScriptedUpdater&)> outcome)
        : AutoUpdater(kind, url, false), m_outcome(std::move(outcome))
    {
    }
    // The profile is ignored; the outcome runs at once, inside start.
    void start(const trelk::qt::ConnectivityProfile&) override { m_outcome(*this); }
    // ignore is carried on UpdateFail. With true the session logs "Ignoring" and asks nothing, as
    // UpdatePassEndsWithoutAQuestion shows.
    void fail(const QString& message, bool ignore = false) { emit UpdateFail(message, ignore); }
    void succeed() { emit UpdateSuccess(); }
    void declined() { emit UpdateIgnored(); }

private:
    std::function<void(ScriptedUpdater&)> m_outcome;
};

// Each gateway path maps to a JSON list of answers. By default /my.policy_host answers once with
// <last_agent>1</last_agent>, ending the inspection after one POST, and /my.policy answers 200
// with no body.
struct Road {
    explicit Road(const std::string& profile, const std::string& policyHost = "")
        : gateway(R"({"/pre/config.php?version=2.0": [)" + profile + R"(], "/my.policy_host": [)" +
                  (policyHost.empty() ? std::string(R"({"status": 200, "body": "<last_agent>1</last_agent>"})") : policyHost) +
                  R"(], "/my.policy": [{"status": 200}]})")
    {
        // Every session the manager creates gets 5-second time-outs and an updater factory.
        manager.setSessionFactory([this](const trelk::qt::LaunchData& data, int kind) {
            auto session = std::make_unique<Session>(data, kind);
            session->setTimeouts(5000);
            // The update pass has tests of its own: here it ends as the test says.
            session->setUpdaterFactory(updater ? updater : [](int kind, const QUrl& url) {
                return QSharedPointer<trelk::qt::AutoUpdater>(
                    new ScriptedUpdater(kind, url, [](ScriptedUpdater& u) { u.succeed(); }));
            });
            return session;
        });
    }
    QUrl launch(const std::string& extra = "") const
    {
        return QUrl(QString::fromStdString("trelk-epi://launch?server=127.0.0.1&port=" +
                                           gateway.origin().substr(std::string("https://127.0.0.1:").size()) + "&protocol=https&sid=" +
                                           kSid + extra));
    }
    std::string site() const { return gateway.origin(); }
    // Launches and waits until no session is left.
    bool run(const std::string& extra = "")
    {
        // If the launch is refused, nothing is waited for and run returns false.
        const bool started = manager.CreateAndLaunchSession(launch(extra));
        // Waits up to 60 s for the last session to end; running past that makes run fail.
        if (started && !QTest::qWaitFor([this] { return manager.SessionCount() == 0; }, 60000))
            return false;
        // A further 100 ms of event handling before the test reads the log and the gateway's
        // requests.
        QTest::qWait(100);
        return started;
    }

    testsupport::ScriptedGateway gateway;
    SessionManager manager;
    // Empty unless a test sets it; the factory above then uses an updater that succeeds at once.
    Session::UpdaterFactory updater;
};

// A 200 answer to the profile request, its body a profile listing the given server addresses.
std::string profile(const std::vector<std::string>& serverIps)
{
    return R"({"status": 200, "body": )" + quoted(testsupport::ProfileBuilder().serverIps(serverIps).xml()) + "}";
}

TEST(SessionRoad, TrustedGatewayToTheLastAgent)
{
    CapturingErrorLog log;
    Road road(profile({"127.0.0.1"}),
              R"({"status": 200, "body": "<inspector_id>process_checker_inspector</inspector_id><inspector_data>trelkPolicyServer</inspector_data>"},)"
              R"({"status": 200, "body": "<last_agent>1</last_agent>"})");
    ASSERT_TRUE(road.gateway.ok()) << road.gateway.error();
    trustedSites()->AddSite(road.site());
    ASSERT_TRUE(road.run());
    EXPECT_THAT(road.gateway.requestLines(),
                testing::ElementsAre("GET /pre/config.php?version=2.0 HTTP/1.1", "POST /my.policy_host HTTP/1.1",
                                     "POST /my.policy_host HTTP/1.1"));
    EXPECT_THAT(log.lines(), Contains(HasSubstr("----Session " + kSid.substr(24) + " ends----\n")));
}

// The site is not added, so the trust question opens and is answered with the "btnDoNotAllow"
// button. No profile is fetched; the one request is a POST to /my.policy saying there is no
// inspection host.
void refusedRoad(const std::string& extra)
{
    CapturingErrorLog log;
    Road road(profile({}));
    ASSERT_TRUE(road.gateway.ok()) << road.gateway.error();
    // Still built, so the list exists in the usual folder without this site in it.
    trustedSites();
    // The answer is queued before run so it can close the box when it opens; Seen later tells
    // whether a box was found.
    ModalAnswer answer = ModalAnswer::Button("btnDoNotAllow");
    road.run(extra);
    EXPECT_TRUE(answer.Seen().found);
    EXPECT_THAT(road.gateway.requestLines(), testing::ElementsAre("POST /my.policy HTTP/1.1"));
    EXPECT_EQ(road.gateway.requestBodies()[0], "no-inspection-host=1");
    EXPECT_THAT(log.lines(), Contains(HasSubstr("Error occurred: Site not trusted")));
}

TEST(SessionRoad, UntrustedGatewayRefused)
{
    refusedRoad("");
}

// A launch URI flagged as an application launch still goes through the trust question.
TEST(SessionRoad, ApplicationLaunchStillAsked)
{
    // Any web page can write "applaunch" into a launch URI.
    refusedRoad("&applaunch=true");
}

// A 404 and a truncated profile each end the session with their own error. testing::Each shows
// that only profile requests were made and no policy step followed.
TEST(SessionRoad, ProfileAndServerAddressFailures)
{
    struct Case {
        const char* name;
        std::string profile;
        const char* error;
    } cases[] = {
        {"profile not found", R"({"status": 404})", "Error occurred: Network error"},
        {"broken profile", R"({"status": 200, "body": "<PROFILE><SERVERS>"})",
         "Error occurred: pre-config XML parsing failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingErrorLog log;
        Road road(c.profile);
        ASSERT_TRUE(road.gateway.ok()) << road.gateway.error();
        trustedSites()->AddSite(road.site());
        road.run();
        EXPECT_THAT(log.lines(), Contains(HasSubstr(c.error)));
        EXPECT_THAT(road.gateway.requestLines(), testing::Each(HasSubstr("/pre/config.php")));
    }
}

TEST(SessionRoad, ServerAddressMismatch)
{
    CapturingErrorLog log;
    Road road(profile({"192.0.2.1"}));
    ASSERT_TRUE(road.gateway.ok()) << road.gateway.error();
    trustedSites()->AddSite(road.site());
    ModalAnswer answer = ModalAnswer::Standard(QMessageBox::Ok);
    road.run();
    EXPECT_EQ(answer.Seen().text, "Your current network is vulnerable,Please change the network to establish the VPN");
    EXPECT_THAT(log.lines(), Contains(HasSubstr("Error occurred: Virtual Server IP invalid, Hence quitting connection")));
    EXPECT_THAT(road.gateway.requestLines(), testing::ElementsAre("GET /pre/config.php?version=2.0 HTTP/1.1"));
}

// buttons answer the update-failure questions in order. updaters is how many updaters the session
// makes, and so also how many profiles it fetches, since a retry fetches the profile again. posts
// is the count of policy-host POSTs expected.
void updateRoad(const std::vector<QMessageBox::StandardButton>& buttons, int updaters, size_t posts, const char* ends,
                std::function<void(ScriptedUpdater&)> outcome = [](ScriptedUpdater& u) { u.fail("update broke"); })
{
    CapturingErrorLog log;
    Road road(profile({}));
    ASSERT_TRUE(road.gateway.ok()) << road.gateway.error();
    trustedSites()->AddSite(road.site());
    int made = 0;
    // made is captured by reference; it stays alive because road.run returns before this function
    // does.
    road.updater = [&made, outcome](int kind, const QUrl& url) {
        ++made;
        return QSharedPointer<trelk::qt::AutoUpdater>(new ScriptedUpdater(kind, url, outcome));
    };
    std::vector<ModalAnswer> answers;
    for (QMessageBox::StandardButton button : buttons)
        answers.push_back(ModalAnswer::Standard(button));
    road.run();
    EXPECT_EQ(made, updaters);
    // Each bool adds 0 or 1, counting requests by path.
    size_t policyPosts = 0, profiles = 0;
    for (const std::string& line : road.gateway.requestLines()) {
        policyPosts += line.find("/my.policy_host") != std::string::npos;
        profiles += line.find("/pre/config.php") != std::string::npos;
    }
    EXPECT_EQ(policyPosts, posts);
    EXPECT_EQ(profiles, static_cast<size_t>(updaters));
    EXPECT_THAT(log.lines(), Contains(HasSubstr(ends)));
}

TEST(SessionRoad, UpdateFailureAnsweredYes)
{
    // Yes goes on despite the failure: one inspection POST, then a normal session end.
    updateRoad({QMessageBox::Yes}, 1, 1, "----Session 6d7e8f90 ends----\n");
}

TEST(SessionRoad, UpdateFailureAnsweredNo)
{
    // No stops with the updater's own message as the error and no inspection POST.
    updateRoad({QMessageBox::No}, 1, 0, "Error occurred: update broke");
}

TEST(SessionRoad, UpdateFailureAnsweredRetry)
{
    // A new profile download and a new updater, then Yes.
    updateRoad({QMessageBox::Retry, QMessageBox::Yes}, 2, 1, "----Session ");
}

// A failure the updater marks as ignorable, and an update the user declined: the inspection
// goes on without a question.
TEST(SessionRoad, UpdatePassEndsWithoutAQuestion)
{
    // Each case ends the update pass with its own outcome and expects its own log line.
    struct Case {
        const char* name;
        std::function<void(ScriptedUpdater&)> outcome;
        const char* logged;
    } cases[] = {
        {"ignorable failure", [](ScriptedUpdater& u) { u.fail("no usable version", true); },
         "Auto update of application failed: no usable version. Ignoring"},
        {"declined", [](ScriptedUpdater& u) { u.declined(); }, "Application update ignored by user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No answer is queued: a question would stay open until the session's time-out.
        updateRoad({}, 1, 1, c.logged, c.outcome);
    }
}

// The steps a session logged, in order.
std::vector<std::string> steps(const std::vector<std::string>& lines)
{
    // Takes the text between "Session <tag> step: " and the next newline in each line, so "Session
    // 6d7e8f90 step: profile\n" gives "profile". A line without a newline gives the rest of the
    // line.
    const std::string mark = "Session " + kSid.substr(24) + " step: ";
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        const size_t at = line.find(mark);
        if (at != std::string::npos)
            found.push_back(line.substr(at + mark.size(), line.find('\n', at) - at - mark.size()));
    }
    return found;
}

// One road, the steps its session logged checked. One road per test program: the manager asks
// the application to quit when its last session ends, and a later modal box would end at once.
void stepsRoad(bool trusted, const std::vector<QMessageBox::StandardButton>& updateAnswers,
               const std::vector<std::string>& expected)
{
    // The steps are read from the lines this log captures during the run.
    CapturingErrorLog log;
    Road road(profile({}));
    ASSERT_TRUE(road.gateway.ok()) << road.gateway.error();
    // A trusted road adds the gateway's site; an untrusted one only builds the list, so the
    // question is asked.
    if (trusted)
        trustedSites()->AddSite(road.site());
    else
        trustedSites();
    // Without update answers the default updater succeeds; with answers each pass fails, so a
    // question is asked after each pass.
    if (!updateAnswers.empty()) {
        road.updater = [](int kind, const QUrl& url) {
            return QSharedPointer<trelk::qt::AutoUpdater>(
                new ScriptedUpdater(kind, url, [](ScriptedUpdater& u) { u.fail("update broke"); }));
        };
    }
    // The trust answer is queued first because the trust question comes before any update
    // question.
    std::vector<ModalAnswer> answers;
    if (!trusted)
        answers.push_back(ModalAnswer::Button("btnDoNotAllow"));
    for (QMessageBox::StandardButton button : updateAnswers)
        answers.push_back(ModalAnswer::Standard(button));
    road.run();
    EXPECT_EQ(steps(log.lines()), expected);
}

TEST(SessionRoad, StepsToTheLastAgent)
{
    // "trust question" is logged even for a site already trusted, so every road starts with it.
    stepsRoad(true, {}, {"trust question", "profile", "address checks", "update", "inspection", "done"});
}

TEST(SessionRoad, StepsOfARefusedGateway)
{
    // Refusing the site skips straight to "done".
    stepsRoad(false, {}, {"trust question", "done"});
}

TEST(SessionRoad, StepsOfARetriedUpdate)
{
    // Retry repeats the profile, the address checks and the update before the inspection goes on.
    stepsRoad(true, {QMessageBox::Retry, QMessageBox::Yes},
              {"trust question", "profile", "address checks", "update", "profile", "address checks", "update",
               "inspection", "done"});
}

}  // namespace
