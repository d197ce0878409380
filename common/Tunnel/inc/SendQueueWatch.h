// What waits for the peer of one TCP connection in its socket's send queue, as the clocks of a
// tunnel pass read it. A write that the socket's buffer takes is no progress of the peer: only
// its acknowledgement of some of the queue (the queue shrinking, or emptying) is. Not
// synchronised: the pump's thread alone uses it.
#pragma once

#include <functional>

class SendQueueWatch
{
public:
    // What one look found.
    struct Look
    {
        // Bytes (or an end that is not ours, see queueOwnEnd) wait in the queue.
        bool waits = false;
        // The peer acknowledged some since the last look.
        bool took = false;
        // Nothing at all lies in the queue, our own end included: the peer acknowledged all.
        bool empty = false;
    };

    // Watches `fd` when it is a TCP socket; any other descriptor (a packet socket, an AF_UNIX
    // stream, none) is not watched, and counts() answers false.
    void watch(int fd);
    bool counts() const { return m_fd >= 0; }
    // Bytes, or the FIN of an end passed on, went into the queue: the next look looks.
    void filled() { m_mayHold = true; }
    // Runs `shutdown`, which queues our own end (a FIN, over TLS the close notification before
    // it), and leaves what it added out of what waits: a run is whole without the peer taking
    // our end. What arrives in the middle only makes the part left out smaller.
    void queueOwnEnd(const std::function<void()>& shutdown);
    // Looks at the queue now. Costs no system call when it was empty at the last look and
    // nothing filled it since. False, with `look` unchanged, when the socket does not tell.
    bool look(Look& look);

private:
    int m_fd = -1;
    // The queue may hold bytes: it did at the last look, or something filled it since.
    bool m_mayHold = false;
    // The bytes at the queue's end that are our own end.
    int m_ownEnd = 0;
    // What the peer had acknowledged in all at the last look.
    unsigned long long m_acknowledged = 0;
};
