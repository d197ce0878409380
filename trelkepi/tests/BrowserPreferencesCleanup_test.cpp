// The browser cleanup over real preference files in a scratch home folder.
#include "trelk/qt/BrowserPreferencesCleanup.h"

#include "TestUserEnvironment.h"
#include "ModalAnswer.h"
#include "support/ChildTestRun.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <fnmatch.h>
#include <sys/wait.h>

namespace {

using namespace trelk::qt;

// The only scheme the cleanup removes in these tests.
const std::vector<std::string> kSchemes{"trelk-epi"};

// Reads a fixture under TRELK_TEST_DATA_DIR/browsers whole, in binary mode; a missing fixture
// yields an empty string.
std::string Fixture(const std::string& name)
{
    std::ifstream in(std::string(TRELK_TEST_DATA_DIR "/browsers/") + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Requires from to occur exactly once, so the expected text is unambiguous; if from is absent, a
// failure is recorded and the text is returned unchanged.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Each test starts with a Chrome profile and a Firefox profile that both hold the trelk-epi
// scheme, plus two Firefox folders that are not profiles.
class BrowserCleanupTest : public ScratchHomeTest
{
protected:
    void SetUp() override
    {
        ScratchHomeTest::SetUp();
        Make(".config/google-chrome/Default");
        Make(".mozilla/firefox/ab12cd34.default-esr");
        Make(".mozilla/firefox/Crash Reports");
        Make(".mozilla/firefox/no-profile");
        // The files get different modes, so tests can check that each file keeps its own mode
        // after it is replaced.
        Put(".config/google-chrome/Local State", Fixture("chrome/Local State"), 0600);
        Put(".config/google-chrome/Default/Preferences", Fixture("chrome/Default/Preferences"), 0640);
        // Only this Firefox folder holds prefs.js; the two others below have a handlers.json
        // alone.
        Put(Profile() + "prefs.js", "// prefs\n", 0600);
        Put(Profile() + "handlers.json", Fixture("firefox/handlers.json"), 0644);
        Put(Profile() + "mimeTypes.rdf", Fixture("firefox/mimeTypes.rdf"), 0600);
        // Neither of these is a profile: each would fail if it were taken for one.
        Put(".mozilla/firefox/Crash Reports/handlers.json", "{", 0600);
        Put(".mozilla/firefox/no-profile/handlers.json", "{", 0600);
    }
    void TearDown() override
    {
        // Drops any user lookup a test installed, so later tests look up users without it.
        setUserLookup({});
        ModalAnswer::Reset();
        ScratchHomeTest::TearDown();
    }

    static std::string Profile() { return ".mozilla/firefox/ab12cd34.default-esr/"; }
    std::string Path(const std::string& relative) const { return home + "/" + relative; }
    void Make(const std::string& relative) const
    {
        // The path is quoted for the shell, which copes with the space in "Crash Reports".
        ASSERT_EQ(std::system(("mkdir -p '" + Path(relative) + "'").c_str()), 0);
    }
    void Put(const std::string& relative, const std::string& content, mode_t mode) const
    {
        WriteFile(Path(relative), content);
        // The mode is set after writing, so it is exactly the given one and not narrowed by the
        // umask.
        ASSERT_EQ(chmod(Path(relative).c_str(), mode), 0);
    }
    std::string Read(const std::string& relative) const { return ReadFile(Path(relative)); }
    struct stat Status(const std::string& relative) const
    {
        struct stat status = {};
        // lstat describes a link itself rather than its target.
        EXPECT_EQ(lstat(Path(relative).c_str(), &status), 0) << relative;
        return status;
    }

    std::string ChromeLocalStateCleaned() const
    {
        // Expected result: the fixture with the trelk-epi entry removed from its scheme table; the
        // "data" entry before it pins the one place to change.
        return Replaced(Fixture("chrome/Local State"), "\"data\":true,\"trelk-epi\":false,", "\"data\":true,");
    }
    std::string ChromePreferencesCleaned() const
    {
        return Replaced(Fixture("chrome/Default/Preferences"), "\"excluded_schemes\":{\"trelk-epi\":false}",
                        "\"excluded_schemes\":{}");
    }
    std::string HandlersCleaned() const
    {
        // The whole trelk-epi handler entry, including the comma before it, is expected to go.
        return Replaced(Fixture("firefox/handlers.json"),
                        ",\"trelk-epi\":{\"action\":2,\"ask\":false,\"handlers\":[{\"name\":\"trelkepi\",\"path\":\"/opt/"
                        "trelk/epi/trelkepi\"}]}",
                        "");
    }
};

// After one run every file equals its cleaned form and keeps its mode and owner; a changed inode
// shows the file was replaced.
TEST_F(BrowserCleanupTest, RemovesTheSchemeFromEveryFileAndASecondRunWritesNothing)
{
    const struct stat before = Status(".config/google-chrome/Default/Preferences");
    cleanupChromePreferences(kSchemes, "");
    cleanupFirefoxPreferences(kSchemes, "");

    EXPECT_EQ(Read(".config/google-chrome/Local State"), ChromeLocalStateCleaned());
    EXPECT_EQ(Read(".config/google-chrome/Default/Preferences"), ChromePreferencesCleaned());
    EXPECT_EQ(Read(Profile() + "handlers.json"), HandlersCleaned());
    EXPECT_EQ(Read(Profile() + "mimeTypes.rdf"), Fixture("firefox/mimeTypes.cleaned.rdf"));
    const struct stat after = Status(".config/google-chrome/Default/Preferences");
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not rewritten in place";
    EXPECT_EQ(Status(Profile() + "handlers.json").st_mode & 07777, 0644u);

    // Nothing is left to remove: no file is replaced again.
    const ino_t inode = Status(Profile() + "mimeTypes.rdf").st_ino;
    cleanupChromePreferences(kSchemes, "");
    cleanupFirefoxPreferences(kSchemes, "");
    EXPECT_EQ(Status(Profile() + "mimeTypes.rdf").st_ino, inode);
    EXPECT_EQ(Status(".config/google-chrome/Default/Preferences").st_ino, after.st_ino);
}

TEST_F(BrowserCleanupTest, MissingFilesAreNothingToCleanAndErrorsAreAllReported)
{
    // Without "Local State" Chrome keeps no scheme entries: the step ends there, and
    // "Default/Preferences" stays as it is.
    ASSERT_EQ(unlink(Path(".config/google-chrome/Local State").c_str()), 0);
    EXPECT_NO_THROW(cleanupChromePreferences(kSchemes, ""));
    EXPECT_EQ(Read(".config/google-chrome/Default/Preferences"), Fixture("chrome/Default/Preferences"));
    Put(".config/google-chrome/Local State", Fixture("chrome/Local State"), 0600);

    // With Preferences and mimeTypes.rdf gone, the remaining files are still cleaned.
    ASSERT_EQ(unlink(Path(".config/google-chrome/Default/Preferences").c_str()), 0);
    ASSERT_EQ(unlink(Path(Profile() + "mimeTypes.rdf").c_str()), 0);
    cleanupChromePreferences(kSchemes, "");
    cleanupFirefoxPreferences(kSchemes, "");
    EXPECT_EQ(Read(".config/google-chrome/Local State"), ChromeLocalStateCleaned());
    EXPECT_EQ(Read(Profile() + "handlers.json"), HandlersCleaned());

    // A broken "Local State" is reported even though "Default/Preferences" is missing.
    Put(".config/google-chrome/Local State", "{\"excluded_schemes\":{\"trelk-epi\":true", 0600);
    // The message collects issues numbered from #1, each one ending with "; ".
    try {
        cleanupChromePreferences(kSchemes, "");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), ("Multiple issues occured during operation: #1:File \"" + home +
                                "/.config/google-chrome/Local State\": not well-formed JSON, left unchanged; ")
                                   .c_str());
    }
    // One profile's error does not stop the next file.
    Put(Profile() + "handlers.json", "{\"schemes\":{\"trelk-epi\":", 0600);
    Put(Profile() + "mimeTypes.rdf", Fixture("firefox/mimeTypes.rdf"), 0600);
    try {
        cleanupFirefoxPreferences(kSchemes, "");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("One or multiple errors occured during cleanup: File \"", 0), 0u) << e.what();
    }
    EXPECT_EQ(Read(Profile() + "mimeTypes.rdf"), Fixture("firefox/mimeTypes.cleaned.rdf"));

