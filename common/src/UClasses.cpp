// UObject, AutoMemory and UList.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AutoMemory.h"
#include "UCatch.h"
#include "UList.h"

// ---- AutoMemory ---------------------------------------------------------------------------

namespace {

// The destructor and malloc release blocks with ::free, so any replacement allocator must return
// blocks that ::free can release.
void* defaultAllocate(size_t size)
{
    return ::malloc(size);
}

void* defaultReallocate(void* block, size_t size)
{
    return ::realloc(block, size);
}

// Process-wide. Every AutoMemory allocates through it, and AutoMemorySetAllocator replaces it.
AutoMemoryAllocator g_allocator = {defaultAllocate, defaultReallocate};

[[noreturn]] void throwOutOfMemory(unsigned long long size)
{
    UTHROW("AutoMemory::malloc", "EXCEPTION - %s, %s", "malloc error (size)", std::to_string(size).c_str());
}

}  // namespace

AutoMemoryAllocator AutoMemorySetAllocator(AutoMemoryAllocator allocator)
{
    AutoMemoryAllocator previous = g_allocator;
    // Null members fall back to the defaults, so g_allocator never holds a null function. The
    // previous pair is returned so a caller can restore it.
    g_allocator.allocate = allocator.allocate ? allocator.allocate : defaultAllocate;
    g_allocator.reallocate = allocator.reallocate ? allocator.reallocate : defaultReallocate;
    return previous;
}

AutoMemory::AutoMemory() : m_pBuffer(nullptr), m_nSize(0) {}

AutoMemory::AutoMemory(int size) : m_pBuffer(nullptr), m_nSize(0)
{
    malloc(size, 1);
}

AutoMemory::AutoMemory(const void* data, unsigned int length) : m_pBuffer(nullptr), m_nSize(0)
{
    if (malloc(static_cast<int>(length), 0) != nullptr && data != nullptr)
        memcpy(m_pBuffer, data, length);
}

AutoMemory::AutoMemory(const AutoMemory& other) : UObject(other), m_pBuffer(nullptr), m_nSize(0)
{
    if (malloc(static_cast<int>(other.m_nSize), 0) != nullptr)
        memcpy(m_pBuffer, other.m_pBuffer, other.m_nSize);
}

// The current buffer is always dropped. Assigning from an empty AutoMemory leaves this one empty.
AutoMemory& AutoMemory::operator=(const AutoMemory& other)
{
    if (this != &other && malloc(static_cast<int>(other.m_nSize), 0) != nullptr)
        memcpy(m_pBuffer, other.m_pBuffer, other.m_nSize);
    return *this;
}

AutoMemory::~AutoMemory()
{
    ::free(m_pBuffer);
}

// Discards the old contents before allocating, even when the allocation then fails and throws. A
// size of 0 or less leaves the object empty and returns null. Flag bit 1 zero-fills the new block.
void* AutoMemory::malloc(int size, int flags)
{
    ::free(m_pBuffer);
    m_pBuffer = nullptr;
    m_nSize = 0;
    if (size <= 0)
        return nullptr;
    void* block = g_allocator.allocate(static_cast<size_t>(size));
    if (block == nullptr)
        throwOutOfMemory(static_cast<unsigned long long>(size));
    if (flags & 1)
        memset(block, 0, static_cast<size_t>(size));
    m_pBuffer = block;
    m_nSize = static_cast<unsigned int>(size);
    return block;
}

void* AutoMemory::malloc(int size)
{
    return malloc(size, 1);
}

// Growing goes through malloc, so the contents are kept only when the buffer is already large
// enough.
void* AutoMemory::reserve(unsigned int size)
{
    if (m_nSize >= size)
        return m_pBuffer;
    return malloc(static_cast<int>(size));
}

// Keeps the contents through realloc. Example: a size of 0xFFFFFFF0 plus 0x20 gives 0x100000010,
// which exceeds the 32-bit size and throws. When realloc fails, the old block stays owned.
void* AutoMemory::expand(unsigned int extra)
{
    if (m_pBuffer == nullptr)
        return malloc(static_cast<int>(extra));
    unsigned long long wanted = static_cast<unsigned long long>(m_nSize) + extra;
    if (wanted > 0xFFFFFFFFull)
        throwOutOfMemory(wanted);
    void* block = g_allocator.reallocate(m_pBuffer, static_cast<size_t>(wanted));
    if (block == nullptr)
        throwOutOfMemory(wanted);
    m_pBuffer = block;
    m_nSize = static_cast<unsigned int>(wanted);
    return block;
}

