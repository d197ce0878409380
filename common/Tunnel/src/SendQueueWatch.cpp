/*
 * Watches a TCP socket's send queue: whether it still holds bytes, and whether the peer
 * acknowledged more since the last look. watch resets everything and records the starting
 * acknowledged count, queueOwnEnd measures what the shutdown added, and look compares against
 * both.
 */
#include "SendQueueWatch.h"

#include <algorithm>

#include "SocketEnds.h"

void SendQueueWatch::watch(int fd)
{
    *this = SendQueueWatch();
    unsigned long long acknowledged = 0;
    bool empty = true;
    if (!isTcpSocket(fd) || !sendQueueState(fd, acknowledged, empty))
        return;
    m_fd = fd;
    m_acknowledged = acknowledged;
    m_mayHold = true;
}

void SendQueueWatch::queueOwnEnd(const std::function<void()>& shutdown)
{
    const int before = counts() ? unacknowledgedBytes(m_fd) : -1;
    shutdown();
    if (!counts())
        return;
    const int after = unacknowledgedBytes(m_fd);
    // For example, 10 unacknowledged before the shutdown and 11 after gives m_ownEnd 1. An unknown
    // or shrinking queue gives 0.
    m_ownEnd = before >= 0 && after >= before ? after - before : 0;
    m_mayHold = true;
}

bool SendQueueWatch::look(Look& look)
{
    if (!counts())
        return false;
    if (!m_mayHold) {
        look = Look();
        look.empty = true;
        return true;
    }
    unsigned long long acknowledged = 0;
    bool empty = true;
    if (!sendQueueState(m_fd, acknowledged, empty))
        return false;
    // Only once our own end is queued does the queue's length matter.
    const int queued = !empty && m_ownEnd > 0 ? unacknowledgedBytes(m_fd) : 0;
    if (queued < 0)
        return false;
    look.took = acknowledged != m_acknowledged;
    // Once our end is counted, the queue waits only while it holds more than that end. For
    // example, queued 3 with m_ownEnd 1 waits.
    look.waits = m_ownEnd == 0 ? !empty : queued > m_ownEnd;
    look.empty = empty;
    m_acknowledged = acknowledged;
    m_mayHold = !empty;
    return true;
}
