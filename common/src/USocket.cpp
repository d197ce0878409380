/*
 * Wraps a TCP client socket with blocking connect, send, receive and line reading, plus a subclass
 * whose connect waits against a deadline and can be stopped from another thread, and helpers for a
 * one-shot listener and HTTP line reads. USocketBlocking keeps its descriptor in m_socket and any
 * descriptor it must not close in m_attachedSocket. It also keeps the last error as a number and a
 * text, and byte counters that send, sendNow and the receive paths update. Packet reads can be
 * served from m_batch, which receive and receiveNow drain before touching the socket and which
 * _close empties. USocketEx guards m_socket, m_waiting and its cancel flags with m_waitLock, so
 * close and cancelConnect from another thread coordinate with a connect that is still waiting.
 */
#include "USocket.h"

#include "UCatch.h"
#include "UException.h"
#include "UFormatter.h"
#include "mac/m_sync.h"
#include "str_helper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace {

const int kErrShutdown = 108;   // ESHUTDOWN: the peer closed the connection
const int kErrTimedOut = 110;   // ETIMEDOUT
const int kErrCancelled = 125;  // ECANCELED

// Longest wait, in seconds, that USocketEx::connect accepts; larger values throw.
const int kMaxConnectSeconds = 3600;
// waitConnected polls at most this long at a time, so a cancel is seen within half a second even
// during a long wait.
const int kConnectSliceMs = 500;
// readln's poll interval; its timeout is only checked between these polls, when no byte is
// waiting.
const int kReadlnPollMs = 100;
const int kReadlnBuffer = 16384;
const int kHTTPLineMax = 1001;  // bytes of one answer line, LF included

// Lets AddrInfoList free a getaddrinfo result on every exit from a connect, a throw included.
struct AddrInfoFree {
    void operator()(addrinfo* list) const { if (list) ::freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

// Closes a socket the connect walk gave up on; a failure is only logged.
void closeDescriptor(int fd, const char* function)
{
    if (::close(fd) != 0) {
        int error = errno;
        ULOG_ERROR(function, formatMessage("%1, %2", "closesocket() error", error));
    }
}

}  // namespace

// Polls one descriptor once and hands back its revents. Returns poll's count, or -1 with errno
// set; POLLNVAL on a bad descriptor becomes EBADF, so callers see a failure rather than readiness.
int SPollOne(int fd, short events, int timeoutMs, short* revents)
{
    if (fd < 0) {
        // poll() would skip a negative descriptor and merely sleep.
        errno = EBADF;
        return -1;
    }
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, timeoutMs);
    *revents = p.revents;
    if (rc > 0 && (p.revents & POLLNVAL)) {
        errno = EBADF;
        return -1;
    }
    return rc;
}

// Returns 1 when any of the ready bits came back, 0 on a timeout or other events, and -1 on
// failure. A wait above INT_MAX becomes -1, poll's endless wait: isAvailable(-1) casts to
// 4294967295 and so waits until input or an event.
int SPollReady(int fd, short events, unsigned int waitMs, short ready)
{
    const int timeoutMs = waitMs > static_cast<unsigned int>(INT_MAX) ? -1 : static_cast<int>(waitMs);
    short revents = 0;
    const int rc = SPollOne(fd, events, timeoutMs, &revents);
    if (rc < 0)
        return -1;
    return rc > 0 && (revents & ready) ? 1 : 0;
}

// Formats an error as its number in hex plus its text. The GNU strerror_r used here may return a
// pointer to a fixed text rather than to buffer, so the text comes from its result.
CString SGetErrorText(unsigned int error)
{
    char buffer[256];
    const char* text = ::strerror_r(static_cast<int>(error), buffer, sizeof buffer);
    return CString(UFormatter("%1, %2").argHex(error).arg(text).str());
}

// ---------------------------------------------------------------------------------------------
// USocketBlocking

USocketBlocking::USocketBlocking()
    : m_port(0), m_socket(-1), m_attachedSocket(-1), m_peerAddress(0xFFFFFFFFu), m_counters{}
{
}

