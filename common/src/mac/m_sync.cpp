/*
 * POSIX implementations of a recursive critical section, a recursive mutex with timed locking, a
 * counting semaphore and an event with auto or manual reset, plus monotonic time helpers. The
 * semaphore and the event each pair a plain mutex with a condition variable whose timed waits use
 * CLOCK_MONOTONIC. Their waits count themselves in a waiter field, so release and set signal only
 * when someone is waiting. Initialisation failures in constructors throw UException; lock, unlock,
 * destroy and signal failures are logged at error level and execution continues. The semaphore and
 * event waits return USYNC_WAIT_OBJECT_0 or USYNC_WAIT_TIMEOUT.
 */
#include "mac/m_sync.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/select.h>

#include "UException.h"

#if defined(__SANITIZE_THREAD__)
// Marks a ThreadSanitizer build under either compiler's way of announcing it; UMutex::lock reads
// it.
#define TRELK_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TRELK_TSAN_BUILD 1
#endif
#endif

namespace {

std::string errorText(int error)
{
    char buffer[256];
    // Assigning the result to std::string relies on the strerror_r form that returns a char
    // pointer, which may point to a static text instead of buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

// Constructors: "EXCEPTION - description, errno, text", code -1, empty function.
[[noreturn]] void throwFailure(int line, const char* description, int error)
{
    // pthread functions return the error number instead of setting errno, so callers pass their
    // return code here.
    throw UException(-1, ulog::SourceTag(__FILE__), "", line, "EXCEPTION - %s, %s, %s", description,
                     std::to_string(error).c_str(), errorText(error).c_str());
}

// Everything else: one level-1 line "description, errno, text", then carry on.
void logFailure(int line, const char* description, int error)
{
    if (!ulog::enabled(ulog::kError))
        return;
    std::string text(description);
    text += ", ";
    text += std::to_string(error);
    text += ", ";
    text += errorText(error);
    ulog::writeSite(ulog::kError, ulog::SourceTag(__FILE__), line, "", text.c_str());
}

// The do/while(0) makes the macro one statement, so it can sit under an if/else, as in
// UEvent::set.
#define CHECK_LOGGED(call, description)            \
    do {                                           \
        int rc_ = (call);                          \
        if (rc_ != 0)                              \
            logFailure(__LINE__, description, rc_); \
    } while (0)

#define CHECK_THROWN(call, description)              \
    do {                                             \
        int rc_ = (call);                            \
        if (rc_ != 0)                                \
            throwFailure(__LINE__, description, rc_); \
    } while (0)

// For example, 1500 ms from tv_nsec 700000000 adds 1 s and 1200000000 ns; the carry then gives +2
// s and 200000000 ns.
timespec deadlineAfter(clockid_t clock, unsigned ms)
{
    timespec ts;
    clock_gettime(clock, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

// A condition variable whose timed waits measure against the monotonic clock.
void initMonotonicCondition(pthread_cond_t& cond)
{
    pthread_condattr_t attr;
    CHECK_THROWN(pthread_condattr_init(&attr), "pthread_cond_init - failed to initialize condition variable");
    // The condition's timed waits then measure against CLOCK_MONOTONIC, so wall-clock changes do
    // not stretch or cut short a wait.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(&cond, &attr);
    // The attribute is destroyed on both outcomes because the initialised condition no longer
    // needs it.
    pthread_condattr_destroy(&attr);
    if (rc != 0)
        throwFailure(__LINE__, "pthread_cond_init - failed to initialize condition variable", rc);
}

void initPlainMutex(pthread_mutex_t& mutex)
{
    CHECK_THROWN(pthread_mutex_init(&mutex, nullptr), "pthread_mutex_init - failed to initialize mutex");
}

// The mutex and condition pair of an event or a semaphore.
void initState(pthread_mutex_t& mutex, pthread_cond_t& cond)
{
    initPlainMutex(mutex);
    // If the condition fails, the mutex is destroyed here because a throwing constructor never
    // reaches its destructor.
    try {
        initMonotonicCondition(cond);
    } catch (...) {
        pthread_mutex_destroy(&mutex);
        throw;
    }
}

void destroyState(pthread_mutex_t& mutex, pthread_cond_t& cond)
{
    CHECK_LOGGED(pthread_mutex_destroy(&mutex), "pthread_mutex_destroy - failed to destroy mutex");
    CHECK_LOGGED(pthread_cond_destroy(&cond), "pthread_cond_destroy - failed to destroy condition variable");
}

void lockState(pthread_mutex_t& mutex)
{
    CHECK_LOGGED(pthread_mutex_lock(&mutex), "pthread_mutex_lock - failed to lock mutex");
}

void unlockState(pthread_mutex_t& mutex)
{
    CHECK_LOGGED(pthread_mutex_unlock(&mutex), "pthread_mutex_unlock - failed to unlock mutex");
}

// The deadline of a wait of `ms`: needed only for limits other than 0 and none.
timespec waitDeadline(unsigned ms)
{
    // A limit of 0 means poll, and USYNC_INFINITE means no deadline; both leave the zeroed value
    // unused.
    timespec deadline{};
    if (ms != 0 && ms != USYNC_INFINITE)
        deadline = deadlineAfter(CLOCK_MONOTONIC, ms);
    return deadline;
}

// With `mutex` held: unless `ready()` holds already or `ms` is 0, counts the caller as a
// waiter and waits on `cond` until `ready()` holds or the deadline passes. Spurious
// wake-ups and failures other than the time-out just repeat the wait.
template <class Ready>
void waitCounted(pthread_cond_t& cond, pthread_mutex_t& mutex, unsigned& waiters, unsigned ms,
                 const timespec& deadline, Ready ready)
{
    if (ready() || ms == 0)
        return;
    // Waiters are counted only while actually blocking, which lets release and set skip signalling
    // when the count is 0.
    ++waiters;
    while (!ready()) {
        if (ms == USYNC_INFINITE)
            pthread_cond_wait(&cond, &mutex);
        else if (pthread_cond_timedwait(&cond, &mutex, &deadline) == ETIMEDOUT)
            break;
    }
    --waiters;
}

}  // namespace

// ---- UCriticalSection ---------------------------------------------------------------------

UCriticalSection::UCriticalSection()
{
    // The mutex is recursive, so the owning thread may lock again; each lock needs its own unlock.
    CHECK_THROWN(pthread_mutexattr_init(&m_attr), "pthread_mutexattr_init - failed to initialize mutexattr");
    pthread_mutexattr_settype(&m_attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&m_mutex, &m_attr);
    if (rc != 0) {
        // The attribute is destroyed before throwing because the destructor will not run.
        pthread_mutexattr_destroy(&m_attr);
        throwFailure(__LINE__, "pthread_mutex_init - failed to initialize mutex", rc);
    }
}

UCriticalSection::~UCriticalSection()
{
    CHECK_LOGGED(pthread_mutex_destroy(&m_mutex), "pthread_mutex_destroy - failed to destroy mutex");
    CHECK_LOGGED(pthread_mutexattr_destroy(&m_attr), "pthread_mutexattr_destroy - failed to destroy mutex attributes");
}

void UCriticalSection::lock()
{
    CHECK_LOGGED(pthread_mutex_lock(&m_mutex), "pthread_mutex_lock - failed to lock");
}

bool UCriticalSection::tryLock()
{
    // Returns true only when the lock is taken now, which includes a repeat lock by the owning
    // thread.
    return pthread_mutex_trylock(&m_mutex) == 0;
}

void UCriticalSection::unlock()
{
    CHECK_LOGGED(pthread_mutex_unlock(&m_mutex), "pthread_mutex_unlock - failed to unlock");
}

// ---- UMutex -------------------------------------------------------------------------------

UMutex::UMutex(bool owned)
{
    CHECK_THROWN(pthread_mutexattr_init(&m_attr), "pthread_mutexattr_init - failed to initialize mutexattr");
    int rc = pthread_mutexattr_settype(&m_attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc != 0) {
        pthread_mutexattr_destroy(&m_attr);
        throwFailure(__LINE__, "pthread_mutexattr_settype - failed to set PTHREAD_MUTEX_RECURSIVE on mutexattr", rc);
    }
    rc = pthread_mutex_init(&m_mutex, &m_attr);
    if (rc != 0) {
        pthread_mutexattr_destroy(&m_attr);
        throwFailure(__LINE__, "pthread_mutex_init - failed to initialize mutex", rc);
    }
    // An owned mutex is held by the constructing thread from the start.
    if (owned)
        lock(USYNC_INFINITE);
}

UMutex::~UMutex()
{
    CHECK_LOGGED(pthread_mutex_destroy(&m_mutex), "pthread_mutex_destroy - failed to destroy mutex");
    CHECK_LOGGED(pthread_mutexattr_destroy(&m_attr), "pthread_mutexattr_destroy - failed to destroy mutex attributes");
}

int UMutex::lock(unsigned ms)
{
    int rc;
    // Only USYNC_INFINITE blocks without a limit. A limit of 0 builds a deadline of now, so it
    // acts as a single try.
    if (ms == USYNC_INFINITE) {
        rc = pthread_mutex_lock(&m_mutex);
    } else {
#ifdef TRELK_TSAN_BUILD
        // ThreadSanitizer does not see pthread_mutex_clocklock; the race checks need not
        // the monotonic deadline.
        timespec deadline = deadlineAfter(CLOCK_REALTIME, ms);
        rc = pthread_mutex_timedlock(&m_mutex, &deadline);
#else
        timespec deadline = deadlineAfter(CLOCK_MONOTONIC, ms);
        // The clock is passed explicitly, so the deadline is measured on the monotonic clock
        // rather than the realtime clock.
        rc = pthread_mutex_clocklock(&m_mutex, CLOCK_MONOTONIC, &deadline);
#endif
    }
    if (rc == 0)
        return USYNC_WAIT_OBJECT_0;
    // Any error other than a time-out answers USYNC_WAIT_FAILED.
    return rc == ETIMEDOUT ? USYNC_WAIT_TIMEOUT : USYNC_WAIT_FAILED;
}

int UMutex::unlock()
{
    // Returns 1 on success; a failure is logged and answers 0.
    int rc = pthread_mutex_unlock(&m_mutex);
    if (rc != 0) {
        logFailure(__LINE__, "pthread_mutex_unlock - failed to release mutex", rc);
        return 0;
    }
    return 1;
}

// ---- USemaphore ---------------------------------------------------------------------------

USemaphore::USemaphore(int initialCount, int maximumCount)
    : m_nCount(initialCount), m_nMaxCount(maximumCount), m_nWaiters(0)
{
    initState(m_mutex, m_cond);
}

USemaphore::~USemaphore()
{
    destroyState(m_mutex, m_cond);
}

int USemaphore::wait(unsigned ms)
{
    timespec deadline = waitDeadline(ms);
    lockState(m_mutex);
    // With the mutex held, the count is read again afterwards, because a time-out or a wait of 0
    // can return while it is still 0.
    waitCounted(m_cond, m_mutex, m_nWaiters, ms, deadline, [this] { return m_nCount > 0; });
    int result = USYNC_WAIT_TIMEOUT;
    if (m_nCount > 0) {
        --m_nCount;
        result = USYNC_WAIT_OBJECT_0;
    }
    unlockState(m_mutex);
    return result;
}

int USemaphore::release()
{
    lockState(m_mutex);
    // At the maximum the count stays unchanged, yet a waiter is still signalled and 1 is returned.
    if (m_nCount < m_nMaxCount)
        ++m_nCount;
    if (m_nWaiters > 0)
        CHECK_LOGGED(pthread_cond_signal(&m_cond), "pthread_cond_signal - failed signal condition");
    unlockState(m_mutex);
    return 1;
}

// ---- UEvent -------------------------------------------------------------------------------

UEvent::UEvent(bool manualReset, bool initiallySignalled)
    : m_bManualReset(manualReset), m_bSignalled(initiallySignalled), m_nWaiters(0)
{
    initState(m_mutex, m_cond);
}

UEvent::~UEvent()
{
    destroyState(m_mutex, m_cond);
}

void UEvent::set()
{
    lockState(m_mutex);
    m_bSignalled = true;
    if (m_nWaiters > 0) {
        if (m_bManualReset)
            CHECK_LOGGED(pthread_cond_broadcast(&m_cond), "pthread_cond_broadcast - failed signal condition");
        else
            CHECK_LOGGED(pthread_cond_signal(&m_cond), "pthread_cond_signal - failed signal condition");
    }
    unlockState(m_mutex);
}

void UEvent::reset()
{
    lockState(m_mutex);
    // No signal is needed because clearing the flag cannot release any waiter.
    m_bSignalled = false;
    unlockState(m_mutex);
}

int UEvent::wait(unsigned ms)
{
    timespec deadline = waitDeadline(ms);
    lockState(m_mutex);
    waitCounted(m_cond, m_mutex, m_nWaiters, ms, deadline, [this] { return m_bSignalled; });
    int result = USYNC_WAIT_TIMEOUT;
    if (m_bSignalled) {
        result = USYNC_WAIT_OBJECT_0;
        // An auto-reset event is consumed by the one wait that sees it.
        if (!m_bManualReset)
            m_bSignalled = false;
    }
    unlockState(m_mutex);
    return result;
}

// ---- UAutoLock ----------------------------------------------------------------------------

UAutoLock::~UAutoLock()
{
    try {
        // The mutex takes precedence when both pointers are set.
        if (m_pMutex)
            m_pMutex->unlock();
        else if (m_pSection)
            m_pSection->unlock();
    } catch (...) {
        // Releasing may log, and logging may fail; a scope exit must not throw.
    }
}

// ---- time ---------------------------------------------------------------------------------

unsigned long long SMonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Milliseconds since an unspecified starting point; only differences between two readings
    // carry meaning.
    return static_cast<unsigned long long>(now.tv_sec) * 1000ULL +
           static_cast<unsigned long long>(now.tv_nsec / 1000000);
}

unsigned GetTickCount()
{
    // Truncated to 32 bits, so the value wraps about every 49.7 days.
    return static_cast<unsigned>(SMonotonicMs());
}

void SSleep(unsigned ms)
{
    // The remaining time is computed from a fixed deadline on each pass, so an interrupted sleep
    // does not lengthen the total.
    timespec deadline = deadlineAfter(CLOCK_MONOTONIC, ms);
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000000LL +
                         (deadline.tv_nsec - now.tv_nsec) / 1000;
        if (left <= 0)
            return;
        timeval tv;
        tv.tv_sec = static_cast<time_t>(left / 1000000LL);
        tv.tv_usec = static_cast<suseconds_t>(left % 1000000LL);
        // select with no descriptors serves as a microsecond sleep. It returns 0 when the time is
        // up, and any failure other than EINTR also ends the sleep.
        if (select(0, nullptr, nullptr, nullptr, &tv) == 0 || errno != EINTR)
            return;
        // Interrupted by a signal: sleep what is left.
    }
}
