// CPlex: a chain of raw blocks for block allocators. Each block is one allocation: the link
// to the next block (the previous head), then room for n elements of a given size. The
// chain is known by its head pointer.
#ifndef TRELK_PLEX_H
#define TRELK_PLEX_H

struct CPlex
{
    CPlex* pNext;

    /// The element room behind the link.
    void* data() { return this + 1; }

    /// Allocates a block with room for `nMax` elements of `cbElement` bytes, links it in
    /// front of the chain at `pHead` and answers it. Both sizes must be above 0. Throws
    /// std::bad_alloc when the heap is exhausted.
    static CPlex* Create(CPlex*& pHead, unsigned nMax, unsigned cbElement);
    /// Frees this block and every block reachable through the links.
    void FreeDataChain();
};

#endif  // TRELK_PLEX_H