// _close(false) only closes an owned descriptor, so a kept attached one stays open; any exception
// is swallowed because a destructor must not throw.
USocketBlocking::~USocketBlocking()
{
    try {
        _close(false);
    } catch (...) {
    }
    m_socket = -1;
    m_attachedSocket = -1;
}

// Keeps number and text in step; logs and throw messages read m_strLastError right after this.
void USocketBlocking::setError(int error)
{
    m_iLastError = error;
    m_strLastError = SGetErrorText(static_cast<unsigned>(error));
}

void USocketBlocking::clearError()
{
    m_iLastError = 0;
    m_strLastError.Empty();
}

int USocketBlocking::shutdown(int how)
{
    return isValid() ? ::shutdown(m_socket, how) : 0;
}

// Buffered packets count as available at once, without a poll. Otherwise returns 1 for any event
// within ms, 0 on timeout, and -1 after logging a poll failure.
int USocketBlocking::isAvailable(int ms)
{
    if (!m_batch.empty())
        return 1;
    const int ready = SPollReady(m_socket, POLLIN, static_cast<unsigned int>(ms), POLL_ANY_EVENT);
    if (ready < 0) {
        int error = errno;
        ULOG_ERROR("USocketBlocking::isAvailable()", formatMessage("%1, %2", "select() error", error));
    }
    return ready;
}

// Checks without waiting; a poll failure is logged and reported as not writeable.
int USocketBlocking::isWriteable()
{
    const int ready = SPollReady(m_socket, POLLOUT, 0, POLLOUT | POLLERR | POLLHUP);
    if (ready < 0) {
        int error = errno;
        ULOG_ERROR("USocketBlocking::isWriteable()", formatMessage("%1, %2", "select error", error));
        return 0;
    }
    return ready;
}

bool USocketBlocking::isValid() { return m_socket != -1; }

int USocketBlocking::setPort(unsigned short port)
{
    m_port = port;
    return 0;
}

unsigned short USocketBlocking::getPort() { return m_port; }

int USocketBlocking::setHost(const char* host)
{
    m_host = host;
    return 0;
}

const char* USocketBlocking::getHost() { return m_host; }

// inet_ntoa returns a shared static buffer, so the text holds only until the next such call. After
// an IPv6 connect this still shows the value set before connecting.
const char* USocketBlocking::getPeerAddress()
{
    in_addr address;
    address.s_addr = m_peerAddress;
    return ::inet_ntoa(address);
}

// Takes over a descriptor only when none is open. With keep, the descriptor is also recorded in
// m_attachedSocket, and close then leaves it open unless forced.
int USocketBlocking::attach(int socket, bool keep)
{
    if (isValid())
        return -1;
    m_socket = socket;
    m_attachedSocket = keep ? socket : -1;
    return 0;
}

int USocketBlocking::getSocket() { return m_socket; }

// Empties the packet batch first so no stale bytes are served afterwards. Closes an owned
// descriptor, and a kept attached one only when force is set; returns the result of closing an
// owned descriptor, else 0.
int USocketBlocking::_close(bool force)
{
    int result = 0;
    m_batch.clear();
    if (m_socket != -1 && m_attachedSocket == -1) {
        result = ::close(m_socket);
        if (result != 0) {
            int error = errno;
            ULOG_ERROR("USocketBlocking::_close()", formatMessage("%1, %2", "closesocket() error", error));
        }
        m_socket = -1;
    }
    if (force && m_attachedSocket != -1) {
        ::close(m_attachedSocket);
        m_attachedSocket = -1;
        m_socket = -1;
    }
    return result;
}

void USocketBlocking::setSocketOptions()
{
    int on = 1;
    // Turns off the delaying of small writes; a failure only logs a warning and the connection is
    // kept.
    if (::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        int error = errno;
        ULOG_WARNING("USocketBlocking::setSocketOptions",
                     formatMessage("Failed to disable Nagle algorithm for the connection UNDER(error: %1)", error));
    }
}

