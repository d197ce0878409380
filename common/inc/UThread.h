// One routine on one POSIX thread of its own: start it, ask whether it still runs, wait for
// its end with a time limit, cancel it, read its kernel thread id and exit code.
//
//   UThread worker;
//   worker.Init(&loop, this);
//   worker.run();             // returns once the new thread has recorded its id
//   ...
//   if (!worker.wait(25000))  // ask the routine to stop first; cancel only as a last resort
//       worker.terminate(0);
//
// States: idle (nothing started), running (the started event is set and the finished event
// is not), finished (both set: the routine returned, an exception ended it, or terminate
// cancelled it). run on a finished thread starts a fresh one.
//
// Not synchronised: Init, run, terminate, wait and the destructor belong to the owner's
// thread, which serialises its own calls. The two events are the only link to the worker:
// it writes the id before it sets the started event and the exit code before the finished
// event, so read them after waiting on the matching event.
//
// A thread that ends by itself is joined by the next run or by the destructor. Cancellation
// unwinds the worker's stack: every catch sequence on its path must rethrow the forced
// unwind (UCatch.h does).
#ifndef TRELK_UTHREAD_H
#define TRELK_UTHREAD_H

#include <pthread.h>

#include "mac/m_sync.h"

class UThread
{
public:
    /// The routine: takes the parameter given to Init; its result becomes the exit code.
    typedef int (*RunProc)(void* param);

    UThread();
    /// A running thread gets 5 seconds to finish, then is cancelled (logged); a finished
    /// one is joined without waiting.
    virtual ~UThread();

    UThread(const UThread&) = delete;
    UThread& operator=(const UThread&) = delete;

    /// Starts the routine on a new joinable thread and waits until that thread has recorded
    /// its id. False (logged) while running, without a routine, or when no thread could be
    /// made.
    virtual bool run();
    /// Started and not finished, tested without waiting.
    virtual bool isRunning();
    /// Cancels the running thread, joins it and records `exitCode`. False when nothing runs
    /// (not logged) or the join failed; a failed cancel is logged and the join still tried.
    virtual bool terminate(unsigned exitCode);
    /// Waits up to `ms` milliseconds (0 tests, USYNC_INFINITE waits without limit) for the
    /// thread to finish; true when it has.
    virtual bool wait(unsigned ms);
    /// The kernel id of the last started thread.
    virtual unsigned getTID();
    /// The routine's result, 0 after an exception, or the code given to terminate.
    virtual unsigned getExitCode();

    /// Sets the routine and its parameter. False (logged) while running; replacing another
    /// routine is logged as a warning.
    bool Init(RunProc runProc, void* param);

private:
    static void* internal_run_proc(void* arg);
    static void cleanupHandler(void* arg);
    /// Reclaims a thread that ended by itself.
    void joinFinished();

    RunProc m_runProc;
    void* m_param;
    UEvent m_startedEvent;
    UEvent m_finishedEvent;
    pthread_t m_thread;
    unsigned m_exitCode;
    unsigned m_tid;
};

#endif  // TRELK_UTHREAD_H
