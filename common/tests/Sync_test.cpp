// Synchronisation objects: wait results, recursion, real contention between threads, the
// tick counter and the sleep.
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mac/m_sync.h"
#include "support/CapturingErrorLog.h"
#include "support/ThreadAsleep.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, truncated.
long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs `body` on a helper thread that holds `mutex` meanwhile.
void whileHeldElsewhere(UMutex& mutex, const std::function<void()>& body)
{
    // held tells the caller that the helper owns the mutex, and done keeps it owned until body has
    // run. Both are manual-reset, so a set that comes before its wait is not lost.
    UEvent held(true, false), done(true, false);
    std::thread owner([&] {
        mutex.lock();
        held.set();
        done.wait();
        mutex.unlock();
    });
    held.wait();
    body();
    done.set();
    owner.join();
}

struct WaitCase
{
    const char* name;
    std::function<int()> wait;
    int expected;
    // Only a lower bound is checked; a busy machine may make a wait run late.
    unsigned atLeastMs;  // a time-out must not come early
};

TEST(SyncThreadWaitResults, SignalledTimedOutAndHeld)
{
    // Every case that gets the object expects 0, and every case that does not expects 258. A mutex
    // created owned can be locked again by its owner, so two unlocks are needed.
    const WaitCase cases[] = {
        {"auto event, not signalled, 0", [] { UEvent e(false, false); return e.wait(0); }, 258, 0},
        {"auto event, not signalled, 30 ms", [] { UEvent e(false, false); return e.wait(30); }, 258, 30},
        {"auto event, signalled, 0", [] { UEvent e(false, true); return e.wait(0); }, 0, 0},
        {"auto event, consumed by the first wait",
         [] { UEvent e(false, true); e.wait(0); return e.wait(0); }, 258, 0},
        {"manual event stays signalled", [] { UEvent e(true, true); e.wait(0); return e.wait(0); }, 0, 0},
        {"manual event after reset", [] { UEvent e(true, true); e.reset(); return e.wait(10); }, 258, 10},
        {"set without waiters keeps the signal",
         [] { UEvent e(false, false); e.set(); return e.wait(USYNC_INFINITE); }, 0, 0},
        {"semaphore with a unit", [] { USemaphore s(1, 1); return s.wait(0); }, 0, 0},
        {"semaphore empty, 0", [] { USemaphore s(0, 1); return s.wait(0); }, 258, 0},
        {"semaphore empty, 30 ms", [] { USemaphore s(0, 1); return s.wait(30); }, 258, 30},
        {"semaphore release beyond the maximum is dropped",
         [] { USemaphore s(1, 1); s.release(); s.release(); s.wait(0); return s.wait(0); }, 258, 0},
        {"mutex held by the caller, 0", [] { UMutex m(true); int rc = m.lock(0); m.unlock(); m.unlock(); return rc; },
         0, 0},
        {"mutex held elsewhere, 0",
         [] { UMutex m; int rc = -5; whileHeldElsewhere(m, [&] { rc = m.lock(0); }); return rc; }, 258, 0},
        {"mutex held elsewhere, 30 ms",
         [] { UMutex m; int rc = -5; whileHeldElsewhere(m, [&] { rc = m.lock(30); }); return rc; }, 258, 30},
    };
    for (const WaitCase& c : cases) {
        Clock::time_point start = Clock::now();
        EXPECT_EQ(c.wait(), c.expected) << c.name;
        EXPECT_GE(millisecondsSince(start), c.atLeastMs) << c.name;
    }
}

TEST(SyncFailures, UnlockWithoutOwnershipIsLogged)
{
    CapturingErrorLog log;
    UMutex mutex;
    // The mutex answers 0 even though it was not owned, so only the log shows the failure; both
    // calls must add one line each, in this order.
    EXPECT_EQ(mutex.unlock(), 0);
    UCriticalSection section;
    section.unlock();
    EXPECT_THAT(log.lines(),
                ElementsAre(testing::MatchesRegex(
                                "1, /m_sync, [0-9]+, , pthread_mutex_unlock - failed to release mutex, 1, .+\n"),
                            testing::MatchesRegex(
                                "1, /m_sync, [0-9]+, , pthread_mutex_unlock - failed to unlock, 1, .+\n")));
}

TEST(SyncThreadWaitResults, CriticalSectionIsRecursiveAndTryLockSeesOtherOwners)
{
    UCriticalSection section;
    {
        UAutoLock outer(section);
        UAutoLock inner(section);
        // The same thread may take the section a third time; unlock then brings the count back to
        // the two held by the UAutoLocks.
        EXPECT_TRUE(section.tryLock());
        section.unlock();
        bool otherGotIt = true;
        // While this thread holds the section, another thread's tryLock must fail.
        std::thread([&] { otherGotIt = section.tryLock(); }).join();
        EXPECT_FALSE(otherGotIt);
    }
    // After both UAutoLocks are gone the count is zero, so another thread can take the section and
    // must release it.
    bool freeAgain = false;
    std::thread([&] {
        freeAgain = section.tryLock();
        if (freeAgain)
            section.unlock();
    }).join();
    EXPECT_TRUE(freeAgain);
}