// Resolves m_host and m_port into a list of TCP addresses that the caller must free; on failure it
// records an error and throws with the host and that error.
addrinfo* USocketBlocking::resolve(const char* function)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    // Cleared so that an errno left by an earlier call is not taken for this lookup's.
    errno = 0;
    int rc = ::getaddrinfo(m_host, toString(static_cast<unsigned>(m_port)), &hints, &list);
    if (rc == 0)
        return list;
    // Only EAI_SYSTEM leaves a system error; never let a failure read as error 0.
    setError(rc == EAI_SYSTEM && errno != 0 ? errno : EHOSTUNREACH);
    UTHROW(function, "EXCEPTION - %s, %s, %s, %s", "Unable to resolve", (const char*)m_host,
           (const char*)toString(m_iLastError), (const char*)m_strLastError);
}

void USocketBlocking::throwConnectFailed(const char* function, int error)
{
    setError(error);
    CString port;
    port.Format("%hu", m_port);
    UTHROW(function, "EXCEPTION - %s, %s, %s, %s", "Failed to connect", (const char*)m_host,
           (const char*)port, (const char*)m_strLastError);
}

// Tries each IPv4 and IPv6 address in resolver order and keeps the first that connects, blocking
// with no time limit; the seconds argument is not used. An open socket returns 0 at once.
int USocketBlocking::connect(int /*seconds*/)
{
    static const char kFunction[] = "USocketBlocking::connect()";
    clearError();
    if (isValid())
        return 0;
    AddrInfoList list;
    return UGuard(UCATCH_SITE("USocketBlocking::connect: EXCEPTION!!!", "connect"), nullptr, [&]() {
        // Reset before the walk; only an IPv4 peer replaces it.
        m_peerAddress = 0xFFFFFFFFu;
        list.reset(resolve(kFunction));
        int lastError = 0;
        for (addrinfo* entry = list.get(); entry; entry = entry->ai_next) {
            if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6)
                continue;
            int fd = ::socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
            if (fd == -1) {
                lastError = errno;
                ULOG_ERROR(kFunction, formatMessage("%1, %2, %3", "::socket() failed", lastError,
                                                    SGetErrorText(lastError)));
                continue;
            }
            if (::connect(fd, entry->ai_addr, entry->ai_addrlen) == 0) {
                m_socket = fd;
                if (entry->ai_family == AF_INET)
                    m_peerAddress = reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
                break;
            }
            lastError = errno;
            ULOG_ERROR(kFunction, formatMessage("%1, %2, %3, %4", "::connect failed", m_host, m_port,
                                                SGetErrorText(lastError)));
            closeDescriptor(fd, kFunction);
        }
        // lastError is still 0 when the resolver gave no IPv4 or IPv6 entry.
        if (!isValid())
            throwConnectFailed(kFunction, lastError);
        setSocketOptions();
        return 0;
    });
}

// Sends all length bytes, looping over partial sends. The full length is added to the queued
// counter first and each piece to the sent counter, so a send that throws midway leaves the rest
// pending: 100 queued and 60 sent before a failure gives 40 pending.
int USocketBlocking::send(const char* data, int length)
{
    if (length == 0)
        return 0;
    if (length < 0)
        return -1;
    m_counters[CounterBytesQueued] += static_cast<uint64_t>(length);
    return UGuard(UCATCH_SITE("USocketBlocking::send:EXCEPTION!!!", "send"), nullptr, [&]() {
        int total = 0;
        while (total < length) {
            ssize_t sent = ::send(m_socket, data + total, static_cast<size_t>(length - total), 0);
            if (sent < 0) {
                setError(errno);
                UTHROW("USocketBlocking::send()", "EXCEPTION - %s, %s, %s", "Failed to send data",
                       (const char*)m_host, (const char*)m_strLastError);
            }
            m_counters[CounterBytesSent] += static_cast<uint64_t>(sent);
            total += static_cast<int>(sent);
        }
        return total;
    });
}

