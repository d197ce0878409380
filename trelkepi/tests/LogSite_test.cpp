// The desktop program's log sites: full signatures, the append rule, the level thresholds.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QString>

#include "support/CapturingErrorLog.h"
#include "trelk/SystemError.h"
#include "trelk/qt/LogSite.h"

namespace trelk::qt {
// Declared in trelk::qt so the logged signature shows the fully qualified function name.
struct LogProbe {
    bool Run(const std::string& id, uint32_t n)
    {
        EPI_LOG_ERROR("Unknown inspector ID =", id);
        EPI_LOG_DETAIL("%1 of %2", QString::fromUtf8("caf\xc3\xa9"), n);
        EPI_LOG_WARNING("plain");
        return true;
    }
};
}  // namespace trelk::qt

namespace {

TEST(LogSite, FullSignatureAndAppendRule)
{
    // At this level all three sites log. ERROR appends its extra value after ", ", and DETAIL
    // fills %1 and %2 in order, UTF-8 text included.
    CapturingErrorLog log(63);
    trelk::qt::LogProbe().Run("Process_checker", 7);
    EXPECT_THAT(log.lines(), testing::ElementsAre(
        "1, /LogSite_test, 15, bool trelk::qt::LogProbe::Run(const std::string&, uint32_t), "
        "Unknown inspector ID =, Process_checker\n",
        "48, /LogSite_test, 16, bool trelk::qt::LogProbe::Run(const std::string&, uint32_t), "
        "caf\xc3\xa9 of 7\n",
        "2, /LogSite_test, 17, bool trelk::qt::LogProbe::Run(const std::string&, uint32_t), plain\n"));
}

TEST(LogSite, DetailLinesNeedALevelAbove47)
{
    CapturingErrorLog log(47);
    trelk::qt::LogProbe().Run("x", 1);
    // At 47 the detail line is dropped, leaving the error and the warning.
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(SystemError, MessageThenSystemText)
{
    // what() joins the message and the system's text for the error number with ": ", and code()
    // keeps that number.
    const trelk::SystemError error("pipe() returned an error", EMFILE);
    EXPECT_STREQ(error.what(), "pipe() returned an error: Too many open files");
    EXPECT_EQ(error.code().value(), EMFILE);
}

}  // namespace
