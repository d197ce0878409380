/*
 * Keeps block chains for the block allocators: Create pushes a new raw block at the head of a
 * chain, and FreeDataChain deletes the blocks from this one to the end as the byte arrays they
 * were made from.
 */
#include "Plex.h"

#include <cstddef>

#include "AfxDebug.h"

CPlex* CPlex::Create(CPlex*& pHead, unsigned nMax, unsigned cbElement)
{
    TRELK_ASSERT_TEXT(nMax > 0 && cbElement > 0, "nMax > 0 && cbElement > 0");
    size_t bytes = sizeof(CPlex) + static_cast<size_t>(nMax) * cbElement;
    CPlex* block = reinterpret_cast<CPlex*>(new unsigned char[bytes]);
    block->pNext = pHead;
    pHead = block;
    return block;
}

void CPlex::FreeDataChain()
{
    CPlex* block = this;
    while (block != nullptr) {
        CPlex* next = block->pNext;
        delete[] reinterpret_cast<unsigned char*>(block);
        block = next;
    }
}
