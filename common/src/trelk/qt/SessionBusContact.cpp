#include "trelk/qt/SessionBusContact.h"

#include "trelk/system/UniqueFd.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace trelk::qt {

namespace {

using Clock = std::chrono::steady_clock;

/// The authentication's first line: the byte that carries the credentials, then a question
/// for the mechanisms the bus takes, which a bus answers with a line that names them.
constexpr char kFirstQuestion[] = "\0AUTH\r\n";
/// What a nonce-tcp bus reads before anything else: the file's nonce, of this length.
constexpr size_t kNonceLength = 16;
/// How long the contact pauses before it tries again to connect to a socket whose queue of
/// connections is full, or after a failed poll.
constexpr std::chrono::milliseconds kRetryPause{10};
/// The longest socket name the library connects to (its own bound, under the system's): a path
/// of this many bytes, or the NUL byte and an abstract name together.
constexpr size_t kMaxSocketName = 99;
/// The host of a tcp address that names none.
constexpr const char* kDefaultHost = "localhost";

/// Whether fd shows events before deadline.
bool awaitEvents(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd ready{fd, events, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left));
        if (polled > 0)
            return true;
        if (polled < 0 && errno != EINTR)
            std::this_thread::sleep_for(kRetryPause);  // short of memory for a moment
    }
}

/// How a connection attempt ended.
enum class Connecting { Connected, Refused, TimedOut };

/// Connects fd to the socket address, until deadline.
Connecting connectBefore(int fd, const sockaddr* to, socklen_t length, Clock::time_point deadline)
{
    for (;;) {
        if (connect(fd, to, length) == 0)
            return Connecting::Connected;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN) {
            // A local socket whose queue is full: the library's connection would wait there.
            if (Clock::now() >= deadline)
                return Connecting::TimedOut;
            std::this_thread::sleep_for(kRetryPause);
            continue;
        }
        if (errno != EINPROGRESS)
            return Connecting::Refused;
        if (!awaitEvents(fd, POLLOUT, deadline))
            return Connecting::TimedOut;
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return Connecting::Refused;
        return Connecting::Connected;
    }
}

int newSocket(int family)
{
    return socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

/// Connects to a "unix" address: a path or an abstract name, one of them.
Connecting connectLocal(const BusAddress& address, UniqueFd& connection, Clock::time_point deadline)
{
    const std::string* path = address.parameter("path");
    const std::string* abstract = address.parameter("abstract");
    if ((path == nullptr) == (abstract == nullptr))
        return Connecting::Refused;  // a listening address (tmpdir=, dir=, runtime=), or both
    const std::string& name = path ? *path : *abstract;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    // The abstract name after a NUL byte, counted by the length; a path ends with its own.
    const size_t offset = path ? 0 : 1;
    if (name.size() + offset > kMaxSocketName)
        return Connecting::Refused;
    std::memcpy(to.sun_path + offset, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size() + (path ? 1 : 0));
    connection.reset(newSocket(AF_UNIX));
    if (connection.get() < 0)
        return Connecting::Refused;
    return connectBefore(connection.get(), reinterpret_cast<const sockaddr*>(&to), length, deadline);
}

/// Connects to a "tcp" or "nonce-tcp" address: each of the host's addresses in turn, as the
/// library does.
Connecting connectTcp(const BusAddress& address, UniqueFd& connection, Clock::time_point deadline)
{
    const std::string* port = address.parameter("port");
    const std::string* host = address.parameter("host");
    const std::string* family = address.parameter("family");
    if (port == nullptr)
        return Connecting::Refused;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    if (family == nullptr)
        hints.ai_family = AF_UNSPEC;
    else if (*family == "ipv4")
        hints.ai_family = AF_INET;
    else if (*family == "ipv6")
        hints.ai_family = AF_INET6;
    else
        return Connecting::Refused;
    addrinfo* found = nullptr;
    if (getaddrinfo(host ? host->c_str() : kDefaultHost, port->c_str(), &hints, &found) != 0)
        return Connecting::Refused;
    Connecting outcome = Connecting::Refused;
    for (const addrinfo* each = found; each != nullptr && outcome == Connecting::Refused; each = each->ai_next) {
        connection.reset(newSocket(each->ai_family));
        if (connection.get() >= 0)
            outcome = connectBefore(connection.get(), each->ai_addr, each->ai_addrlen, deadline);
    }
    freeaddrinfo(found);
    return outcome;
}

/// The nonce that a nonce-tcp bus reads first, from the file the address names; empty when
/// it cannot be read, and the library refuses the address then.
std::string nonce(const BusAddress& address)
{
    const std::string* file = address.parameter("noncefile");
    if (file == nullptr)
        return std::string();
    const UniqueFd fd(open(file->c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return std::string();
    char bytes[kNonceLength];
    ssize_t got = -1;
    do
        got = read(fd.get(), bytes, sizeof bytes);
    while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof bytes) ? std::string(bytes, sizeof bytes) : std::string();
}

/// Sends what a bus reads first, then waits for anything from it until deadline.
BusContact ask(int fd, const std::string& first, Clock::time_point deadline)
{
    size_t sent = 0;
    while (sent < first.size()) {
        const ssize_t wrote = send(fd, first.data() + sent, first.size() - sent, MSG_NOSIGNAL);
        if (wrote >= 0) {
            sent += static_cast<size_t>(wrote);
        } else if (errno == EAGAIN) {
            if (!awaitEvents(fd, POLLOUT, deadline))
                return BusContact::Silent;
        } else if (errno != EINTR) {
            return BusContact::Answered;  // it closed the connection: no wait there
        }
    }
    return awaitEvents(fd, POLLIN, deadline) ? BusContact::Answered : BusContact::Silent;
}

}  // namespace

BusContact contactBus(const BusAddress& address, Clock::time_point deadline)
{
    if (address.transport == "unixexec")
        return BusContact::NotTried;
    std::string first(kFirstQuestion, sizeof kFirstQuestion - 1);
    UniqueFd connection;
    Connecting connected = Connecting::Refused;
    if (address.transport == "unix") {
        connected = connectLocal(address, connection, deadline);
    } else if (address.transport == "tcp") {
        connected = connectTcp(address, connection, deadline);
    } else if (address.transport == "nonce-tcp") {
        const std::string read = nonce(address);
        if (read.empty())
            return BusContact::Unreachable;
        first.insert(0, read);
        connected = connectTcp(address, connection, deadline);
    }
    switch (connected) {
    case Connecting::Refused:
        return BusContact::Unreachable;
    case Connecting::TimedOut:
        return BusContact::Silent;
    case Connecting::Connected:
        break;
    }
    return ask(connection.get(), first, deadline);
}

}  // namespace trelk::qt
