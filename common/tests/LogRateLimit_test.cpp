// The log limiter: one line per site and second inside a limiting scope, with the count of
// what it left out, on a clock the test moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IUErrorLog.h"
#include "ULogRateLimit.h"
#include "UException.h"
#include "support/CapturingErrorLog.h"

namespace {

unsigned long long g_nowMs = 0;

unsigned long long FakeNow()
{
    return g_nowMs;
}

// The lines of one site of this file, at a fixed line number.
void Repeated(int threshold, const char* text)
{
    ULOG_AT(threshold, "/site", "Repeated()", text);
}

std::vector<std::string> Texts(const CapturingErrorLog& log)
{
    std::vector<std::string> texts;
    for (const std::string& line : log.lines())
        texts.push_back(line.substr(line.rfind(", ") + 2, line.size() - line.rfind(", ") - 3));
    return texts;
}

}  // namespace

TEST(LogRateLimit, OneLinePerSiteAndSecondWithTheCountLeftOut)
{
    struct Hit {
        unsigned long long atMs;
        const char* text;
    };
    const struct {
        const char* name;
        std::vector<Hit> hits;
        std::vector<std::string> written;  // including the counts the scope's end reports
    } cases[] = {
        {"a single line", {{0, "a"}}, {"a"}},
        {"a burst, then the next second",
         {{0, "a"}, {10, "b"}, {500, "c"}, {999, "d"}, {1000, "e"}, {1999, "f"}},
         {"a", "... 3 more in the last second", "e", "... 1 more in the last second"}},
        {"lines a second apart all go out", {{0, "a"}, {1000, "b"}, {5000, "c"}}, {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        CapturingErrorLog log;
        ULogRateLimits limits(&FakeNow);
        {
            ULogRateLimitScope limited(limits);
            for (const Hit& hit : c.hits) {
                g_nowMs = hit.atMs;
                Repeated(ulog::kError, hit.text);
            }
        }
        EXPECT_EQ(Texts(log), c.written) << c.name;
        // Every line, the counts too, comes from the site.
        for (const std::string& line : log.lines())
            EXPECT_EQ(0u, line.find("1, /site, ")) << line;
    }
}

TEST(LogRateLimit, AMillionLinesInOneSecondWriteTwo)
{
    CapturingErrorLog log;
    ULogRateLimits limits(&FakeNow);
    g_nowMs = 0;
    {
        ULogRateLimitScope limited(limits);
        for (int i = 0; i < (1 << 20); ++i)
            Repeated(ulog::kError, "bad header");
    }
    EXPECT_EQ(Texts(log), (std::vector<std::string>{"bad header", "... 1048575 more in the last second"}));
}

TEST(LogRateLimit, OnlyErrorsAndWarningsOfAScopeAreLimited)
{
    CapturingErrorLog log;
    ULogRateLimits limits(&FakeNow);
    g_nowMs = 0;
    for (int i = 0; i < 2; ++i)
        Repeated(ulog::kError, "outside");  // no scope: written as ever
    {
        ULogRateLimitScope limited(limits);
        for (int i = 0; i < 2; ++i) {
            Repeated(ulog::kDetail, "detail");
            Repeated(ulog::kWarning, "warning");
            ULOG_AT(ulog::kWarning, "/other", "Other()", "another site");
            UException thrown(-1, "/thrower", "Thrower()", 7, "EXCEPTION - %s", "bad option");
            ERRORLOGLEVEL2("short line %d\n", i);
        }
        {
            // An inner scope's own set: its site starts a burst of its own.
            ULogRateLimits inner(&FakeNow);
            ULogRateLimitScope nested(inner);
            Repeated(ulog::kWarning, "inner");
        }
        Repeated(ulog::kWarning, "outer again");
    }
    const std::vector<std::string> expected = {
        "outside", "outside",
        "detail", "warning", "another site", "EXCEPTION - bad option", "short line 0",
        "detail",
        "inner",
        "... 2 more in the last second",  // the warning site: its second line and "outer again"
        "... 1 more in the last second",  // the other site
        "... 1 more in the last second",  // the exception
        "... 1 more in the last second",  // the short line, in its own form
    };
    const std::vector<std::string> texts = Texts(log);
    EXPECT_EQ(log.lines().back(), "2,,,, ... 1 more in the last second\n");
    EXPECT_EQ(texts, expected) << log.text();
}
