// UnansweredPort: a port on 127.0.0.1 whose connects are never answered, for tests of a
// connect that waits (a time-out, a cancel), and a look at the connects in flight to it.
//
//   UnansweredPort gateway;
//   ASSERT_TRUE(gateway.ok());
//   const int before = ConnectsInFlight(gateway.port());
//   ... a connect to 127.0.0.1:gateway.port() on another thread ...
//   ASSERT_TRUE(WaitForConnectInFlight(gateway.port(), before));  // it waits for the answer
//
// The listener's accept queue holds one connection (listen(fd, 0)) and that one is taken by a
// connection nobody accepts: the system drops every further SYN, so each connect waits, and
// no accepted connection ever stands in for it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

class UnansweredPort {
public:
    UnansweredPort()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_queued = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_queued < 0)
            return;
        ::connect(m_queued, reinterpret_cast<sockaddr*>(&address), length);
        // The queue is full once the listener has the connection to hand out.
        pollfd ready{m_listener, POLLIN, 0};
        if (::poll(&ready, 1, 5000) == 1)
            m_port = ntohs(address.sin_port);
    }
    ~UnansweredPort()
    {
        for (const int fd : {m_queued, m_listener})
            if (fd >= 0)
                ::close(fd);
    }
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    bool ok() const { return m_port != 0; }
    unsigned short port() const { return m_port; }

private:
    int m_listener = -1;
    int m_queued = -1;
    unsigned short m_port = 0;
};

// Connects from this host to the IPv4 `port` that wait for the peer's answer (SYN_SENT in
// /proc/net/tcp).
inline int ConnectsInFlight(unsigned short port)
{
    char remotePort[8];
    std::snprintf(remotePort, sizeof remotePort, ":%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const bool toPort = remote.size() > 5 && remote.compare(remote.size() - 5, 5, remotePort) == 0;
        if (toPort && state == "02")
            ++count;
    }
    return count;
}

// Whether more than `already` connects to `port` are in flight within five seconds.
inline bool WaitForConnectInFlight(unsigned short port, int already)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ConnectsInFlight(port) <= already) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
