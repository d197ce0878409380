// AutoMemory: one owned block of bytes from malloc. Readers use m_pBuffer and m_nSize
// directly. Not synchronised: the owner guards it.
#ifndef TRELK_AUTOMEMORY_H
#define TRELK_AUTOMEMORY_H

#include <cstddef>

#include "UObject.h"

class AutoMemory : public UObject
{
public:
    /// No block, size 0.
    AutoMemory();
    /// A zero-filled block of `size` bytes (none for 0 or less). Throws UException when the
    /// heap is exhausted.
    explicit AutoMemory(int size);
    /// A copy of `length` bytes of `data`.
    AutoMemory(const void* data, unsigned int length);
    AutoMemory(const AutoMemory& other);
    AutoMemory& operator=(const AutoMemory& other);
    ~AutoMemory() override;

    /// Frees the current block, then allocates `size` bytes, zero-filled when bit 0 of
    /// `flags` is set. A size of 0 or less leaves no block and answers null. The old
    /// contents are never kept. Throws UException ("malloc error (size)") when the heap is
    /// exhausted; the object then holds no block.
    void* malloc(int size, int flags);
    /// malloc(size, 1): zero-filled.
    void* malloc(int size);
    /// The current block when it holds at least `size` bytes; otherwise a new zero-filled
    /// block of `size` bytes (old contents discarded).
    void* reserve(unsigned int size);
    /// Grows the block by `extra` bytes keeping its contents (the new bytes are not
    /// cleared); without a block, malloc(extra). Keeps the old block and throws UException
    /// when the larger one cannot be had.
    void* expand(unsigned int extra);
    /// Writes the block to `path` (mode "wb"): 0 on success or when there is no block (no
    /// file is touched then), -1 when the file cannot be opened, written whole or closed.
    int saveToFile(const char* path) const;
    /// Exchanges the blocks of two objects (the error fields stay).
    void swapBlock(AutoMemory& other);

    void* m_pBuffer;
    unsigned int m_nSize;
};

/// Test seam: the allocator AutoMemory uses instead of ::malloc / ::realloc (null restores
/// them). Lets tests exhaust the heap on purpose. Answers the previous pair.
struct AutoMemoryAllocator
{
    void* (*allocate)(size_t size);
    void* (*reallocate)(void* block, size_t size);
};
AutoMemoryAllocator AutoMemorySetAllocator(AutoMemoryAllocator allocator);

#endif  // TRELK_AUTOMEMORY_H
