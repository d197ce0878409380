#include "trelk/qt/SessionBusContact.h"

#include "trelk/system/NameLookup.h"
#include "trelk/system/UniqueFd.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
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
using trelk::system::lookUpName;
using trelk::system::NameLookup;

// What the library's connection sends, in its order: the nonce (nonce-tcp), the byte that
// carries the credentials, the first mechanism it offers with the user's id (its decimal
// digits, hex-encoded), and once the bus has taken that ("OK" and the bus's id), the question
// whether descriptors may pass (a local socket alone), BEGIN, and Hello at once behind it.
constexpr char kCredentialsByte = '\0';
constexpr const char* kFirstMechanism = "AUTH EXTERNAL ";
constexpr const char* kTaken = "OK ";
constexpr const char* kAskDescriptors = "NEGOTIATE_UNIX_FD\r\n";
constexpr const char* kBegin = "BEGIN\r\n";
constexpr const char* kLineEnd = "\r\n";
/// The library's Hello, little-endian: a method call (1) without flags, protocol 1, no body,
/// serial 1, and its header fields, each aligned to 8 bytes: the path, the destination, the
/// interface and the member.
constexpr char kHello[] =
    "l\x01\x00\x01" "\x00\x00\x00\x00" "\x01\x00\x00\x00" "\x6e\x00\x00\x00"
    "\x01\x01o\x00" "\x15\x00\x00\x00" "/org/freedesktop/DBus\0\0\0"
    "\x06\x01s\x00" "\x14\x00\x00\x00" "org.freedesktop.DBus\0\0\0\0"
    "\x02\x01s\x00" "\x14\x00\x00\x00" "org.freedesktop.DBus\0\0\0\0"
    "\x03\x01s\x00" "\x05\x00\x00\x00" "Hello\0\0\0";
constexpr size_t kHelloLength = sizeof kHello - 1;
static_assert(kHelloLength == 16 + 0x6e + 2, "the fixed header, its fields and the padding to 8 bytes");
/// The longest line of the authentication the contact reads whole: a bus that says more in one
/// line has answered, and what the library makes of it is its own.
constexpr size_t kMaxLine = 4096;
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

/// What a bus that answered did short of answering Hello, for the start's line should the
/// library's connection to it fail (BusContactResult::why).
constexpr const char* kRefusedEveryWay = "it refused every way of authenticating";
constexpr const char* kClosed = "it closed the connection";

std::string silence()
{
    return "it did not answer within " + std::to_string(kBusAnswerMs / 1000) + " s";
}

BusContactResult unreachable(std::string why)
{
    return {BusContact::Unreachable, std::move(why), BusAddress{}};
}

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

/// Connects fd to the socket address, until deadline; errno says why when Refused.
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
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return Connecting::Refused;
        if (error != 0) {
            errno = error;
            return Connecting::Refused;
        }
        return Connecting::Connected;
    }
}

int newSocket(int family)
{
    return socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

/// What a connection to an address came to: connected (why empty, reached the address to
/// name), or not (contact and why say how).
struct Connection {
    UniqueFd fd;
    BusContactResult result;
};

/// error: connect's errno, when Refused.
Connection outcomeOf(Connecting connecting, int error, UniqueFd fd, const BusAddress& reached)
{
    switch (connecting) {
    case Connecting::Connected:
        break;
    case Connecting::Refused:
        return {UniqueFd(), unreachable(std::strerror(error))};
    case Connecting::TimedOut:
        return {UniqueFd(), {BusContact::Silent, silence(), BusAddress{}}};
    }
    return {std::move(fd), {BusContact::Answered, std::string(), reached}};
}

/// Connects to a "unix" address: a path or an abstract name, one of them.
Connection connectLocal(const BusAddress& address, Clock::time_point deadline)
{
    const std::string* path = address.parameter("path");
    const std::string* abstract = address.parameter("abstract");
    if ((path == nullptr) == (abstract == nullptr))
        return {UniqueFd(), unreachable("an address to listen on, not to connect to")};  // tmpdir=, dir=, or both
    const std::string& name = path ? *path : *abstract;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    // The abstract name after a NUL byte, counted by the length; a path ends with its own.
    const size_t offset = path ? 0 : 1;
    if (name.size() + offset > kMaxSocketName)
        return {UniqueFd(), unreachable("a socket name longer than the bus library takes")};
    std::memcpy(to.sun_path + offset, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size() + (path ? 1 : 0));
    UniqueFd fd(newSocket(AF_UNIX));
    if (!fd.valid())
        return {UniqueFd(), unreachable(std::strerror(errno))};
    const Connecting connecting = connectBefore(fd.get(), reinterpret_cast<const sockaddr*>(&to), length, deadline);
    const int error = errno;
    return outcomeOf(connecting, error, std::move(fd), address);
}

/// The host a found address names, as a number.
std::string numericHost(const trelk::system::FoundAddress& found)
{
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&found.address), found.length, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0)
        return std::string();
    return host;
}