// Makes one attempt without blocking or SIGPIPE. Returns the bytes taken, which can be fewer than
// length, 0 when the buffer is full or the call was interrupted, or -1 on other errors. Only the
// bytes taken are counted, as both queued and sent, so pending bytes stay the same.
int USocketBlocking::sendNow(const char* data, int length)
{
    if (length <= 0)
        return length == 0 ? 0 : -1;
    const ssize_t sent = ::send(m_socket, data, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
            return 0;
        setError(error);
        return -1;
    }
    m_counters[CounterBytesQueued] += static_cast<uint64_t>(sent);
    m_counters[CounterBytesSent] += static_cast<uint64_t>(sent);
    return static_cast<int>(sent);
}

namespace {

// Whether the empty read of a packet socket was a packet without bytes rather than its peer's
// end: the peer has not shut its sending side down, or packets still wait behind it.
bool emptyPacketRead(int fd)
{
    // Stream sockets give false here, so on them a zero-byte read always means the peer's end.
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || (type != SOCK_SEQPACKET && type != SOCK_DGRAM))
        return false;
    pollfd look{fd, POLLRDHUP, 0};
    if (::poll(&look, 1, 0) < 0)
        return false;
    // No hang-up seen: the peer can still send, so the empty read was a packet.
    if ((look.revents & (POLLRDHUP | POLLHUP)) == 0)
        return true;
    // Hang-up seen but bytes still queued: the empty packet came before the end.
    int waiting = 0;
    return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

}  // namespace

// Serves a non-empty m_batch first; otherwise reads, blocking as the socket does. Returns the byte
// count, 0, -1 on failure or -2 when the peer closed.
int USocketBlocking::receive(char* buffer, unsigned int size)
{
    return size != 0 && !m_batch.empty() ? takeFromBatch(buffer, size) : receiveWith(buffer, size, 0);
}

// Reads without waiting. Reads of up to kPacketBytes on a socket that serves packets go through
// m_batch, which is filled when empty; larger reads and other sockets read directly. A failed fill
// with nothing waiting yields 0, any other failure -1.
int USocketBlocking::receiveNow(char* buffer, unsigned int size)
{
    if (size == 0)
        return receiveWith(buffer, size, MSG_DONTWAIT);
    if (m_batch.empty()) {
        if (size > PacketBatch::kPacketBytes || !m_batch.servesPackets(m_socket))
            return receiveWith(buffer, size, MSG_DONTWAIT);
        if (!m_batch.fill(m_socket)) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return 0;
            setError(error);
            ULOG_ERROR("USocketBlocking::receiveNow()", formatMessage("%1, %2", "receive() failed", m_strLastError));
            return -1;
        }
    }
    return takeFromBatch(buffer, size);
}

int USocketBlocking::takeFromBatch(char* buffer, unsigned int size)
{
    // An empty packet with a packet behind it in the batch is surely no end; else the socket
    // tells, as for a single read.
    if (m_batch.nextLength() == 0 && !m_batch.bytesFollowNext() && !emptyPacketRead(m_socket)) {
        m_batch.clear();
        setError(kErrShutdown);
        return -2;
    }
    // Counted as both received and read, as a direct read is.
    const unsigned count = m_batch.take(buffer, size);
    m_counters[CounterBytesReceived] += count;
    m_counters[CounterBytesRead] += count;
    return static_cast<int>(count);
}

// Returns the bytes read; 0 for an empty packet, a zero size, or nothing to read without waiting;
// -2 when the peer closed, with kErrShutdown recorded; or -1 after logging any other failure.
int USocketBlocking::receiveWith(char* buffer, unsigned int size, int flags)
{
    // Logged as the call that asked: receiveNow reads without waiting.
    const auto caller = [flags] {
        return (flags & MSG_DONTWAIT) != 0 ? "USocketBlocking::receiveNow()" : "USocketBlocking::receive()";
    };
    if (size == 0) {
        ULOG_WARNING(caller(), "input buffer has ZERO size");
        return 0;
    }
    ssize_t count = ::recv(m_socket, buffer, size, flags);
    if (count == 0 && emptyPacketRead(m_socket))
        return 0;
    if (count == 0) {
        setError(kErrShutdown);
        return -2;
    }
    if (count < 0) {
        int error = errno;
        if ((flags & MSG_DONTWAIT) != 0 && (error == EAGAIN || error == EWOULDBLOCK))
            return 0;
        setError(error);
        // An EAGAIN on a waiting read is recorded as the last error but still returns 0, not a
        // failure.
        if (error == EAGAIN)
            return 0;
        // EMSGSIZE is taken as a read that filled the buffer, so the caller gets size bytes.
        if (error != EMSGSIZE) {
            ULOG_ERROR(caller(), formatMessage("%1, %2", "receive() failed", m_strLastError));
            return -1;
        }
        count = size;
    }
    m_counters[CounterBytesReceived] += static_cast<uint64_t>(count);
    m_counters[CounterBytesRead] += static_cast<uint64_t>(count);
    return static_cast<int>(count);
}

