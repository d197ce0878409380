// CFIFOBuffer: a first-in-first-out ring buffer of bytes with a fixed capacity.
//
// Writes and reads are all-or-nothing: an operation that asks for more room or more data than
// there is fails with -1 (logged) and moves no byte. Bytes come out in the order they went in.
// One slot of the storage always stays empty, so the storage holds capacity + 1 bytes.
//
// Synchronised: every operation runs under the buffer's own recursive lock, so producers and
// consumers on several threads may share one buffer. A caller that combines operations (check
// free(), then push) holds lock() / unlock() around them. The lock stays held while
// popToStream and readToStream call the target's send, so a target must not wait for another
// thread that needs this buffer.
#ifndef TRELK_FIFOBUFFER_H
#define TRELK_FIFOBUFFER_H

#include "AutoMemory.h"
#include "CStream.h"
#include "mac/m_sync.h"

class CFIFOBuffer : public CStream
{
public:
    static constexpr int kDefaultCapacity = 70000;

    CFIFOBuffer();
    explicit CFIFOBuffer(int capacity);
    ~CFIFOBuffer() override;
    CFIFOBuffer(const CFIFOBuffer&) = delete;
    CFIFOBuffer& operator=(const CFIFOBuffer&) = delete;

    /// Empties the buffer and gives it new zero-filled storage for `capacity` bytes. A
    /// capacity with no storage size (above INT_MAX - 1) is logged and leaves no storage, so
    /// every later push fails. Throws UException when the heap is exhausted.
    void Init(unsigned int capacity);

    /// Appends `length` bytes: `length`, or -1 when there is too little free space.
    int push(const void* data, long length);
    /// Removes the `length` oldest bytes into `buffer`: `length`, or -1 when fewer are held.
    int pop(void* buffer, long length);
    /// Copies the `length` oldest bytes without removing them: `length`, or -1.
    int read(void* buffer, int length);
    /// Drops the `length` oldest bytes: 0, or -1.
    int skip(int length);
    /// Moves every byte held into `target`, whose old block is discarded (no block when the
    /// buffer is empty): 0, or -1.
    int popToAutoMemory(AutoMemory& target);
    /// Hands the `a_length` oldest bytes to a_stream->send (in two pieces when they wrap
    /// around the end of the storage) and removes them: the sum of what send answered, or -1
    /// when fewer bytes are held or a send answers less than 1 (nothing is removed then).
    int popToStream(CStream* a_stream, long a_length);
    /// The same without removing anything; a length below 1 answers -1 at once.
    int readToStream(CStream* a_stream, long a_length);

    int available();
    int free();
    /// Empties the buffer: 0.
    int reset();
    /// Takes the buffer's lock for a caller that combines operations.
    void lock();
    /// Releases one lock() of the caller; without one it does nothing. Answers 0.
    int unlock();

    /// CStream: pop() and push() with the length first.
    int receive(long length, void* buffer) override { return pop(buffer, length); }
    int send(long length, const void* data) override { return push(data, length); }

private:
    unsigned char* storage() const { return static_cast<unsigned char*>(m_storage.m_pBuffer); }
    // Copies length bytes into / out of the ring from position `at`, around its end.
    void copyIn(int at, const void* data, int length);
    void copyOut(int at, void* buffer, int length) const;
    int advance(int position, int length) const;
    int handOver(CStream* a_stream, long a_length, bool remove, const char* function, const char* lengthText);

    int m_iLockCount;
    AutoMemory m_storage;
    int m_iHead;  // next byte to write
    int m_iTail;  // next byte to read
    int m_iSize;  // storage size: capacity + 1
    UCriticalSection m_lock;
};

#endif  // TRELK_FIFOBUFFER_H