/// Connects to a "tcp" or "nonce-tcp" address: each of the host's addresses in turn, as the
/// library does.
Connection connectTcp(const BusAddress& address, Clock::time_point deadline)
{
    const std::string* port = address.parameter("port");
    const std::string* host = address.parameter("host");
    const std::string* family = address.parameter("family");
    if (port == nullptr)
        return {UniqueFd(), unreachable("no port")};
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
        return {UniqueFd(), unreachable("the unknown family " + *family)};
    const std::string name = host ? *host : kDefaultHost;
    const NameLookup found = lookUpName(name, *port, hints, deadline);
    switch (found.outcome) {
    case NameLookup::Outcome::Found:
        break;
    case NameLookup::Outcome::Failed:
        return {UniqueFd(), unreachable(name + ": " + found.failure)};
    case NameLookup::Outcome::TimedOut:
        return {UniqueFd(),
                {BusContact::Silent,
                 "the name " + name + " was not looked up within " + std::to_string(kBusAnswerMs / 1000) + " s",
                 BusAddress{}}};
    }
    Connection last{UniqueFd(), unreachable("no address")};
    for (const trelk::system::FoundAddress& each : found.addresses) {
        UniqueFd fd(newSocket(each.family));
        if (!fd.valid()) {
            last = {UniqueFd(), unreachable(std::strerror(errno))};
            continue;
        }
        const Connecting connecting =
            connectBefore(fd.get(), reinterpret_cast<const sockaddr*>(&each.address), each.length, deadline);
        const int error = errno;
        const std::string number = connecting == Connecting::Connected ? numericHost(each) : std::string();
        last = outcomeOf(connecting, error, std::move(fd),
                         number.empty() ? address : withParameter(address, "host", number));
        if (connecting != Connecting::Refused)
            break;
    }
    return last;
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

/// How one step of the exchange went.
enum class Step {
    Done,    ///< sent, or a line read
    Closed,  ///< the bus closed the connection (or it broke): the library's connection ends
             ///< there too, without a wait
    Ended,   ///< the bus said more in a line than kMaxLine: it answered, and what the library
             ///< makes of it is its own
    Late,    ///< the deadline came first
};

/// Sends bytes whole, until deadline.
Step sendAll(int fd, const std::string& bytes, Clock::time_point deadline)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t wrote = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote >= 0) {
            sent += static_cast<size_t>(wrote);
        } else if (errno == EAGAIN) {
            if (!awaitEvents(fd, POLLOUT, deadline))
                return Step::Late;
        } else if (errno != EINTR) {
            return Step::Closed;
        }
    }
    return Step::Done;
}

/// Reads the next line of the authentication into line (without its end), until deadline;
/// heard keeps what came after it.
Step readLine(int fd, std::string& heard, std::string& line, Clock::time_point deadline)
{
    for (;;) {
        const size_t end = heard.find(kLineEnd);
        if (end != std::string::npos) {
            line = heard.substr(0, end);
            heard.erase(0, end + std::strlen(kLineEnd));
            return Step::Done;
        }
        if (heard.size() > kMaxLine)
            return Step::Ended;
        if (!awaitEvents(fd, POLLIN, deadline))
            return Step::Late;
        char chunk[512];
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            return Step::Closed;
        if (got > 0)
            heard.append(chunk, static_cast<size_t>(got));
    }
}