int USocketBlocking::close(bool force) { return _close(force); }

// Reads one byte at a time until LF and returns the line with its LF; a negative ms waits without
// limit. A previous timeout is cleared first so it does not stick, and a failed read or an
// exception gives an empty line.
CString USocketBlocking::readln(int ms)
{
    CString line;
    if (m_iLastError == kErrTimedOut)
        clearError();
    bool finished = false;  // stays false when something throws
    UGuard(UCATCH_SITE("USocketBlocking::readln::EXCEPTION!!!", "readln"), nullptr, [&]() {
        char buffer[kReadlnBuffer];
        int used = 0;
        const uint64_t start = SMonotonicMs();
        for (;;) {
            if (isAvailable(kReadlnPollMs) != 0) {
                char byte;
                if (receive(&byte, 1) != 1)
                    return;  // a failed read leaves no line
                buffer[used++] = byte;
                if (byte == '\n')
                    break;
                // Moves the bytes to line one byte before the buffer is full: after 16383 bytes
                // without an LF they go to line and used starts again at 0.
                if (used == kReadlnBuffer - 1) {
                    line += CString(buffer, used);
                    used = 0;
                }
            } else if (ms >= 0 && SMonotonicMs() - start > static_cast<uint64_t>(ms)) {
                // The pieces moved out of the buffer stay; the bytes still in it are dropped.
                setError(kErrTimedOut);
                finished = true;
                return;
            }
        }
        line += CString(buffer, used);
        finished = true;
    });
    if (!finished)
        line.Empty();
    return line;
}

// Returns 0 whatever send reports.
int USocketBlocking::write(const char* text)
{
    send(text, static_cast<int>(std::strlen(text)));
    return 0;
}

// The text and the newline go out as two separate sends.
int USocketBlocking::writeln(const char* text)
{
    send(text, static_cast<int>(std::strlen(text)));
    send("\n", 1);
    return 0;
}

const uint64_t* USocketBlocking::getCounters() { return m_counters; }

// Bytes handed to send but not yet written, such as the rest of a send that failed partway.
uint64_t USocketBlocking::getPendingBytes()
{
    return m_counters[CounterBytesQueued] - m_counters[CounterBytesSent];
}

