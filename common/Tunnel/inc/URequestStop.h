// Lets another thread stop the gateway requests that one thread makes inside a scope.
//
//     URequestStop stop;                       // shared with the thread that stops
//     {
//         URequestStopScope scope(stop);       // this thread's requests listen to it
//         body = SDoGetPage(...);              // each request's chain is attached while it runs
//     }
//     stop.stop();                             // from any thread
//
// The request core attaches the top channel of each request's chain for as long as that
// request runs (URequestAttachment). stop() sends CHANNEL_IOCTL_STOP to the attached channel,
// whose socket is then shut down so that a wait on it (a TLS handshake, an answer) returns at
// once; a request that starts after the stop is not made at all. A stop that lands after a
// request attached its chain but before the chain's socket channel began its Open is cleared
// by that Open, and reaches the request only when the owner delivers it again (UTunnel's
// Close does so every 100 ms).
//
// Synchronised: stop(), stopped() and reset() may come from any thread; a stop and the end
// of a request exclude each other under the object's lock, so a stop never reaches a chain
// that is being destroyed.
#pragma once

#include <atomic>
#include <mutex>

#include "interfaces.h"

class URequestStop
{
public:
    URequestStop() = default;
    URequestStop(const URequestStop&) = delete;
    URequestStop& operator=(const URequestStop&) = delete;

    // Stops the running request, if any, and every later one until reset().
    void stop();
    bool stopped() const { return m_bStopped; }
    // Lets requests run again (a new opening).
    void reset() { m_bStopped = false; }

    // The stop this thread's requests listen to, or null outside a scope.
    static URequestStop* active();

private:
    friend class URequestStopScope;
    friend class URequestAttachment;

    std::mutex m_lock;
    std::atomic<bool> m_bStopped{false};
    IUChannel* m_pCurrent = nullptr;  // under m_lock
};

// Makes `stop` the one this thread's requests listen to while it lives (an enclosing scope's
// comes back after).
class URequestStopScope
{
public:
    explicit URequestStopScope(URequestStop& stop);
    ~URequestStopScope();
    URequestStopScope(const URequestStopScope&) = delete;
    URequestStopScope& operator=(const URequestStopScope&) = delete;

private:
    URequestStop* m_pOuter;
};

// Attaches one request's top channel to this thread's active stop while it lives; declared
// after the chain, so that it lets go before the chain is destroyed.
class URequestAttachment
{
public:
    explicit URequestAttachment(IUChannel* top);
    ~URequestAttachment();
    URequestAttachment(const URequestAttachment&) = delete;
    URequestAttachment& operator=(const URequestAttachment&) = delete;

    // A stop came before the request started: it is not to be made.
    bool stopped() const { return m_pStop != nullptr && m_pStop->stopped(); }

private:
    URequestStop* m_pStop;
};
