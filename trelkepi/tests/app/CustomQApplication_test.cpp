// The application object in-process, where the platform's URL-open events can be made: the
// program's own object is the QApplication of this test program (see main below).
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QFileOpenEvent>
#include <QTimer>

#include <csignal>
#include <cstdlib>

#include "RuntimeFolder.h"
#include "support/CapturingErrorLog.h"
#include "trelk/qt/CustomQApplication.h"

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:libfontconfig.so\n";
}

namespace {

using testing::HasSubstr;

trelk::qt::CustomQApplication& app()
{
    return *static_cast<trelk::qt::CustomQApplication*>(QCoreApplication::instance());
}

/// Runs the event loop until something exits it, or answers -1 after `ms`.
int runLoop(int ms)
{
    QTimer::singleShot(ms, [] { QCoreApplication::exit(-1); });
    return QCoreApplication::exec();
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const auto& line : lines)
        all += line;
    return all;
}

// One case: the no-request flag, once cleared, stays clear for the life of the object.
TEST(CustomQApplication, UrlOpenEvents)
{
    CapturingErrorLog log(63);

    // No request yet: the check ends the loop with 0.
    QTimer::singleShot(0, &app(), &trelk::qt::CustomQApplication::quitIfNoSession);
    EXPECT_EQ(runLoop(2000), 0);
    EXPECT_THAT(joined(log.lines()), HasSubstr("Qutting application because no valid session exist"));

    // An empty URL is consumed and changes nothing, not even the flag.
    QFileOpenEvent empty{QUrl()};
    EXPECT_TRUE(QCoreApplication::sendEvent(&app(), &empty));
    QTimer::singleShot(0, &app(), &trelk::qt::CustomQApplication::quitIfNoSession);
    EXPECT_EQ(runLoop(2000), 0);

    // A URL launches (refused here: an unknown scheme) and clears the flag for good.
    log.clear();
    QFileOpenEvent open{QUrl("other-scheme://gateway/x")};
    EXPECT_TRUE(QCoreApplication::sendEvent(&app(), &open));
    EXPECT_THAT(joined(log.lines()), HasSubstr("Unsupported external protocol handler request other-scheme"));
    runLoop(100);  // whatever quit request the refusal made
    log.clear();
    QTimer::singleShot(0, &app(), &trelk::qt::CustomQApplication::quitIfNoSession);
    EXPECT_EQ(runLoop(300), -1);
    EXPECT_THAT(joined(log.lines()), testing::Not(HasSubstr("Qutting")));
}

TEST(CustomQApplication, QtVersionComparison)
{
    CapturingErrorLog log(63);
    struct Case {
        const char* current;
        bool lower;
    } cases[] = {{"5.5.1", false}, {"5.5.0", true}, {"5.4.2", true}, {"5.10.0", false},
                 {"5.15.8", false}, {"4.99.99", true}, {"6.0.0", false}};
    for (const auto& c : cases)
        EXPECT_EQ(trelk::qt::isQtVersionLower(c.current, "5.5.1"), c.lower) << c.current;

    // A text that is no three-part version is logged and let through.
    EXPECT_FALSE(trelk::qt::isQtVersionLower("5.15", "5.5.1"));
    EXPECT_FALSE(trelk::qt::isQtVersionLower("5.15.2-beta", "5.5.1"));
    EXPECT_THAT(joined(log.lines()), HasSubstr("version parsing failed, still continue..., 5.15, 5.5.1"));
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const RuntimeFolder runtime;
    trelk::qt::CustomQApplication application(argc, argv, "trelk-epi");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
