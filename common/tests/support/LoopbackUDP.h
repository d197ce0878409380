// LoopbackUDP: a plain datagram socket on a loopback address, for tests of the UDP socket and
// the UDP channel (the peer they talk to, or a stranger who should be ignored).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

// A plain datagram socket bound to address:port (0: a free port) on loopback.
class LoopbackUDP {
public:
    explicit LoopbackUDP(const char* address = "127.0.0.1", unsigned short port = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        socklen_t length = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
        m_port = ntohs(a.sin_port);
    }
    ~LoopbackUDP()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    unsigned short port() const { return m_port; }

    void sendTo(unsigned short port, const std::string& bytes, const char* address = "127.0.0.1")
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
                  ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a));
    }
    // The next datagram within a second, or "<none>"; its sender's port in *from.
    std::string receive(unsigned short* from = nullptr)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) != 1)
            return "<none>";
        char buffer[2048];
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
        if (from)
            *from = ntohs(sender.sin_port);
        return n < 0 ? "<error>" : std::string(buffer, static_cast<size_t>(n));
    }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

