/*
 * A fixed-capacity ring of bytes guarded by a lock. m_iHead is where the next push writes and
 * m_iTail is where the next pop or read starts. Storage holds capacity + 1 bytes, so head == tail
 * means empty and one slot always stays unused. Each public operation takes the lock through Hold,
 * and push, pop and others call available or free, which take it again. The lock must therefore
 * allow the same thread to take it more than once. Failed checks throw UException from inside the
 * body run by UGuard.
 */
#include "FIFOBuffer.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "UCatch.h"
#include "UException.h"
#include "UFormatter.h"
#include "str_helper.h"

namespace {

// Holds the buffer's lock through lock() / unlock(), also when the body throws.
class Hold
{
public:
    explicit Hold(CFIFOBuffer& buffer) : m_buffer(buffer) { m_buffer.lock(); }
    ~Hold() { m_buffer.unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    CFIFOBuffer& m_buffer;
};

// Never returns; the message carries the description followed by the two numbers rendered as text.
[[noreturn]] void failCheck(const char* function, int line, const char* description, long available, long length)
{
    throw UException(-1, ulog::SourceTag(__FILE__).c_str(), function, line, "EXCEPTION - %s, %s, %s", description,
                     (const char*)toString(available), (const char*)toString(length));
}

}  // namespace

CFIFOBuffer::CFIFOBuffer() : CFIFOBuffer(kDefaultCapacity) {}

CFIFOBuffer::CFIFOBuffer(int capacity) : m_iLockCount(0), m_iHead(0), m_iTail(0), m_iSize(0)
{
    Init(static_cast<unsigned int>(capacity));
}

CFIFOBuffer::~CFIFOBuffer() = default;

// Positions are reset and old storage dropped before the size check. A capacity of INT_MAX or more
// leaves m_iSize 0 and no storage. Example: capacity 4 gives m_iSize 5; after 4 pushed bytes from
// empty, head is 4 and tail 0, one step behind it around the ring.
void CFIFOBuffer::Init(unsigned int capacity)
{
    m_iHead = 0;
    m_iTail = 0;
    m_iLockCount = 0;
    m_storage.malloc(0);
    if (capacity >= static_cast<unsigned int>(INT_MAX)) {
        m_iSize = 0;
        ULOG_WARNING("CFIFOBuffer::Init",
                     formatMessage("Failed to allocate memory (size: %1, error: %2)", capacity, EINVAL));
        return;
    }
    m_iSize = static_cast<int>(capacity) + 1;
    m_storage.malloc(m_iSize);
}

// Needs length no larger than m_iSize, which the callers' checks against available or free ensure.
// Example: m_iSize 5, position 3, length 4 gives 7, which wraps to 2.
int CFIFOBuffer::advance(int position, int length) const
{
    // Both stay below m_iSize, so one turn around the end is enough.
    long next = static_cast<long>(position) + length;
    return static_cast<int>(next >= m_iSize ? next - m_iSize : next);
}

void CFIFOBuffer::copyIn(int at, const void* data, int length)
{
    if (length <= 0)
        return;
    // Copies up to the end of storage, then the rest from the start. Example: m_iSize 8, at 6,
    // length 5 puts 2 bytes at 6..7 and 3 at 0..2.
    const int first = length <= m_iSize - at ? length : m_iSize - at;
    std::memcpy(storage() + at, data, static_cast<size_t>(first));
    if (first < length)
        std::memcpy(storage(), static_cast<const unsigned char*>(data) + first, static_cast<size_t>(length - first));
}

void CFIFOBuffer::copyOut(int at, void* buffer, int length) const
{
    if (length <= 0)
        return;
    const int first = length <= m_iSize - at ? length : m_iSize - at;
    std::memcpy(buffer, storage() + at, static_cast<size_t>(first));
    if (first < length)
        std::memcpy(static_cast<unsigned char*>(buffer) + first, storage(), static_cast<size_t>(length - first));
}

int CFIFOBuffer::available()
{
    Hold hold(*this);
    // When head has wrapped behind tail, the held span runs around the end. Example: m_iSize 8,
    // head 2, tail 6 gives 2 - 6 + 8 = 4 bytes held.
    return m_iHead >= m_iTail ? m_iHead - m_iTail : m_iHead - m_iTail + m_iSize;
}

// The -1 is the slot that always stays empty, so a buffer of m_iSize 5 takes at most 4 bytes.
int CFIFOBuffer::free() { return m_iSize - 1 - available(); }

int CFIFOBuffer::push(const void* data, long length)
{
    Hold hold(*this);
    return UGuard(UCATCH_SITE("CFIFOBuffer::push - exception", "push"), nullptr, [&]() {
        const int room = free();
        // A negative length is refused like one that does not fit: it would copy at random.
        if (length < 0 || room < length)
            failCheck("CFIFOBuffer::push", __LINE__, "free space < length (free space, length)", room, length);
        copyIn(m_iHead, data, static_cast<int>(length));
        // Head moves only after the bytes are in place, so a reader never sees a span that is not
        // yet written.
        m_iHead = advance(m_iHead, static_cast<int>(length));
        return static_cast<int>(length);
    });
}

int CFIFOBuffer::pop(void* buffer, long length)
{
    Hold hold(*this);
    return UGuard(UCATCH_SITE("CFIFOBuffer::pop - exception", "pop"), nullptr, [&]() {
        const int held = available();
        if (length < 0 || held < length)
            failCheck("CFIFOBuffer::pop", __LINE__, "available data < length (available, length)", held, length);
        copyOut(m_iTail, buffer, static_cast<int>(length));
        m_iTail = advance(m_iTail, static_cast<int>(length));
        return static_cast<int>(length);
    });
}

int CFIFOBuffer::read(void* buffer, int length)
{
    Hold hold(*this);
    return UGuard(UCATCH_SITE("CFIFOBuffer::read - exception", "read"), nullptr, [&]() {
        const int held = available();
        if (length < 0 || held < length)
            failCheck("CFIFOBuffer::read", __LINE__, "available data < length (available , length)", held, length);
        // Unlike pop, the tail stays where it is, so the same bytes can be read again or skipped
        // later.
        copyOut(m_iTail, buffer, length);
        return length;
    });
}

int CFIFOBuffer::skip(int length)
{
    Hold hold(*this);
    return UGuard(UCATCH_SITE("CFIFOBuffer::skip - exception", "skip"), nullptr, [&]() {
        const int held = available();
        if (length < 0 || held < length)
            failCheck("CFIFOBuffer::skip", __LINE__, "available data < length (available, length)", held, length);
        // Discards bytes by moving the tail without copying them; answers 0, not the count.
        m_iTail = advance(m_iTail, length);
        return 0;
    });
}

int CFIFOBuffer::popToAutoMemory(AutoMemory& target)
{
    Hold hold(*this);
    return UGuard(UCATCH_SITE("CFIFOBuffer::CFIFOBuffer::popToAutoMemory() - EXCEPTION", "popToAutoMemory"), nullptr,
                  [&]() {
                      const int held = available();
                      // Sizes target to exactly what is held, then pops all of it; an empty buffer
                      // gives a target of size 0.
                      target.malloc(held);
                      if (pop(target.m_pBuffer, held) == -1)
                          UTHROW("CFIFOBuffer::popToAutoMemory()", "EXCEPTION - %s", "pop() FAILED");
                      return 0;
                  });
}

// Runs with the lock already held by its caller. It sends a_length bytes from the tail in at most
// two pieces: first up to the end of storage, then the rest from offset 0. Example: m_iSize 10,
// tail 7, a_length 5 sends 3 bytes from 7, then 2 from 0. A send that answers less than 1 is
// logged and thrown through refused. The answer is the sum of what send returned. The tail moves
// by the whole a_length only when remove is set.
int CFIFOBuffer::handOver(CStream* a_stream, long a_length, bool remove, const char* function,
                          const char* lengthText)
{
    const int held = available();
    if (held < a_length)
        failCheck(function, __LINE__, lengthText, held, a_length);

    // Reports a refused piece with the two log lines its number names, then fails.
    auto refused = [&](int number, long wrapped, long left, int tail) {
        if (ulog::enabled(ulog::kError)) {
            CString first = SFormat("a_stream->send error #%d (count, m_iHead, m_iTail)", number);
            CString second = SFormat("a_stream->send error #%d (a_length, _tail, m_iSize)", number);
            ULOG_ERROR(function, formatMessage("%1, %2, %3, %4", first, wrapped, m_iHead, m_iTail));
            ULOG_ERROR(function, formatMessage("%1, %2, %3, %4", second, left, tail, m_iSize));
        }
        UTHROW(function, "EXCEPTION - %s", number == 1 ? "a_stream->send() error #1" : "a_stream->send() error #2");
    };

    int tail = m_iTail;
    long left = a_length;
    long wrapped = 0;
    int total = 0;
    if (left > m_iSize - tail) {
        wrapped = m_iSize - tail;
        int sent = a_stream->send(wrapped, storage() + tail);
        if (sent < 1)
            refused(1, wrapped, left, tail);
        total += sent;
        left -= wrapped;
        tail = 0;
    }
    int sent = a_stream->send(left, storage() ? storage() + tail : nullptr);
    if (sent < 1)
        refused(2, wrapped, left, tail);
    total += sent;
    if (remove)
        m_iTail = advance(m_iTail, static_cast<int>(a_length));
    return total;
}

int CFIFOBuffer::popToStream(CStream* a_stream, long a_length)
{
    Hold hold(*this);
    return UGuard(UCATCH_SITE("CFIFOBuffer::popToStream - exception", "popToStream"), nullptr, [&]() {
        return handOver(a_stream, a_length, true, "CFIFOBuffer::popToStream",
                        "available data < length (available,length)");
    });
}

int CFIFOBuffer::readToStream(CStream* a_stream, long a_length)
{
    // A length below 1 answers -1 before the lock is taken.
    if (a_length < 1)
        return -1;
    Hold hold(*this);
    return UGuard(UCATCH_SITE("CFIFOBuffer::readToStream - exception", "readToStream"), nullptr, [&]() {
        return handOver(a_stream, a_length, false, "CFIFOBuffer::readToStream",
                        "available data < length (available, length)");
    });
}

int CFIFOBuffer::reset()
{
    Hold hold(*this);
    // Drops everything held by putting both positions at 0; capacity and storage stay.
    m_iHead = 0;
    m_iTail = 0;
    return 0;
}

void CFIFOBuffer::lock()
{
    m_lock.lock();
    ++m_iLockCount;
}

// With no lock counted, unlock does nothing, so an extra unlock never releases a mutex this object
// does not hold.
int CFIFOBuffer::unlock()
{
    if (m_iLockCount == 0)
        return 0;
    --m_iLockCount;
    m_lock.unlock();
    return 0;
}
