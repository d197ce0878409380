// The worker thread: start, wait, exit codes, restart. Cancellation lives in the suite
// WorkerCancel, which stays out of the ThreadSanitizer run (it does not support
// pthread_cancel).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <sys/syscall.h>
#include <unistd.h>

#include "UThread.h"
#include "support/CapturingErrorLog.h"

namespace {

// The routine's return value becomes the thread's exit code.
int returnSeven(void*)
{
    return 7;
}

// The thread wrapper catches the exception, logs its text, and leaves the exit code at 0.
int throwing(void*)
{
    throw std::runtime_error("routine failed");
}

struct Gate
{
    UEvent release{true, false};
    // Counts how many times the routine has started, so the test can show a refused run did not
    // start a second one.
    std::atomic<int> runs{0};
};

// Blocks until the test sets release, then returns 3.
int waitForGate(void* param)
{
    auto* gate = static_cast<Gate*>(param);
    ++gate->runs;
    gate->release.wait(USYNC_INFINITE);
    return 3;
}

// Blocks in a read of the pipe's read end, a cancellation point.
int blockInRead(void* param)
{
    // Nothing is ever written to the pipe, so this read blocks until the thread is cancelled.
    char byte;
    return static_cast<int>(read(*static_cast<int*>(param), &byte, 1));
}

struct Pipe
{
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe()
    {
        close(fds[0]);
        close(fds[1]);
    }
};

}  // namespace

TEST(UThreadTest, RoutineResultBecomesTheExitCode)
{
    UThread thread;
    ASSERT_TRUE(thread.Init(&returnSeven, nullptr));
    ASSERT_TRUE(thread.run());
    ASSERT_TRUE(thread.wait(USYNC_INFINITE));
    // Waiting again on a thread that has finished returns true at once.
    EXPECT_TRUE(thread.wait(0));
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(thread.getExitCode(), 7u);
    EXPECT_NE(thread.getTID(), 0u);
    // The thread ID differs from the test's own kernel thread ID, showing that the routine ran on
    // a separate thread.
    EXPECT_NE(thread.getTID(), static_cast<unsigned>(syscall(SYS_gettid)));
}

TEST(UThreadTest, ThrowingRoutineFinishesWithCodeZero)
{
    CapturingErrorLog log;
    UThread thread;
    thread.Init(&throwing, nullptr);
    ASSERT_TRUE(thread.run());
    ASSERT_TRUE(thread.wait(USYNC_INFINITE));
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(thread.getExitCode(), 0u);
    EXPECT_TRUE(log.contains("UThread::internal_run_proc, routine failed")) << log.text();
}

TEST(UThreadTest, RunWithoutRoutineStartsNothing)
{
    CapturingErrorLog log;
    UThread thread;
    // Without Init there is no routine, so run fails, logs, and nothing can be waited on.
    EXPECT_FALSE(thread.run());
    EXPECT_FALSE(thread.isRunning());
    EXPECT_FALSE(thread.wait(0));
    EXPECT_TRUE(log.contains("/UThread, ")) << log.text();
    EXPECT_TRUE(log.contains("UThread::run, m_runProc is NULL")) << log.text();
}

TEST(UThreadTest, RunAndInitRefusedWhileRunningThenRestartAfterFinish)
{
    CapturingErrorLog log;
    Gate gate;
    UThread thread;
    thread.Init(&waitForGate, &gate);
    ASSERT_TRUE(thread.run());
    EXPECT_TRUE(thread.isRunning());
    // run and Init are both refused while the routine is still blocked at the gate.
    EXPECT_FALSE(thread.run());
    EXPECT_FALSE(thread.Init(&returnSeven, nullptr));
    EXPECT_TRUE(log.contains("UThread::run(), Thread is not finished yet")) << log.text();
    // A 20 ms wait times out while the gate stays shut.
    EXPECT_FALSE(thread.wait(20));
    EXPECT_EQ(gate.runs, 1);

    gate.release.set();
    ASSERT_TRUE(thread.wait(USYNC_INFINITE));
    EXPECT_EQ(thread.getExitCode(), 3u);

    // A fresh run: events reset, exit code back to 0 until the new routine returns.
    log.clear();
    ASSERT_TRUE(thread.Init(&returnSeven, nullptr));
    EXPECT_TRUE(log.contains("UThread::Init, Thread run routine reset.")) << log.text();
    ASSERT_TRUE(thread.run());
    ASSERT_TRUE(thread.wait(USYNC_INFINITE));
    EXPECT_EQ(thread.getExitCode(), 7u);
}

TEST(UThreadTest, DestroyingAFinishedThreadDoesNotWait)
{
    const auto start = std::chrono::steady_clock::now();
    {
        UThread thread;
        thread.Init(&returnSeven, nullptr);
        ASSERT_TRUE(thread.run());
        ASSERT_TRUE(thread.wait(USYNC_INFINITE));
    }
    // A thread that has already finished is destroyed without the five-second wait shown in the
    // destructor test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(WorkerCancel, TerminateCancelsABlockedRead)
{
    Pipe pipe;
    UThread thread;
    thread.Init(&blockInRead, &pipe.fds[0]);
    ASSERT_TRUE(thread.run());
    EXPECT_FALSE(thread.wait(20));
    // terminate cancels the blocked read and records its argument as the exit code.
    ASSERT_TRUE(thread.terminate(5));
    EXPECT_EQ(thread.getExitCode(), 5u);
    EXPECT_FALSE(thread.isRunning());
    EXPECT_TRUE(thread.wait(0));

    // Nothing runs any more: refused without a log line.
    CapturingErrorLog log;
    // A second terminate after the thread has ended returns false, keeps code 5, and logs nothing.
    EXPECT_FALSE(thread.terminate(6));
    EXPECT_EQ(thread.getExitCode(), 5u);
    EXPECT_TRUE(log.lines().empty());
}

TEST(WorkerCancel, DestructorWaitsFiveSecondsThenCancels)
{
    CapturingErrorLog log;
    Pipe pipe;
    const auto start = std::chrono::steady_clock::now();
    {
        UThread thread;
        thread.Init(&blockInRead, &pipe.fds[0]);
        ASSERT_TRUE(thread.run());
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The destructor waits about five seconds for the blocked thread before cancelling it.
    EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
    EXPECT_LT(elapsed, std::chrono::seconds(9));
    EXPECT_TRUE(log.contains("Thread is not finished yet - terminate(Thread ID)")) << log.text();
    EXPECT_TRUE(log.contains("Working thread was terminated(Thread ID)")) << log.text();
    // Cancellation unwinds the thread's stack, and the wrapper logs this as a caught exception.
    EXPECT_TRUE(log.contains("EXCEPTION caught (forced stack unwind)")) << log.text();
}
