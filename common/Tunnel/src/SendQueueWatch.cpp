#include "SendQueueWatch.h"

#include <algorithm>

#include "SocketEnds.h"

void SendQueueWatch::watch(int fd)
{
    *this = SendQueueWatch();
    unsigned long long acknowledged = 0;
    if (!isTcpSocket(fd) || !acknowledgedBytes(fd, acknowledged))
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
    m_ownEnd = before >= 0 && after >= before ? after - before : 0;
    m_mayHold = true;
}

bool SendQueueWatch::look(Look& look)
{
    if (!counts())
        return false;
    if (!m_mayHold) {
        look = Look();
        return true;
    }
    const int queued = unacknowledgedBytes(m_fd);
    unsigned long long acknowledged = m_acknowledged;
    if (queued < 0 || !acknowledgedBytes(m_fd, acknowledged))
        return false;
    look.took = acknowledged != m_acknowledged;
    look.waits = queued > m_ownEnd;
    m_acknowledged = acknowledged;
    m_mayHold = queued > 0;
    return true;
}