    // Without the browsers' folders there is nothing to do.
    ASSERT_EQ(std::system(("rm -rf '" + home + "/.config' '" + home + "/.mozilla'").c_str()), 0);
    EXPECT_NO_THROW(cleanupChromePreferences(kSchemes, ""));
    EXPECT_NO_THROW(cleanupFirefoxPreferences(kSchemes, ""));
}

TEST_F(BrowserCleanupTest, TooBigFileIsNotEdited)
{
    std::string big = Fixture("firefox/handlers.json");
    // kPreferenceFileLimit spaces after the first byte push the file past the limit by the
    // fixture's own size; the message states the limit in bytes.
    big.insert(1, std::string(kPreferenceFileLimit, ' '));
    Put(Profile() + "handlers.json", big, 0600);
    try {
        cleanupFirefoxPreferences(kSchemes, "");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("handlers.json\" is too big (more than 52428800 bytes)"), std::string::npos)
            << e.what();
    }
    // The size is unchanged, so the file was not rewritten.
    EXPECT_EQ(Status(Profile() + "handlers.json").st_size, static_cast<off_t>(big.size()));
}

TEST_F(BrowserCleanupTest, HomeFolderOfTheUserOrTheCurrentOne)
{
    // An empty name means the current user, whose home here is the scratch home; an unknown name
    // throws and names that user.
    EXPECT_EQ(getHomeFolder(""), home);
    try {
        getHomeFolder("no-such-user-trelk");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "failed to get home folder for user: no-such-user-trelk");
    }
    // With no HOME variable in this test environment, even the lookup for root throws, and so does
    // a Firefox cleanup for the current user.
    env.hasHomeVariable = false;
    EXPECT_THROW(getHomeFolder("root"), std::runtime_error);
    EXPECT_THROW(cleanupFirefoxPreferences(kSchemes, ""), std::runtime_error);
}