// An empty buffer writes no file and counts as success.
int AutoMemory::saveToFile(const char* path) const
{
    if (m_pBuffer == nullptr)
        return 0;
    FILE* file = fopen(path, "wb");
    if (file == nullptr)
        return -1;
    // The close result is checked too, because buffered data may fail to reach the file only at
    // fclose.
    bool written = fwrite(m_pBuffer, 1, m_nSize, file) == m_nSize;
    bool closed = fclose(file) == 0;
    return written && closed ? 0 : -1;
}

void AutoMemory::swapBlock(AutoMemory& other)
{
    void* buffer = m_pBuffer;
    unsigned int size = m_nSize;
    m_pBuffer = other.m_pBuffer;
    m_nSize = other.m_nSize;
    other.m_pBuffer = buffer;
    other.m_nSize = size;
}

// ---- UList --------------------------------------------------------------------------------

UList::UList() : m_count(0) {}

UList::~UList() = default;

// Null items are refused with -1. Otherwise it returns the new count, or the old count when the
// allocation threw inside UGuard.
int UList::addObject(UObject* item)
{
    if (item == nullptr)
        return -1;
    UAutoLock hold(m_csEntries);
    int count = m_count;
    UGuard(UCATCH_SITE("UList::addObject - EXCEPTION", "addObject"), nullptr, [&] {
        // Build the grown array aside, so a failed allocation leaves the list untouched.
        AutoMemory grown;
        grown.malloc(static_cast<int>((m_count + 1) * sizeof(UObject*)), 0);
        UObject** slots = static_cast<UObject**>(grown.m_pBuffer);
        if (m_count > 0)
            memcpy(slots, entries(), m_count * sizeof(UObject*));
        slots[m_count] = item;
        // The swap commits the new array. The old array goes away with grown at the end of the
        // lambda.
        m_Objects.swapBlock(grown);
        count = ++m_count;
    });
    return count;
}

int UList::removeObject(int index)
{
    UAutoLock hold(m_csEntries);
    int count = m_count;
    UGuard(UCATCH_SITE("UList::removeObject - EXCEPTION", "removeObject"), nullptr,
           [&] { count = removeAt(index); });
    return count;
}

// Expects the caller to hold m_csEntries. Example: with 3 entries and index 1, slot 0 is copied,
// then old slot 2 goes to slot 1, and 2 is returned. An index out of range returns 0 and changes
// nothing.
int UList::removeAt(int index)
{
    if (index < 0 || index >= m_count)
        return 0;
    int remaining = m_count - 1;
    if (remaining > 0) {
        // The smaller array is complete before anything changes: a failed allocation
        // leaves count and entries as they were.
        AutoMemory smaller;
        smaller.malloc(static_cast<int>(remaining * sizeof(UObject*)), 0);
        UObject** slots = static_cast<UObject**>(smaller.m_pBuffer);
        UObject** old = entries();
        memcpy(slots, old, static_cast<size_t>(index) * sizeof(UObject*));
        memcpy(slots + index, old + index + 1, static_cast<size_t>(remaining - index) * sizeof(UObject*));
        m_Objects.swapBlock(smaller);
    }
    // With no entry left the old block stays until the next change.
    m_count = remaining;
    return m_count;
}

// Takes no lock and deletes none of the listed objects.
int UList::removeAll()
{
    m_count = 0;
    m_Objects.malloc(0);
    return 0;
}

// Deletes every listed object. The count becomes 0 even when a destructor throws, and the pointer
// array is kept.
int UList::deleteObjects()
{
    UAutoLock hold(m_csEntries);
    UException caught;
    int rc = UGuard(UCATCH_SITE("UList::deleteObjects() - EXCEPTION", "deleteObjects"), &caught, [&] {
        UObject** items = entries();
        for (int i = 0; i < m_count; ++i)
            delete items[i];
        return 0;
    });
    m_count = 0;
    return rc;
}

// Reads without taking m_csEntries.
UObject* UList::getObject(int index) const
{
    if (index < 0 || index >= m_count)
        return nullptr;
    return entries()[index];
}