int USocketBlocking::resetCounters()
{
    for (uint64_t& counter : m_counters)
        counter = 0;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// USocketEx

USocketEx::USocketEx() : m_cancel(false), m_waiting(false) {}

// The base destructor closes the descriptor.
USocketEx::~USocketEx() = default;

// Marks the socket cancelled under m_waitLock. While a connect is waiting, the descriptor is left
// to it; that connect sees m_cancel even after a successful wait and closes the descriptor as
// cancelled.
int USocketEx::close(bool force)
{
    std::lock_guard<std::mutex> lock(m_waitLock);
    m_cancel = true;
    // A connect waiting on the descriptor closes it itself: closing it under its poll could
    // hand the number to another open while the wait still uses it.
    if (m_waiting)
        return 0;
    return _close(force);
}

// The flag stays set until allowConnect, so every later wait of a non-blocking connect also ends
// as cancelled.
void USocketEx::cancelConnect()
{
    std::lock_guard<std::mutex> lock(m_waitLock);
    m_connectCancelled = true;
    // Ends the wait's poll at once (a connecting socket that is shut down is disconnected);
    // the descriptor stays the waiting connect's to close.
    if (m_waiting)
        ::shutdown(m_socket, SHUT_RDWR);
}

void USocketEx::allowConnect()
{
    std::lock_guard<std::mutex> lock(m_waitLock);
    m_connectCancelled = false;
}

// Waits for a non-blocking connect in polls of at most 500 ms and checks cancelled() between them:
// seconds of 2 gives at most four 500 ms polls. Returns the socket's pending error (0 once
// connected), a poll errno, kErrTimedOut or kErrCancelled.
int USocketEx::waitConnected(int seconds)
{
    const uint64_t deadline = SMonotonicMs() + static_cast<uint64_t>(seconds) * 1000u;
    if (cancelled())
        return kErrCancelled;
    for (;;) {
        uint64_t now = SMonotonicMs();
        if (now >= deadline)
            return kErrTimedOut;
        int slice = static_cast<int>(std::min<uint64_t>(deadline - now, kConnectSliceMs));
        short revents = 0;
        int rc = SPollOne(m_socket, POLLOUT, slice, &revents);
        if (rc < 0)
            return errno;
        if (rc == 0) {
            if (SMonotonicMs() >= deadline)
                return kErrTimedOut;
            if (cancelled())
                return kErrCancelled;
            continue;
        }
        int pending = 0;
        socklen_t length = sizeof pending;
        // Writable means the connect has finished, and SO_ERROR tells whether it succeeded; a
        // failure to read it is reported as a timeout.
        if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
            return kErrTimedOut;
        return pending;
    }
}

// Zero or fewer seconds use the blocking connect, and more than kMaxConnectSeconds throws. An
// attached or open socket returns 0 at once. m_cancel is cleared at entry and at exit, so a close
// made before this call does not cancel it.
int USocketEx::connect(int seconds)
{
    static const char kFunction[] = "USocketEx::connect()";
    m_cancel = false;
    if (seconds <= 0) {
        int result = USocketBlocking::connect(0);
        m_cancel = false;
        return result;
    }
    if (seconds > kMaxConnectSeconds)
        throw UException(-1, ::ulog::SourceTag(__FILE__).c_str(), "", __LINE__, "EXCEPTION - %s",
                         "Values more than 1 hour are not suported");
    if (m_attachedSocket != -1)
        return 0;
    clearError();
    if (isValid())
        return 0;

    AddrInfoList list;
    int fd = -1;
    bool nonBlocking = false;
    int result = UGuard(UCATCH_SITE("USocketEx::connect::EXCEPTION!!!", "connect"), nullptr, [&]() {
        m_peerAddress = 0xFFFFFFFFu;
        list.reset(resolve(kFunction));
        addrinfo* taken = nullptr;
        int lastError = 0;
        for (addrinfo* entry = list.get(); entry; entry = entry->ai_next) {
            if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6)
                continue;
            fd = ::socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
            if (fd == -1) {
                lastError = errno;
                ULOG_ERROR(kFunction, formatMessage("%1, %2, %3", "::socket() failed", lastError,
                                                    SGetErrorText(lastError)));
                continue;
            }
            int on = 1;
            // Without non-blocking mode EINPROGRESS cannot be waited on, so such a socket counts
            // only if its connect finishes at once.
            nonBlocking = ::ioctl(fd, FIONBIO, &on) == 0;
            if (::connect(fd, entry->ai_addr, entry->ai_addrlen) == 0 ||
                (errno == EINPROGRESS && nonBlocking)) {
                taken = entry;
                break;
            }
            lastError = errno;
            ULOG_ERROR(kFunction, formatMessage("%1, %2, %3, %4", "::connect() failed", m_host, m_port,
                                                SGetErrorText(lastError)));
            closeDescriptor(fd, kFunction);
            fd = -1;
            nonBlocking = false;
        }
        if (!taken)
            throwConnectFailed(kFunction, lastError);
        {
            // Set under the lock so that close and cancelConnect see both the descriptor and the
            // running wait.
            std::lock_guard<std::mutex> lock(m_waitLock);
            m_socket = fd;
            m_waiting = true;
        }
        if (taken->ai_family == AF_INET)
            m_peerAddress = reinterpret_cast<sockaddr_in*>(taken->ai_addr)->sin_addr.s_addr;

        // A socket that connected without non-blocking mode has nothing left to wait for.
        int error = nonBlocking ? waitConnected(seconds) : 0;
        {
            std::lock_guard<std::mutex> lock(m_waitLock);
            m_waiting = false;
            // A cancelConnect's shutdown leaves its own error (a reset) on the socket.
            if (m_connectCancelled || (error == 0 && m_cancel))
                error = kErrCancelled;
            if (error != 0) {
                // Every failed connect gives its descriptor up, so a later connect cannot
                // report success on a socket that never connected.
                _close(false);
                fd = -1;
            }
        }
        if (error == kErrCancelled)
            ULOG_WARNING(kFunction, "Connect was cancelled");
        if (error != 0) {
            setError(error);
            UTHROW(kFunction, "EXCEPTION - %s, %s, %s", "Failed to connect", (const char*)m_host,
                   (const char*)m_strLastError);
        }
        setSocketOptions();
        return 0;
    });
    // Puts the kept descriptor back in blocking mode for send and receive; after a failure fd is
    // -1 and nothing is changed.
    if (fd != -1 && nonBlocking) {
        int off = 0;
        ::ioctl(fd, FIONBIO, &off);
    }
    m_cancel = false;
    return result;
}

