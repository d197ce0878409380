// CStream: the library's byte stream, something that takes bytes (send) and gives bytes
// (receive). CFIFOBuffer (FIFOBuffer.h) is the library's own implementation; readers such as
// the HTTP answer reader take any stream.
#ifndef TRELK_CSTREAM_H
#define TRELK_CSTREAM_H

#include "UObject.h"

class CStream : public UObject
{
public:
    ~CStream() override = default;

    /// Takes up to `length` bytes into `buffer`: the count taken, less than 1 when the stream
    /// has nothing (more) to give. The buffer belongs to the caller.
    virtual int receive(long length, void* buffer) = 0;
    /// Hands `length` bytes of `data` to the stream: the count taken, less than 1 on failure.
    virtual int send(long length, const void* data) = 0;
    /// Stream queries kept with their defaults; nothing in the library asks them.
    virtual int isReadable() { return 1; }
    virtual int isSeekable() { return 0; }
};

#endif  // TRELK_CSTREAM_H
