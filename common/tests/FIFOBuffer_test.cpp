/*
 * Tests CFIFOBuffer, a fixed-capacity byte ring. Push, pop, read and skip succeed whole or fail
 * with -1 and a log line, and data keeps its order across the end of the storage. Contents can
 * move to AutoMemory, to a stream in one or two pieces, or to another buffer. RecordingStream
 * captures each piece sent to it, and the last test runs a producer and a consumer through a
 * 64-byte buffer under the buffer's own lock.
 */
#include "FIFOBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/CapturingErrorLog.h"

namespace {

// A stream that records what it is handed and answers a fixed count (or the length).
class RecordingStream : public CStream
{
public:
    // The default -100 means "answer with the length", that is, accept every piece; any other
    // value is returned as is.
    explicit RecordingStream(int answer = -100) : m_answer(answer) {}
    // Receiving always fails.
    int receive(long, void*) override { return -1; }
    int send(long length, const void* data) override
    {
        m_pieces.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
        return m_answer == -100 ? static_cast<int>(length) : m_answer;
    }
    std::vector<std::string> m_pieces;

private:
    int m_answer;
};

// Pops everything available into one string and checks that the pop moved exactly that many bytes.
std::string popAll(CFIFOBuffer& buffer)
{
    std::string out(static_cast<size_t>(buffer.available()), '\0');
    EXPECT_EQ(static_cast<int>(out.size()), buffer.pop(&out[0], static_cast<long>(out.size())));
    return out;
}

TEST(FIFOBuffer, AllOrNothingOperations)
{
    CapturingErrorLog log;
    // One step per row on one buffer of capacity 10: op, argument, result, then available.
    enum Op { Push, Pop, Read, Skip };
    const struct {
        Op op;
        long length;
        int result;
        int available;
    } steps[] = {
        {Push, 0, 0, 0},   {Push, 10, 10, 10}, {Push, 1, -1, 10}, {Pop, 6, 6, 4},   {Pop, 5, -1, 4},
        {Read, 3, 3, 4},   {Skip, 3, 0, 1},    {Skip, 2, -1, 1},  {Read, 2, -1, 1}, {Push, 9, 9, 10},
        {Push, -1, -1, 10}, {Pop, -1, -1, 10}, {Pop, 10, 10, 0},  {Pop, 0, 0, 0},
    };
    CFIFOBuffer buffer(10);
    EXPECT_EQ(0, buffer.available());
    EXPECT_EQ(10, buffer.free());
    std::vector<char> bytes(16, 'x');
    for (const auto& s : steps) {
        int result = 0;
        switch (s.op) {
        case Push: result = buffer.push(bytes.data(), s.length); break;
        case Pop: result = buffer.pop(bytes.data(), s.length); break;
        case Read: result = buffer.read(bytes.data(), static_cast<int>(s.length)); break;
        case Skip: result = buffer.skip(static_cast<int>(s.length)); break;
        }
        EXPECT_EQ(s.result, result) << s.op << " " << s.length;
        EXPECT_EQ(s.available, buffer.available()) << s.op << " " << s.length;
        EXPECT_EQ(10 - s.available, buffer.free());
    }
    // Each refusal logs the two sizes it compared.
    EXPECT_TRUE(log.contains("EXCEPTION - free space < length (free space, length), 0, 1"));
    EXPECT_TRUE(log.contains("EXCEPTION - available data < length (available, length), 4, 5"));
    EXPECT_TRUE(log.contains("EXCEPTION - available data < length (available , length), 1, 2"));
    // Unlock without a lock returns 0, and reset on an empty buffer returns 0 too.
    EXPECT_EQ(0, buffer.unlock()) << "an unlock without lock does nothing";
    EXPECT_EQ(0, buffer.reset());
}

TEST(FIFOBuffer, KeepsOrderAcrossTheEndOfTheStorage)
{
    CFIFOBuffer buffer(10);
    ASSERT_EQ(10, buffer.push("0123456789", 10));
    char head[4];
    ASSERT_EQ(4, buffer.pop(head, 4));
    EXPECT_EQ("0123", std::string(head, 4));
    // After 4 bytes are popped, "abcd" wraps into the start of the storage, and read copies across
    // that end without removing anything.
    ASSERT_EQ(4, buffer.push("abcd", 4));
    char peek[8];
    ASSERT_EQ(8, buffer.read(peek, 8));
    EXPECT_EQ("456789ab", std::string(peek, 8));
    EXPECT_EQ("456789abcd", popAll(buffer));

    // Every start position around the ring.
    CFIFOBuffer ring(5);
    for (int start = 0; start < 7; ++start) {
        // Advances the head by start % 3 before each full push, so the five bytes begin at
        // shifting offsets in the ring.
        ASSERT_EQ(start % 3, ring.push("xyz", start % 3));
        ring.skip(start % 3);
        ASSERT_EQ(5, ring.push("ABCDE", 5));
        EXPECT_EQ("ABCDE", popAll(ring)) << start;
    }
}

TEST(FIFOBuffer, MovesToMemoryAndStreams)
{
    CapturingErrorLog log;
    CFIFOBuffer buffer(10);
    AutoMemory target(3);
    // An empty buffer returns 0 and leaves the target's pointer null; with data, the target gets
    // exactly the bytes and the buffer is emptied.
    EXPECT_EQ(0, buffer.popToAutoMemory(target));
    EXPECT_EQ(nullptr, target.m_pBuffer);
    buffer.push("hello", 5);
    EXPECT_EQ(0, buffer.popToAutoMemory(target));
    ASSERT_EQ(5u, target.m_nSize);
    EXPECT_EQ("hello", std::string(static_cast<char*>(target.m_pBuffer), 5));
    EXPECT_EQ(0, buffer.available());

    // Wrapped contents go out in two pieces; reading leaves them, popping removes them.
    buffer.reset();
    buffer.push("0123456789", 10);
    buffer.skip(7);
    // The log below reports a storage size of 11 for capacity 10, so "789" and "a" lie together
    // before the wrap and "bcd" after it.
    buffer.push("abcd", 4);
    RecordingStream recorder;
    // A length of 0 fails without sending anything.
    EXPECT_EQ(-1, buffer.readToStream(&recorder, 0));
    EXPECT_TRUE(recorder.m_pieces.empty());
    EXPECT_EQ(6, buffer.readToStream(&recorder, 6));
    EXPECT_EQ((std::vector<std::string>{"789a", "bc"}), recorder.m_pieces);
    EXPECT_EQ(7, buffer.available());
    recorder.m_pieces.clear();
    EXPECT_EQ(7, buffer.popToStream(&recorder, 7));
    EXPECT_EQ((std::vector<std::string>{"789a", "bcd"}), recorder.m_pieces);
    EXPECT_EQ(0, buffer.available());
    EXPECT_EQ(-1, buffer.popToStream(&recorder, 1));

    // A refused piece fails the move and leaves the data in place, even after a first piece.
    buffer.reset();
    buffer.push("0123456789", 10);
    buffer.skip(8);
    buffer.push("ab", 2);
    RecordingStream refusing(0);
    // A stream answering 0 fails the move, and all 4 bytes stay available.
    EXPECT_EQ(-1, buffer.popToStream(&refusing, 4));
    EXPECT_EQ(4, buffer.available());
    EXPECT_TRUE(log.contains("a_stream->send error #1 (count, m_iHead, m_iTail), 3, 1, 8"));
    EXPECT_TRUE(log.contains("a_stream->send error #1 (a_length, _tail, m_iSize), 4, 8, 11"));
    EXPECT_TRUE(log.contains("EXCEPTION - a_stream->send() error #1"));
    buffer.reset();
    // On an empty buffer the single empty piece is still sent, and its answer of 0 fails the move.
    EXPECT_EQ(-1, buffer.popToStream(&refusing, 0)) << "an empty piece answered with 0 fails too";
    EXPECT_TRUE(log.contains("a_stream->send error #2 (count, m_iHead, m_iTail), 0, 0, 0"));

    // Buffer to buffer: moved in order, or refused whole when the target has no room.
    CFIFOBuffer source(10), roomy(10), tight(3);
    source.push("abcdef", 6);
    // A target without room for all 6 bytes gets none, and the source keeps all of them.
    EXPECT_EQ(-1, source.popToStream(&tight, 6));
    EXPECT_EQ(6, source.available());
    EXPECT_EQ(0, tight.available());
    EXPECT_EQ(6, source.popToStream(&roomy, 6));
    EXPECT_EQ("abcdef", popAll(roomy));
}

TEST(FIFOBuffer, StorageThatCannotBeMadeRefusesEveryPush)
{
    CapturingErrorLog log;
    // A capacity of -1 reaches the allocator as 4294967295 and fails; the buffer then refuses
    // every push but stays usable to query.
    CFIFOBuffer broken(-1);
    EXPECT_TRUE(log.contains("CFIFOBuffer::Init, Failed to allocate memory (size: 4294967295, error: "));
    EXPECT_EQ(-1, broken.push("a", 1));
    EXPECT_EQ(0, broken.available());
    // The default constructor gives kDefaultCapacity of free space.
    EXPECT_EQ(CFIFOBuffer::kDefaultCapacity, CFIFOBuffer().free());
}

// One producer and one consumer through a small buffer: every byte arrives once, in order.
TEST(FIFOBufferThreads, ProducerAndConsumerKeepOrder)
{
    CFIFOBuffer buffer(64);
    const int total = 20000;
    std::thread producer([&] {
        unsigned char next = 0;
        for (int sent = 0; sent < total;) {
            unsigned char chunk[7];
            // Chunks of 7 in and 5 out against 64 bytes make the boundaries fall at shifting
            // offsets.
            int n = std::min(7, total - sent);
            for (int i = 0; i < n; ++i)
                chunk[i] = static_cast<unsigned char>(next + i);
            // Free space is checked and the push made under one hold, so the consumer cannot
            // change the space in between.
            buffer.lock();  // check-then-act under one hold
            bool fits = buffer.free() >= n;
            if (fits)
                buffer.push(chunk, n);
            buffer.unlock();
            if (fits) {
                sent += n;
                // Byte values wrap at 256 through unsigned char, matching the consumer's expected
                // counter.
                next = static_cast<unsigned char>(next + n);
            } else {
                std::this_thread::yield();
            }
        }
    });
    unsigned char expected = 0;
    int received = 0;
    bool inOrder = true;
    while (received < total) {
        unsigned char chunk[5];
        buffer.lock();
        // Takes at most 5 bytes and only what is there, so a pop is never refused.
        int n = std::min(5, buffer.available());
        if (n > 0)
            buffer.pop(chunk, n);
        buffer.unlock();
        for (int i = 0; i < n; ++i)
            inOrder = inOrder && chunk[i] == expected++;
        received += n;
        if (n == 0)
            std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(0, buffer.available());
}

}  // namespace