TEST(SyncContention, MutexAndCriticalSectionSerialiseIncrements)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    UMutex mutex;
    UCriticalSection section;
    long mutexTotal = 0;
    long sectionTotal = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // Each round adds to mutexTotal twice, once under UAutoLock and once under the timed
            // lock, and to sectionTotal once: 4 x 2000 x 2 = 16000 and 8000.
            for (int i = 0; i < kRounds; ++i) {
                {
                    UAutoLock hold(mutex);
                    ++mutexTotal;
                }
                // Retries the 1 ms lock until it is obtained, so contention is also tested on the
                // timed path.
                while (mutex.lock(1) != 0) {
                }
                ++mutexTotal;
                mutex.unlock();
                UAutoLock hold(section);
                ++sectionTotal;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mutexTotal, 2L * kThreads * kRounds);
    EXPECT_EQ(sectionTotal, 1L * kThreads * kRounds);
}

TEST(SyncContention, SemaphoreAdmitsAtMostItsCount)
{
    constexpr int kThreads = 6;
    USemaphore slots(2, 2);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                // A failed ASSERT here returns only from this lambda; that thread then never
                // counts itself finished, which the check on finished catches.
                ASSERT_EQ(slots.wait(USYNC_INFINITE), 0);
                int now = ++inside;
                int seen = most.load();
                // On failure compare_exchange_weak loads the current peak into seen, so the loop
                // ends once most is at least now.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                --inside;
                slots.release();
            }
            ++finished;
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(finished.load(), kThreads);
    EXPECT_LE(most.load(), 2);
    // Once every thread has released, exactly the two units are back: two waits succeed and the
    // third gets 258.
    EXPECT_EQ(slots.wait(0), 0);
    EXPECT_EQ(slots.wait(0), 0);
    EXPECT_EQ(slots.wait(0), 258);
}

TEST(SyncThreads, EventWakesWaiters)
{
    // A waiting thread is woken by a set.
    UEvent wake(false, false);
    int result = -5;
    std::atomic<pid_t> waiterId{0};
    std::thread waiter([&] {
        publishThreadId(waiterId);
        result = wake.wait(USYNC_INFINITE);
    });
    // The set comes only after waitUntilAsleep reports the waiter asleep, so the test checks a
    // real wake-up and not a signal that was already set.
    EXPECT_TRUE(waitUntilAsleep(waiterId));
    wake.set();
    waiter.join();
    EXPECT_EQ(result, 0);

    // An auto-reset event releases exactly one of two waiters; the other times out.
    UEvent one(false, false);
    int results[2] = {-5, -5};
    std::atomic<pid_t> ids[2] = {{0}, {0}};
    std::thread a([&] {
        publishThreadId(ids[0]);
        // The 300 ms bound lets the waiter that is not released time out, so both threads can be
        // joined.
        results[0] = one.wait(300);
    });
    std::thread b([&] {
        publishThreadId(ids[1]);
        results[1] = one.wait(300);
    });
    EXPECT_TRUE(waitUntilAsleep(ids[0]) && waitUntilAsleep(ids[1]));
    one.set();
    a.join();
    b.join();
    // Either thread may be the one released.
    EXPECT_THAT(results, testing::UnorderedElementsAre(0, 258));

    // A manual-reset event releases every waiter.
    UEvent all(true, false);
    std::atomic<int> released{0};
    std::atomic<pid_t> waiterIds[3] = {{0}, {0}, {0}};
    std::vector<std::thread> waiters;
    for (std::atomic<pid_t>& id : waiterIds)
        waiters.emplace_back([&, slot = &id] {
            publishThreadId(*slot);
            if (all.wait(USYNC_INFINITE) == 0)
                ++released;
        });
    for (const std::atomic<pid_t>& id : waiterIds)
        EXPECT_TRUE(waitUntilAsleep(id));
    all.set();
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(released.load(), 3);
}

TEST(SyncThreads, SleepOutlastsASignalAndTicksFollow)
{
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the signal interrupts the wait
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    pthread_t sleeper = pthread_self();
    // pthread_kill aims the signal at this thread, where SSleep is waiting, 40 ms into the 150 ms
    // sleep.
    std::thread interrupter([sleeper] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        pthread_kill(sleeper, SIGUSR1);
    });
    // The tick readings lie inside the measured span, so they cannot exceed it.
    Clock::time_point start = Clock::now();
    unsigned before = GetTickCount();
    SSleep(150);
    unsigned ticks = GetTickCount() - before;
    long long elapsed = millisecondsSince(start);
    interrupter.join();
    // Restores the earlier SIGUSR1 handler so other tests are not affected.
    sigaction(SIGUSR1, &previous, nullptr);

    // The sleep must still last 150 ms in total even though the signal cut the wait short.
    EXPECT_GE(elapsed, 150);
    EXPECT_GE(ticks, 149u);  // whole-millisecond readings may lose one
    // The tick readings fall inside the measured span, so they can exceed it only through
    // rounding, by at most 1.
    EXPECT_LE(ticks, static_cast<unsigned>(elapsed) + 1);
}

}  // namespace
