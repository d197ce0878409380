/*
 * Runs one RunProc with its parameter on a pthread. Init stores the routine; run starts the thread
 * and blocks until the thread has stored its TID and set the started event. The finished event is
 * set by the cleanup handler when the thread ends or is cancelled, and also by terminate.
 * isRunning reads both events without waiting. joinFinished reaps a finished thread before each
 * new run and in the destructor.
 */
#include "UThread.h"

#include <cerrno>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include "IUErrorLog.h"
#include "UCatch.h"
#include "UFormatter.h"

namespace {

// How long the destructor lets a running thread finish before cancelling it.
constexpr unsigned kDestructorWaitMs = 5000;

unsigned long handleNumber(pthread_t thread)
{
    return static_cast<unsigned long>(thread);
}

}  // namespace

UThread::UThread()
    : m_runProc(nullptr),
      m_param(nullptr),
      m_startedEvent(true, false),
      m_finishedEvent(true, false),
      m_thread(0),
      m_exitCode(0),
      m_tid(0)
{
}

// Waits up to kDestructorWaitMs for a running thread, then cancels it through terminate, logging
// the outcome.
UThread::~UThread()
{
    if (isRunning() && m_finishedEvent.wait(kDestructorWaitMs) != USYNC_WAIT_OBJECT_0) {
        ULOG_WARNING("UThread::~UThread()",
                     formatMessage("%1, %2", "Thread is not finished yet - terminate(Thread ID)", m_tid));
        if (terminate(0))
            ULOG_WARNING("UThread::~UThread()",
                         formatMessage("%1, %2", "Working thread was terminated(Thread ID)", m_tid));
        else
            ULOG_ERROR("UThread::~UThread()",
                       formatMessage("%1, %2", "Failed to terminate working thread(Thread ID)", m_tid));
    }
    // The cleanup handler may still be inside the event's set when the owner wakes: join
    // before the events go.
    joinFinished();
    m_thread = 0;
}

// Refused while the thread runs; otherwise both the routine and its parameter are replaced, with a
// warning when a different routine was already set.
bool UThread::Init(RunProc runProc, void* param)
{
    if (isRunning()) {
        ULOG_ERROR("UThread::run()", "Thread is not finished yet");
        return false;
    }
    if (m_runProc != nullptr && m_runProc != runProc)
        ULOG_WARNING("UThread::Init", "Thread run routine reset.");
    m_runProc = runProc;
    m_param = param;
    return true;
}

bool UThread::run()
{
    if (isRunning()) {
        ULOG_ERROR("UThread::run()", "Thread is not finished yet");
        return false;
    }
    if (m_runProc == nullptr) {
        ULOG_ERROR("UThread::run", "m_runProc is NULL");
        return false;
    }
    // Reaps the previous thread before the events are reset, because after the reset joinFinished
    // could no longer see that it had finished.
    joinFinished();
    m_startedEvent.reset();
    m_finishedEvent.reset();
    m_exitCode = 0;
    m_thread = 0;

    const int rc = pthread_create(&m_thread, nullptr, &UThread::internal_run_proc, this);
    if (rc != 0) {
        m_thread = 0;
        ULOG_ERROR("UThread::run()", formatMessage("%1, %2", "Failed to create thread", rc));
        return false;
    }
    // After a true return m_tid is valid, since the thread stores it before setting the started
    // event. A failed wait returns false even though the thread was created.
    if (m_startedEvent.wait(USYNC_INFINITE) != USYNC_WAIT_OBJECT_0) {
        ULOG_ERROR("UThread::run()", "Failed to initialize created thread");
        return false;
    }
    return true;
}

bool UThread::isRunning()
{
    // Before the first run neither event is set, so the result is false.
    return m_startedEvent.wait(0) == USYNC_WAIT_OBJECT_0 && m_finishedEvent.wait(0) != USYNC_WAIT_OBJECT_0;
}

