// UException building, copying and self-logging, and the shared catch sequence.
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "UCatch.h"
#include "UException.h"
#include "mac/m_sync.h"
#include "support/CapturingErrorLog.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Constructing an exception both formats its message and writes one line at priority 1, even at
// log level 0.
TEST(Exception, LogsItselfWhenBuilt)
{
    struct Case
    {
        const char* name;
        std::function<UException()> make;
        const char* message;
        const char* line;
    };
    const char* nullFormat = nullptr;
    const Case cases[] = {
        {"position, no code", [] { return UException(-1, "/src", "C::f", 12, "EXCEPTION - %s", "bad"); },
         "EXCEPTION - bad", "1, /src, 12, C::f, EXCEPTION - bad\n"},
        {"position and code", [] { return UException(5, "/src", "", 12, "m %d", 7); }, "m 7",
         "1, /src, 12, , (0x5) m 7\n"},
        {"negative code", [] { return UException(-2, "/src", "f", 1, "m"); }, "m",
         "1, /src, 1, f, (0xfffffffe) m\n"},
        {"no position, with code", [] { return UException(5, "m %s", "x"); }, "m x", "1, , 0, , m x\n"},
        {"message only", [] { return UException("50%% off"); }, "50% off", "1, , 0, , 50% off\n"},
        {"null format", [nullFormat] { return UException(nullFormat); },
         "UException::UException(LPCTSTR lpszMsg, ...) - template parameter is NULL",
         "1, , 0, , UException::UException(LPCTSTR lpszMsg, ...) - template parameter is NULL\n"},
    };
    for (const Case& c : cases) {
        CapturingErrorLog log(0);  // written whatever the level
        UException e = c.make();
        EXPECT_STREQ(e.what(), c.message) << c.name;
        EXPECT_THAT(log.lines(), ElementsAre(c.line)) << c.name;
    }
}

// The message is cut at 5119 characters like a log line; a function name of 1000 characters is
// kept, 1001 is dropped to empty, and the file is unaffected.
TEST(Exception, LongTextsAreCutOrDropped)
{
    CapturingErrorLog log;
    std::string longMessage(6000, 'm');
    std::string function1000(1000, 'f');
    std::string function1001(1001, 'f');
    UException cut(-1, "%s", longMessage.c_str());
    EXPECT_EQ(std::string(cut.getMessage()), longMessage.substr(0, 5119));

    UException kept(-1, "/a", function1000.c_str(), 3, "x");
    EXPECT_EQ(std::string(kept.getFunction()), function1000);
    UException dropped(-1, "/a", function1001.c_str(), 3, "x");
    EXPECT_STREQ(dropped.getFunction(), "");
    EXPECT_STREQ(dropped.getFile(), "/a");
}

TEST(Exception, CopiesAreDeepAndSilent)
{
    CapturingErrorLog log;
    UException original(9, "/f", "g", 4, "text");
    // Cleared so that only lines from the copies below would show.
    log.clear();

    UException copy(original);
    UException assigned;
    assigned = original;
    // Assigning through a reference to itself must keep the fields intact.
    const UException& same = assigned;  // a self-assignment the compiler does not flag
    assigned = same;
    original.setMessage("changed");
    // The copies keep every field after the original changes, so they share no storage with it.
    for (const UException* e : {&copy, &assigned}) {
        EXPECT_STREQ(e->getMessage(), "text");
        EXPECT_STREQ(e->getFile(), "/f");
        EXPECT_STREQ(e->getFunction(), "g");
        EXPECT_EQ(e->getLine(), 4);
        EXPECT_EQ(e->getCode(), 9);
    }
    // setMessage on the original also reset its code to -1 and its file to empty.
    EXPECT_EQ(original.getCode(), -1);
    EXPECT_STREQ(original.getFile(), "");
    EXPECT_THAT(log.lines(), IsEmpty());

    UException empty;
    EXPECT_STREQ(empty.what(), "");
    EXPECT_FALSE(empty.hasMessage());
    // setUnknown gives the fixed text "unknown exception" and stores the code.
    empty.setUnknown(3);
    EXPECT_STREQ(empty.what(), "unknown exception");
    EXPECT_EQ(empty.getCode(), 3);
}

// A standard exception is logged with its what() text, and anything else as "Unknown exception".
TEST(Exception, LogCurrentExceptionNamesWhatIsInFlight)
{
    CapturingErrorLog log;
    UException e;
    try {
        throw std::runtime_error("boom");
    } catch (...) {
        e.logCurrentException();
    }
    try {
        throw 5;
    } catch (...) {
        e.logCurrentException();
    }
    EXPECT_THAT(log.lines(), ElementsAre("1, , 0, , boom\n", "1, , 0, , Unknown exception\n"));
}

