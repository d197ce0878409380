/*
 * Counts frames skipped as oversize and how many of the current one's payload bytes are still to
 * be discarded. drop takes at most what is available, and report publishes the count.
 */
#include "OversizeFrameSkip.h"

#include <algorithm>

#include "String.h"
#include "UHashTable.h"

void OversizeFrameSkip::begin(unsigned payload)
{
    ++m_nCount;
    m_nLeft = payload;
}

unsigned OversizeFrameSkip::drop(unsigned available)
{
    const unsigned dropped = std::min(m_nLeft, available);
    m_nLeft -= dropped;
    return dropped;
}

void OversizeFrameSkip::report(UPropertyList& properties) const
{
    CString number;
    number.Format("%llu", m_nCount);
    properties.setProperty("FRAMES_OVERSIZE_SKIPPED", number);
}
