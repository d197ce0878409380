/*
 * Ties a request's stop to the channel it is running on: a URequestAttachment made inside a
 * thread's URequestStopScope records its channel under the stop's lock, so stop() from another
 * thread can send it CHANNEL_IOCTL_STOP.
 */
#include "URequestStop.h"

#include "ChannelControl.h"

namespace {

thread_local URequestStop* t_active = nullptr;

}  // namespace

void URequestStop::stop()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_bStopped = true;
    if (m_pCurrent != nullptr)
        m_pCurrent->IOControl(CHANNEL_IOCTL_STOP, 0, 0);
}

URequestStop* URequestStop::active()
{
    return t_active;
}

URequestStopScope::URequestStopScope(URequestStop& stop) : m_pOuter(t_active)
{
    t_active = &stop;
}

URequestStopScope::~URequestStopScope()
{
    t_active = m_pOuter;
}

// Without a channel or an active scope nothing is attached, and the destructor does nothing.
URequestAttachment::URequestAttachment(IUChannel* top) : m_pStop(top != nullptr ? t_active : nullptr)
{
    if (m_pStop == nullptr)
        return;
    std::lock_guard<std::mutex> guard(m_pStop->m_lock);
    m_pStop->m_pCurrent = top;
}

URequestAttachment::~URequestAttachment()
{
    if (m_pStop == nullptr)
        return;
    std::lock_guard<std::mutex> guard(m_pStop->m_lock);
    m_pStop->m_pCurrent = nullptr;
}