// The catch sequence: each kind reaches its handler, returns its code and logs its line.
TEST(CatchLadder, EachKindReachesItsHandler)
{
    struct Case
    {
        const char* name;
        std::function<void()> thrower;
        int result;
        const char* text;      // the catch line's text, or null for none
        const char* ownMessage;
        int ownCode;
    };
    // Columns: what the catch returns, the text of its log line, then what it leaves in the
    // caller's own exception. A break returns 0 and logs nothing. A library exception returns its
    // code and is copied into own. A standard exception returns -1 and logs the site with what().
    // Anything else returns -1 and puts the site text into own.
    const Case cases[] = {
        {"break", [] { throw UBreakException(); }, 0, nullptr, "", -1},
        {"library exception", [] { throw UException(7, "boom"); }, 7, "EXCEPTION caught: L::op - EXCEPTION", "boom", 7},
        {"standard exception", [] { throw std::logic_error("bad"); }, -1, "L::op - EXCEPTION, bad", "", -1},
        {"anything else", [] { throw 42; }, -1, "EXCEPTION caught: L::op - EXCEPTION", "L::op - EXCEPTION", -1},
    };
    for (const Case& c : cases) {
        CapturingErrorLog log;
        UException own;
        int line = __LINE__ + 1;
        // The lambda returns 99 only if nothing is thrown, which no row does.
        int rc = UGuard(UCATCH_SITE("L::op - EXCEPTION", "op"), &own, [&] { c.thrower(); return 99; });
        EXPECT_EQ(rc, c.result) << c.name;
        EXPECT_STREQ(own.getMessage(), c.ownMessage) << c.name;
        EXPECT_EQ(own.getCode(), c.ownCode) << c.name;
        // The catch line carries the file tag and the line of the UGuard call.
        std::string catchLine = c.text ? "1, /Exception_test, " + std::to_string(line) + ", , " + c.text + "\n" : "";
        std::vector<std::string> lines = log.lines();
        if (c.text) {
            ASSERT_FALSE(lines.empty()) << c.name;
        }
        // Only the last line is compared, because a library exception logs its own line when it is
        // constructed, before the catch line.
        EXPECT_EQ(lines.empty() ? "" : lines.back(), catchLine) << c.name;
    }
}

// At level 0 the catch still returns -1 but writes nothing. UGuard passes back 12 from a callable,
// 0 from one returning void, and accepts a null own.
TEST(CatchLadder, QuietBelowLevel1AndPassesResults)
{
    CapturingErrorLog log(0);
    int rc = 0;
    try {
        throw std::runtime_error("x");
    } catch (...) {
        rc = UCatchCurrent(UCATCH_SITE("L", "op"), nullptr);
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(UGuard(UCATCH_SITE("L", "op"), nullptr, [] { return 12; }), 12);
    EXPECT_EQ(UGuard(UCATCH_SITE("L", "op"), nullptr, [] {}), 0);
    EXPECT_THAT(log.lines(), IsEmpty());
}

// A cancelled thread's unwinding is logged and passes on: the thread still ends cancelled.
TEST(CatchLadderThread, ForcedUnwindIsLoggedAndRethrown)
{
    CapturingErrorLog log;
    // Static because the thread function is a captureless lambda turned into a plain function
    // pointer.
    static UEvent* started;
    UEvent event(false, false);
    started = &event;
    static int siteLine;
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void*) -> void* {
                      // Recorded from inside the thread so the expected line can name the UGuard
                      // call below.
                      siteLine = __LINE__ + 1;
                      UGuard(UCATCH_SITE("Worker::run - EXCEPTION", "run"), nullptr, [] {
                          started->set();
                          for (;;) {
                              pthread_testcancel();
                              usleep(1000);
                          }
                      });
                      return nullptr;  // not reached: the unwinding passes on
                  },
                  nullptr),
              0);
    // Cancel only once the thread is inside UGuard, so the unwind passes through the catch site.
    ASSERT_EQ(event.wait(USYNC_INFINITE), 0);
    pthread_cancel(thread);
    void* exitValue = nullptr;
    pthread_join(thread, &exitValue);
    // PTHREAD_CANCELED shows that UGuard rethrew the unwind instead of swallowing it.
    EXPECT_EQ(exitValue, PTHREAD_CANCELED);
    EXPECT_THAT(log.lines(),
                ElementsAre("1, /Exception_test, " + std::to_string(siteLine) +
                            ", run, EXCEPTION caught (forced stack unwind), Worker::run - EXCEPTION\n"));
}

}  // namespace