// ---------------------------------------------------------------------------------------------
// USocketHelper

uint32_t USocketHelper::inet_addr(const char* name)
{
    uint32_t address = ::inet_addr(name);
    if (address != INADDR_NONE)
        return address;
    // Also reached by 255.255.255.255, which inet_addr cannot tell from a failure.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &list) == 0 && list) {
        address = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
        ::freeaddrinfo(list);
        return address;
    }
    ULOG_WARNING("USocketHelper::inet_addr", formatMessage("Wrong address (%1)", name));
    return 0;
}

// Listens on localAddress and port for a single connection, closes the listener and returns the
// accepted descriptor; a failure is rethrown from caught after the listener is closed.
int USocketHelper::accept(const CString& localAddress, unsigned short port)
{
    static const char kFunction[] = "USocketHelper::accept()";
    int listener = -1;
    int connection = -1;
    UException caught;
    bool failed = true;
    UGuard(UCATCH_SITE("USocketHelper::accept()", "accept"), &caught, [&]() {
        auto fail = [&](const char* what) {
            int error = errno;
            UTHROW(kFunction, "EXCEPTION - %s, %s, %s", what, (const char*)toString(error),
                   (const char*)SGetErrorText(error));
        };
        uint32_t address = inet_addr(localAddress);
        if (address == 0 && ::inet_addr(localAddress) != 0) {
            // An unresolvable address must not widen the listener to every local address.
            int error = errno;
            UTHROW(kFunction, "EXCEPTION - %s, %s, %s", "Unable to resolve", (const char*)localAddress,
                   (const char*)SGetErrorText(error));
        }
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        if (listener == -1)
            fail("socket() failed");
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = address;
        local.sin_port = htons(port);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            fail("::bind() failed");
        // Backlog 0: only one connection is ever accepted before the listener closes.
        if (::listen(listener, 0) != 0)
            fail("listen() failed");
        connection = ::accept(listener, nullptr, nullptr);
        if (connection == -1)
            fail("accept() failed");
        failed = false;
    });
    if (listener != -1)
        ::close(listener);
    if (failed)
        throw UException(caught);
    return connection;
}

// Reads one answer line byte by byte into line, keeping CR and LF, and returns its length without
// them: "OK\r\n" gives count 4 and length 3, then 2 after dropping the CR. Returns -1 when a read
// gives no byte or the line passes 1001 bytes.
int SReadHTTPLine(USocketBlocking* socket, CString& line)
{
    line.Empty();
    int count = 0;
    for (;;) {
        char byte;
        if (socket->receive(&byte, 1) <= 0)
            return -1;
        if (++count > kHTTPLineMax)
            return -1;
        line += CString(&byte, 1);
        if (byte == '\n') {
            int length = count - 1;
            if (length > 0 && line[length - 1] == '\r')
                --length;
            return length;
        }
    }
}
