// Synchronisation objects over POSIX threads with Windows-style wait results, a scoped
// lock, a millisecond tick counter and a sleep.
//
// Every wait takes a time-out in milliseconds: USYNC_INFINITE waits without limit, 0 tests
// without waiting. Deadlines run on the monotonic clock, so setting the wall clock neither
// stretches nor cuts a wait. Constructors throw UException when the POSIX object cannot be
// made; any other failing call is logged (level 1) and the operation goes on.
// All objects are safe to use from any thread and must outlive every thread waiting on them.
#ifndef TRELK_M_SYNC_H
#define TRELK_M_SYNC_H

#include <pthread.h>

/// Wait results.
constexpr int USYNC_WAIT_OBJECT_0 = 0;   ///< acquired / signalled
constexpr int USYNC_WAIT_TIMEOUT = 258;  ///< the time-out passed first
constexpr int USYNC_WAIT_FAILED = -1;    ///< the wait itself failed (UMutex::lock only)
/// A time-out that never passes.
constexpr unsigned USYNC_INFINITE = 0xFFFFFFFFu;

/// A recursive lock: the owner may lock again and must unlock as often.
class UCriticalSection
{
public:
    UCriticalSection();
    ~UCriticalSection();
    UCriticalSection(const UCriticalSection&) = delete;
    UCriticalSection& operator=(const UCriticalSection&) = delete;

    /// Blocks until owned.
    void lock();
    /// Takes the lock only if it is free or already the caller's; true when taken.
    bool tryLock();
    void unlock();

private:
    pthread_mutex_t m_mutex;
    pthread_mutexattr_t m_attr;
};

/// A recursive mutex with a timed lock.
class UMutex
{
public:
    /// `owned`: lock it at once (without limit).
    explicit UMutex(bool owned = false);
    virtual ~UMutex();
    UMutex(const UMutex&) = delete;
    UMutex& operator=(const UMutex&) = delete;

    /// 0 when owned, 258 when `ms` passed first, -1 on any other failure. A lock held by the
    /// caller is taken again at once. Failures are reported only through the result.
    int lock(unsigned ms = USYNC_INFINITE);
    /// 1 on success; 0 after a logged failure.
    int unlock();

private:
    pthread_mutex_t m_mutex;
    pthread_mutexattr_t m_attr;
};

/// A counting semaphore. The count stays between 0 and the maximum once it starts there;
/// a release at the maximum is dropped.
class USemaphore
{
public:
    USemaphore(int initialCount, int maximumCount);
    virtual ~USemaphore();
    USemaphore(const USemaphore&) = delete;
    USemaphore& operator=(const USemaphore&) = delete;

    /// Takes one unit: 0, or 258 when `ms` passed with the count at 0.
    int wait(unsigned ms = USYNC_INFINITE);
    /// Gives one unit back and wakes one waiter; always 1.
    int release();

private:
    int m_nCount;
    int m_nMaxCount;
    pthread_mutex_t m_mutex;
    pthread_cond_t m_cond;
    unsigned m_nWaiters;
};

/// An event. An auto-reset event releases one waiter per set and then clears itself; a
/// manual-reset event stays signalled until reset and releases every waiter. A set without
/// waiters leaves the event signalled for the next wait.
class UEvent
{
public:
    UEvent(bool manualReset, bool initiallySignalled);
    ~UEvent();
    UEvent(const UEvent&) = delete;
    UEvent& operator=(const UEvent&) = delete;

    void set();
    void reset();
    /// 0 when signalled, 258 when `ms` passed first (at once for 0).
    int wait(unsigned ms = USYNC_INFINITE);

private:
    pthread_mutex_t m_mutex;
    pthread_cond_t m_cond;
    bool m_bManualReset;
    bool m_bSignalled;
    unsigned m_nWaiters;
};

/// Holds a UCriticalSection (or a UMutex) for its scope.
class UAutoLock
{
public:
    explicit UAutoLock(UCriticalSection& section) : m_pMutex(nullptr), m_pSection(&section) { section.lock(); }
    explicit UAutoLock(UMutex& mutex) : m_pMutex(&mutex), m_pSection(nullptr) { mutex.lock(USYNC_INFINITE); }
    ~UAutoLock();
    UAutoLock(const UAutoLock&) = delete;
    UAutoLock& operator=(const UAutoLock&) = delete;

private:
    UMutex* m_pMutex;
    UCriticalSection* m_pSection;
};

/// Milliseconds of CLOCK_MONOTONIC, the clock of every deadline in the library.
unsigned long long SMonotonicMs();

/// SMonotonicMs cut to 32 bits: subtract two readings as unsigned numbers to get the time
/// between them, across a wrap too.
unsigned GetTickCount();

/// Sleeps `ms` milliseconds; a signal does not shorten the sleep.
void SSleep(unsigned ms);

#endif  // TRELK_M_SYNC_H
