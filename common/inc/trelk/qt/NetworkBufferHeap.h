// Process-wide heap setting for a program whose downloads go through Qt's network thread.
#pragma once

#include <malloc.h>

namespace trelk::qt {

/// Keeps up to 1 MiB freed at the top of a heap instead of giving it back at once. Qt's network
/// thread frees its 16-64 KiB read buffers one after the other: with glibc's 128 KiB trim
/// threshold each free handed the top of that thread's heap back to the kernel, hundreds of
/// times per download, and every one made the other cores flush their address caches (the
/// download's time then depended on where its threads ran). Call once, early in main.
inline void keepFreedNetworkBuffers()
{
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
}

}  // namespace trelk::qt
