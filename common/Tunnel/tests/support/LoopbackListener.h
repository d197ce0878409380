// LoopbackListener: a listening TCP socket on 127.0.0.1, on a port the kernel picks, for
// tests and benchmarks that play both ends of a connection; ConnectToLoopback: the other end.
// Header-only, so that a benchmark takes it without the test library.
//
//   LoopbackListener listener;
//   ASSERT_TRUE(listener.ok());
//   const int client = ConnectToLoopback(listener.port());
//   const int accepted = listener.accept();   // the caller closes both
//
// The listening socket closes with the object; what accept() hands out is the caller's. Not
// synchronised: accept() may run on one thread while another only reads port().
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback_detail {

inline sockaddr_in address(unsigned short port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace loopback_detail

class LoopbackListener
{
public:
    explicit LoopbackListener(int backlog = 4)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback_detail::address(0);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, backlog) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        m_fd = fd;
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackListener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // False when the socket could not be made to listen; port() is then 0.
    bool ok() const { return m_fd >= 0; }
    unsigned short port() const { return m_port; }
    int fd() const { return m_fd; }
    // The next connection (close-on-exec), waiting for one; -1 on failure.
    int accept() const { return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

// A TCP connection (close-on-exec) to 127.0.0.1:`port`, or -1. A `receiveBuffer` other than 0
// is set before the connection is made, so that the window it offers is sized to it.
inline int ConnectToLoopback(unsigned short port, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback_detail::address(port);
    if (fd < 0 ||
        (receiveBuffer != 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0) ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}
