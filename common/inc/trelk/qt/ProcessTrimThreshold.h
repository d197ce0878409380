// Process-wide setting of glibc's allocator for a program whose downloads go through Qt's
// network thread.
#pragma once

#include <malloc.h>

namespace trelk::qt {

/// Raises the whole process's trim threshold to 1 MiB: every heap (each thread's, not only the
/// network thread's) keeps up to 1 MiB freed at its top instead of giving it back at once. Qt's
/// network thread frees its 16-64 KiB read buffers one after the other: with glibc's 128 KiB
/// trim threshold each free handed the top of that thread's heap back to the kernel, hundreds
/// of times per download, and every one made the other cores flush their address caches (the
/// download's time then depended on where its threads ran).
///
/// Set through mallopt, the threshold also fixes glibc's mmap threshold at its 128 KiB start:
/// glibc no longer raises it (and the trim threshold with it) to the size of a large mapped
/// block once that is freed, so large blocks the heaps cannot serve keep being mapped and
/// unmapped one by one for the life of the process. Call once, early in main.
inline void raiseProcessTrimThreshold()
{
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
}

}  // namespace trelk::qt