// Cancels the thread and joins it. ESRCH or EINVAL from the join is logged but still counts as
// terminated; any other join error returns false with m_thread kept. On success the given exit
// code is recorded and the finished event is set here, in addition to the cleanup handler.
bool UThread::terminate(unsigned exitCode)
{
    if (!isRunning())
        return false;
    if (m_thread == 0) {
        ULOG_ERROR("UThread::terminate", "m_thread is NULL");
        return false;
    }
    int rc = pthread_cancel(m_thread);
    if (rc != 0)
        ULOG_ERROR("UThread::terminate", formatMessage("%1, %2, %3, %4", "pthread_cancel error", getTID(),
                                                       handleNumber(m_thread), std::strerror(rc)));
    rc = pthread_join(m_thread, nullptr);
    if (rc == ESRCH || rc == EINVAL) {
        ULOG_ERROR("UThread::terminate",
                   formatMessage("%1, %2, %3",
                                 "pthread_join return is ESRCH - thread is dead or m_thread handel is invalid "
                                 "(TID, m_thread)",
                                 m_tid, handleNumber(m_thread)));
    } else if (rc != 0) {
        ULOG_ERROR("UThread::terminate", formatMessage("%1, %2, %3, %4", "pthread_join error (PID, m_thread, error)",
                                                       m_tid, handleNumber(m_thread), std::strerror(rc)));
        return false;
    }
    m_exitCode = exitCode;
    m_thread = 0;
    m_finishedEvent.set();
    return true;
}

bool UThread::wait(unsigned ms)
{
    return m_finishedEvent.wait(ms) == USYNC_WAIT_OBJECT_0;
}

unsigned UThread::getTID()
{
    return m_tid;
}

unsigned UThread::getExitCode()
{
    return m_exitCode;
}

// Joins only once the finished event is set, so it does not wait on a thread that is still inside
// its routine.
void UThread::joinFinished()
{
    if (m_thread != 0 && m_finishedEvent.wait(0) == USYNC_WAIT_OBJECT_0) {
        pthread_join(m_thread, nullptr);
        m_thread = 0;
    }
}

void* UThread::internal_run_proc(void* arg)
{
    UThread* self = static_cast<UThread*>(arg);
    // Runs at every end of this thread: the exit below and a cancellation alike.
    pthread_cleanup_push(&UThread::cleanupHandler, arg);
    if (self == nullptr) {
        ULOG_ERROR("UThread::internal_run_proc", "arg is NULL");
    } else {
        try {
            // The TID is stored before the started event, which is what run waits on.
            self->m_tid = static_cast<unsigned>(syscall(SYS_gettid));
            self->m_startedEvent.set();
            if (self->m_runProc != nullptr) {
                // The routine's return value becomes the exit code that getExitCode reports.
                self->m_exitCode = static_cast<unsigned>(self->m_runProc(self->m_param));
            } else {
                ULOG_ERROR("UThread::internal_run_proc", "m_runProc is NULL");
                self->m_exitCode = 0;
            }
        } catch (...) {
            // Rethrows the unwinding of a cancellation, which must reach the thread's base.
            UCatchCurrent(UCATCH_SITE("UThread::internal_run_proc", "internal_run_proc"), nullptr);
        }
    }
    // pthread_exit runs the pushed cleanup handler, which sets the finished event.
    pthread_exit(nullptr);
    // Never reached, but pthread_cleanup_push and pthread_cleanup_pop have to pair in the same
    // scope.
    pthread_cleanup_pop(0);
    return nullptr;
}

// A null argument is only logged, and then no event is set.
void UThread::cleanupHandler(void* arg)
{
    UThread* self = static_cast<UThread*>(arg);
    if (self == nullptr) {
        ULOG_ERROR("UThread::cleanupHandler", "Thread cleanup handler argunment is NULL");
        return;
    }
    self->m_finishedEvent.set();
}