// As root for another user: nothing is reached through a link, and only that user's files
// are edited, keeping their owner.
TEST_F(BrowserCleanupTest, AnotherUsersFilesAreOpenedWithoutFollowingLinks)
{
    if (!RunningAsRoot())
        GTEST_SKIP() << "needs root to act for another user";
    const uid_t nobody = TestUserEnvironment::NOBODY;
    // A file the link points at, outside the user's home and not theirs.
    const std::string outside = home + "-outside.json";
    WriteFile(outside, Fixture("firefox/handlers.json"));
    ASSERT_EQ(unlink(Path(Profile() + "handlers.json").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), Path(Profile() + "handlers.json").c_str()), 0);
    // The whole home goes to ids 65534, the same ids that the lookup below reports for the user.
    ASSERT_EQ(std::system(("chown -R 65534:65534 '" + home + "'").c_str()), 0);
    // One file stays root's: not edited.
    ASSERT_EQ(chown(Path(".config/google-chrome/Local State").c_str(), 0, 0), 0);
    // The lookup knows only "someone", pointing at the scratch home with the nobody ids; any other
    // name is reported as not found.
    setUserLookup([&](const std::string& name, UserHome& found) {
        if (name != "someone")
            return false;
        found = UserHome{home, nobody, nobody};
        return true;
    });

    // The Firefox step fails on the linked handlers.json, and the file outside the home stays
    // untouched.
    try {
        cleanupFirefoxPreferences(kSchemes, "someone");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("is a symbolic link, not followed"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(outside), Fixture("firefox/handlers.json"));
    unlink(outside.c_str());
    // The other file in the same profile is still cleaned and stays owned by the user.
    EXPECT_EQ(Read(Profile() + "mimeTypes.rdf"), Fixture("firefox/mimeTypes.cleaned.rdf"));
    EXPECT_EQ(Status(Profile() + "mimeTypes.rdf").st_uid, nobody);

    // The Chrome step refuses the root-owned Local State and leaves it as it was, yet
    // Default/Preferences is cleaned and keeps its owner, group and mode.
    try {
        cleanupChromePreferences(kSchemes, "someone");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("does not belong to the user"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Read(".config/google-chrome/Local State"), Fixture("chrome/Local State"));
    EXPECT_EQ(Read(".config/google-chrome/Default/Preferences"), ChromePreferencesCleaned());
    const struct stat preferences = Status(".config/google-chrome/Default/Preferences");
    EXPECT_EQ(preferences.st_uid, nobody);
    EXPECT_EQ(preferences.st_gid, nobody);
    EXPECT_EQ(preferences.st_mode & 07777, 0640u);

    // A linked folder on the way is not followed either.
    ASSERT_EQ(std::system(("mv '" + home + "/.mozilla' '" + home + "/real-mozilla' && ln -s real-mozilla '" + home +
                           "/.mozilla'").c_str()),
              0);
    EXPECT_THROW(cleanupFirefoxPreferences(kSchemes, "someone"), std::runtime_error);
}

// With these settings only the command's last path part counts, compared whole and without regard
// to case: chrome matches, while chromium, google-chrome and a folder named chrome do not.
TEST(ProcessMatcher, MatchesTheFileNameAsTheCleanupAsks)
{
    trelk::system::ProcessMatcher chrome;
    chrome.pattern = "chrome";
    chrome.matchMethod = 5;
    chrome.nameOnly = 1;
    chrome.caseInsensitive = true;
    chrome.fnmatchFlags = FNM_CASEFOLD | FNM_NOESCAPE;
    struct Case {
        const char* command;
        bool matches;
    } cases[] = {
        {"/opt/google/chrome/chrome", true}, {"CHROME", true},        {"/usr/lib/chromium/chromium", false},
        {"google-chrome", false},            {"<unknown>", false},    {"/chrome/other", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chrome(ProcessInfo{1, c.command}), c.matches) << c.command;

    // A wildcard pattern with FNM_CASEFOLD matches Chromium; matchMethod 4 is rejected with
    // runtime_error.
    trelk::system::ProcessMatcher wildcard = chrome;
    wildcard.matchMethod = 2;
    wildcard.pattern = "chrom*";
    EXPECT_TRUE(wildcard(ProcessInfo{1, "/usr/bin/Chromium"}));
    wildcard.matchMethod = 4;
    EXPECT_THROW(wildcard(ProcessInfo{1, "x"}), std::runtime_error);
}

// The question with stand-in browsers: copies of sleep named "chrome" and "chromium". The
// test runs in a PID namespace of its own (a child run of this program under unshare), so it
// sees only its own stand-ins and no other program on the machine sees them.
TEST_F(BrowserCleanupTest, QuestionWaitsUntilTheBrowsersAreClosed)
{
    // Outer run: the test re-runs itself as a child under unshare, in a new PID namespace with
    // /proc mounted afresh, marked by the environment variable; only the inner run does the work.
    if (!qEnvironmentVariableIsSet("TRELK_OWN_PID_NAMESPACE")) {
        if (!RunningAsRoot())
            GTEST_SKIP() << "needs root for a PID namespace of its own";
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TRELK_OWN_PID_NAMESPACE", "1");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start("unshare", {"--pid", "--fork", "--mount-proc", QCoreApplication::applicationFilePath(),
                                QString::fromStdString(currentTestFilter())});
        // The outer run waits up to two minutes for the child to finish.
        ASSERT_TRUE(child.waitForFinished(120000));
        const std::string output = child.readAll().toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
        EXPECT_EQ(child.exitCode(), 0) << output;
        // Success needs a normal exit, status zero, and an output that ranOnePassingTest accepts.
        EXPECT_TRUE(ranOnePassingTest(output)) << output;
        return;
    }
    const std::string chrome = home + "/bin/chrome";
    const std::string chromium = home + "/bin/chromium";
    Make("bin");
    // Copies of sleep, started with 30 seconds, stand in for the two browsers.
    ASSERT_EQ(std::system(("cp /bin/sleep '" + chrome + "' && cp /bin/sleep '" + chromium + "'").c_str()), 0);
    QCoreApplication::setApplicationName("Trelk Endpoint Inspector");

    auto start = [](const std::string& program) {
        auto* process = new QProcess;
        process->start(QString::fromStdString(program), {"30"});
        EXPECT_TRUE(process->waitForStarted());
        return process;
    };
    auto stop = [](QProcess* process) {
        process->kill();
        process->waitForFinished();
        delete process;
    };
    QProcess* other = start(chromium);
    QProcess* browser = start(chrome);
    // Of the two copies, only the one named chrome is listed as a running browser.
    std::vector<ProcessInfo> running = listRunningBrowsers();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].command, chrome);
    EXPECT_EQ(running[0].pid, browser->processId());

    // No: nothing is touched, and the cleanup fails.
    ModalAnswer no = ModalAnswer::Standard(QMessageBox::No);
    EXPECT_FALSE(cleanupBrowserPreferences("trelk-epi", ""));
    ASSERT_TRUE(no.Seen().found);
    EXPECT_EQ(no.Seen().title, "Trelk Endpoint Inspector");
    EXPECT_EQ(no.Seen().icon, QMessageBox::NoIcon);
    // The box has the application's name as title, no icon, Retry and No buttons, and each running
    // browser listed as an HTML list item.
    EXPECT_EQ(no.Seen().buttons, QMessageBox::Retry | QMessageBox::No);
    EXPECT_NE(no.Seen().text.indexOf("<li>" + QString::fromStdString(chrome) + "</li>"), -1) << no.Seen().text.toStdString();
    EXPECT_EQ(Read(".config/google-chrome/Local State"), Fixture("chrome/Local State"));
    // Escape is no Retry either, so askToCloseBrowsers returns false.
    ModalAnswer escape = ModalAnswer::Key(Qt::Key_Escape);
    EXPECT_FALSE(askToCloseBrowsers());
    // Closed by something else than the user, the box answers nothing, which is no Retry.
    ModalAnswer hidden([](QWidget* box) { box->hide(); });
    EXPECT_FALSE(askToCloseBrowsers());
    EXPECT_TRUE(hidden.Seen().found);

    // Retry while it still runs asks again; Retry after it ended goes on.
    ModalAnswer retry = ModalAnswer::Standard(QMessageBox::Retry);
    ModalAnswer retryAfterClosing([&](QWidget* box) {
        stop(browser);
        browser = nullptr;
        qobject_cast<QMessageBox*>(box)->button(QMessageBox::Retry)->click();
    });
    EXPECT_TRUE(cleanupBrowserPreferences("trelk-epi", ""));
    EXPECT_TRUE(retryAfterClosing.Seen().found);
    EXPECT_EQ(Read(".config/google-chrome/Local State"), ChromeLocalStateCleaned());
    EXPECT_EQ(Read(Profile() + "mimeTypes.rdf"), Fixture("firefox/mimeTypes.cleaned.rdf"));
    // browser is already null if the callback stopped it.
    if (browser)
        stop(browser);
    stop(other);
}

}  // namespace