/// Waits for the bus's first word after Hello until deadline: Done once it has said something,
/// Closed when it closed the connection instead.
Step awaitAnswer(int fd, Clock::time_point deadline)
{
    if (!awaitEvents(fd, POLLIN, deadline))
        return Step::Late;
    char first = 0;
    ssize_t got = -1;
    do
        got = recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    return got == 0 || (got < 0 && errno != EAGAIN) ? Step::Closed : Step::Done;
}

/// What the exchange came to: Silent, or Answered with what the bus did short of answering
/// Hello (BusContactResult::why).
struct Exchanged {
    BusContact contact;
    std::string shortOfHello;
};

/// The first mechanism's line: the user's id in decimal digits, each as two hexadecimal ones.
std::string firstMechanism()
{
    std::string line = kFirstMechanism;
    for (const char digit : std::to_string(getuid())) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(digit));
        line += hex;
    }
    return line + kLineEnd;
}

/// Goes through the library's exchange on the connected fd (what comes first: the nonce, or
/// nothing), until the bus has answered Hello, refused the first mechanism or closed the
/// connection, or until deadline.
Exchanged exchange(int fd, const std::string& first, bool local, Clock::time_point deadline)
{
    std::string heard;
    std::string line;
    Step step = sendAll(fd, first + kCredentialsByte + firstMechanism(), deadline);
    if (step == Step::Done)
        step = readLine(fd, heard, line, deadline);
    // Refused, the library tries its other mechanisms, which are its own: its connection fails
    // only once the bus has refused them all (or closed the connection).
    if (step == Step::Done && line.compare(0, std::strlen(kTaken), kTaken) != 0)
        return {BusContact::Answered, kRefusedEveryWay};
    if (step == Step::Done && local) {
        // Agreed or not, BEGIN follows.
        step = sendAll(fd, kAskDescriptors, deadline);
        if (step == Step::Done)
            step = readLine(fd, heard, line, deadline);
    }
    if (step == Step::Done)
        step = sendAll(fd, kBegin + std::string(kHello, kHelloLength), deadline);
    // Hello's answer is the first the bus says from then on.
    if (step == Step::Done && heard.empty())
        step = awaitAnswer(fd, deadline);
    switch (step) {
    case Step::Late:
        return {BusContact::Silent, std::string()};
    case Step::Closed:
        return {BusContact::Answered, kClosed};
    case Step::Done:
    case Step::Ended:
        break;
    }
    return {BusContact::Answered, std::string()};
}

}  // namespace

BusTransport transportOf(const BusAddress& address)
{
    if (address.transport == "unix" || address.transport == "tcp" || address.transport == "nonce-tcp")
        return BusTransport::Socket;
    if (address.transport == "unixexec")
        return BusTransport::Command;
    return BusTransport::Unknown;
}

BusContactResult contactBus(const BusAddress& address, Clock::time_point deadline)
{
    switch (transportOf(address)) {
    case BusTransport::Socket:
        break;
    case BusTransport::Command:
        return {BusContact::NotTried, std::string(), BusAddress{}};
    case BusTransport::Unknown:
        return unreachable("a transport the bus library does not know");
    }
    std::string first;
    Connection connection;
    if (address.transport == "unix") {
        connection = connectLocal(address, deadline);
    } else {
        if (address.transport == "nonce-tcp") {
            first = nonce(address);
            if (first.empty())
                return unreachable("its nonce file cannot be read");
        }
        connection = connectTcp(address, deadline);
    }
    if (!connection.fd.valid())
        return connection.result;
    const Exchanged exchanged = exchange(connection.fd.get(), first, address.transport == "unix", deadline);
    if (exchanged.contact == BusContact::Silent)
        return {BusContact::Silent, silence(), BusAddress{}};
    connection.result.why = exchanged.shortOfHello;
    return connection.result;
}

}  // namespace trelk::qt
