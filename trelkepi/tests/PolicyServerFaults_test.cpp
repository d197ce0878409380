// The policy-server client against a scripted daemon that misbehaves (support/
// fake_policy_server.py, installed as this program's "trelkPolicyServer"): every fault is a
// failed exchange within the deadline, with no crash and no process left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include "ChildProcesses.h"
#include "trelk/qt/EPChecker.h"

using trelk::qt::EPChecker;

namespace {

// Only a daemon that never answers meets the deadline; the others end by themselves, so they
// get a long one that a slow start of the scripted daemon on a loaded machine never reaches.
constexpr std::chrono::milliseconds kShortDeadline{1000};
constexpr std::chrono::milliseconds kLongDeadline{20000};

class FakeDaemon : public testing::Test
{
protected:
    void SetUp() override
    {
        m_checker.m_policyServerPath = QCoreApplication::applicationDirPath().toStdString() + "/trelkPolicyServer";
        m_checker.m_gatewayUrl = "https://127.0.0.1:1/";
        m_checker.m_sessionId = "0123456789abcdef0123456789abcdef";
        m_checker.m_inspectorId = "process_checker_inspector";
        m_checker.m_inspectorData = "anything";
    }
    void TearDown() override { unsetenv("TRELK_FAKE_MODE"); }

    EPChecker m_checker;
};

TEST_F(FakeDaemon, EveryFaultFailsTheExchange)
{
    struct Case {
        const char* mode;
        bool checkOk;  // RunCheck
        std::string result;
        bool versionOk;
        bool installOk;  // the install reply is its status alone
    } cases[] = {
        {"", true, "ok", true, true},
        // A complete reply with status 0 still counts; its bytes, NUL included, are the result.
        {"status-zero", true, std::string("fail\0text", 9), false, false},
        {"short-reply", false, "previous", false, true},
        {"half-number", false, "previous", false, false},
        {"early-exit", false, "previous", false, false},
        {"never-read", false, "previous", false, false},
        {"huge-length", false, "previous", false, true},
        {"silent", false, "previous", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        setenv("TRELK_FAKE_MODE", c.mode, 1);
        const std::string mode = c.mode;
        const auto deadline = mode == "never-read" || mode == "silent" ? kShortDeadline : kLongDeadline;
        m_checker.setTimeouts(deadline, deadline);
        m_checker.m_result = "previous";
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_EQ(m_checker.RunCheck(), c.checkOk);
        EXPECT_EQ(m_checker.m_result, c.result);
        std::string version = "unchanged";
        EXPECT_EQ(m_checker.GetPolicyServerVersion(version), c.versionOk);
        EXPECT_EQ(version, c.versionOk ? "ok" : "unchanged");
        EXPECT_EQ(m_checker.InstallOesisLibs("/tmp/p.tar", "c2ln", "1.0"), c.installOk);
        // Three exchanges, each bounded by its deadline.
        EXPECT_LT(elapsed.elapsed(), 3 * deadline.count() + 3000);
        EXPECT_TRUE(QTest::qWaitFor([] { return testsupport::childProcesses().empty(); }, 5000))
            << "a process was left behind";
    }
}

}  // namespace
