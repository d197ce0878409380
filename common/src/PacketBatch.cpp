/*
 * Reads up to kPackets datagrams in one recvmmsg call into fixed slots and hands them out one at a
 * time. servesPackets caches whether a descriptor is a datagram or seqpacket socket. fill reads a
 * new batch and take copies out the next packet. m_heldBytes tracks the bytes still waiting in the
 * batch.
 */
#include "PacketBatch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

bool PacketBatch::servesPackets(int fd)
{
    // getsockopt runs only when the descriptor differs from the last one asked about; clear
    // forgets it by setting m_knownFd to -1.
    if (fd != m_knownFd) {
        int type = 0;
        socklen_t length = sizeof type;
        m_packetSocket = fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 &&
                         (type == SOCK_SEQPACKET || type == SOCK_DGRAM);
        m_knownFd = fd;
    }
    return m_packetSocket;
}

bool PacketBatch::fill(int fd)
{
    // The slots are allocated on the first fill and reused after that; each header points at its
    // own iovec over its own byte slot.
    if (!m_slots) {
        m_slots.reset(new Slots);
        for (unsigned i = 0; i < kPackets; ++i) {
            m_slots->pieces[i] = iovec{m_slots->bytes[i], kPacketBytes};
            m_slots->headers[i] = mmsghdr{};
            m_slots->headers[i].msg_hdr.msg_iov = &m_slots->pieces[i];
            m_slots->headers[i].msg_hdr.msg_iovlen = 1;
        }
    }
    Slots& slots = *m_slots;
    m_count = m_next = 0;
    // Non-blocking: with nothing waiting, recvmmsg fails and sets errno. A result of 0 is also
    // turned into EAGAIN, so callers see one sign for nothing available.
    const int got = ::recvmmsg(fd, slots.headers, kPackets, MSG_DONTWAIT, nullptr);
    if (got <= 0) {
        if (got == 0)
            errno = EAGAIN;
        return false;
    }
    m_count = static_cast<unsigned>(got);
    size_t held = 0;
    for (unsigned i = 0; i < m_count; ++i)
        held += std::min(slots.headers[i].msg_len, kPacketBytes);
    m_heldBytes = held;
    return true;
}

unsigned PacketBatch::nextLength() const
{
    return empty() ? 0 : std::min(m_slots->headers[m_next].msg_len, kPacketBytes);
}

bool PacketBatch::bytesFollowNext() const
{
    // Packets of length 0 after the next one are not counted as bytes that follow.
    for (unsigned i = m_next + 1; i < m_count; ++i)
        if (m_slots->headers[i].msg_len != 0)
            return true;
    return false;
}

unsigned PacketBatch::take(char* buffer, unsigned size)
{
    if (empty())
        return 0;
    const unsigned whole = nextLength();
    // A packet longer than size is cut, and its rest is dropped with it, because m_heldBytes falls
    // by the whole length.
    const unsigned length = std::min(whole, size);
    std::memcpy(buffer, m_slots->bytes[m_next], length);
    ++m_next;
    m_heldBytes -= whole;
    return length;
}

void PacketBatch::clear()
{
    m_count = m_next = 0;
    m_knownFd = -1;
    m_packetSocket = false;
    m_heldBytes = 0;
}
