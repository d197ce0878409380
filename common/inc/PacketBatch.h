// The packets that one system call (recvmmsg) took from a packet socket, handed out one at a
// time: a reader that drains a socket of many small packets pays one call per batch instead
// of one per packet. A packet longer than kPacketBytes is cut there, as a read of that size
// would cut it; the socket fills a batch only for reads of at most that size.
//
// Not synchronised but for heldBytes, which any thread may ask: the socket's one reader uses
// the rest.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <memory>

class PacketBatch
{
public:
    static constexpr unsigned kPackets = 16;
    static constexpr unsigned kPacketBytes = 8192;

    // Whether `fd` is a packet socket (SOCK_SEQPACKET or SOCK_DGRAM), asked of the system once
    // per descriptor until clear().
    bool servesPackets(int fd);
    // Takes what `fd` holds now, up to kPackets, without waiting: true with one at least;
    // false with errno set (EAGAIN when nothing is there).
    bool fill(int fd);
    bool empty() const { return m_next == m_count; }
    // The bytes of the next packet (0 for a packet without bytes, or its sender's end).
    unsigned nextLength() const;
    // A packet with bytes comes after the next one: an empty next one is then a packet without
    // bytes, not its sender's end.
    bool bytesFollowNext() const;
    // Copies the next packet into `buffer`, cut to `size`, and moves past it: the bytes copied.
    unsigned take(char* buffer, unsigned size);
    // Drops the packets left and forgets the descriptor.
    void clear();
    // The bytes of the packets not handed out yet: taken from the socket, read by nobody.
    size_t heldBytes() const { return m_heldBytes; }

private:
    struct Slots
    {
        char bytes[kPackets][kPacketBytes];
        iovec pieces[kPackets];
        mmsghdr headers[kPackets];
    };

    std::unique_ptr<Slots> m_slots;  // allocated by the first fill
    unsigned m_count = 0;
    unsigned m_next = 0;
    int m_knownFd = -1;  // the descriptor whose kind servesPackets knows
    bool m_packetSocket = false;
    std::atomic<size_t> m_heldBytes{0};
};
