/*
 * Wraps one UDP socket that is set up lazily from stored peer and local settings. PeerInit
 * resolves the peer into m_peerList and keeps the first IPv4 or IPv6 entry in m_peer. Setting a
 * local host or port marks a bind as pending, and the next bind, send or receive performs it.
 * SocketInit creates the descriptor only once, from whichever address is resolved first, so the
 * later calls reuse its family. close releases the descriptor and the peer list and clears
 * m_connected, so the next call resolves and creates them again.
 */
#include "UUDPSocket.h"

#include "UCatch.h"
#include "UException.h"
#include "ULogEscape.h"
#include "UFormatter.h"
#include "USocket.h"
#include "str_helper.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace {

// Returns the port in host byte order, or 0 for any family other than IPv4 and IPv6.
unsigned short portOf(const sockaddr* address)
{
    if (address->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    if (address->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    return 0;
}

}  // namespace

UUDPSocket::UUDPSocket()
    : m_localPort(0),
      m_peerPort(0),
      m_socket(-1),
      m_bindPending(false),
      m_connected(false),
      m_peer(nullptr),
      m_peerList(nullptr)
{
}

UUDPSocket::~UUDPSocket()
{
    // Exceptions from close are swallowed here so that none escapes the destructor.
    try {
        close();
    } catch (...) {
    }
}

void UUDPSocket::setError(int error)
{
    m_iLastError = error;
    m_strLastError = SGetErrorText(static_cast<unsigned>(error));
}

int UUDPSocket::isAvailable(unsigned int ms)
{
    if (m_socket < 0)
        return 0;
    // A negative result is logged and still returned to the caller, unlike isWriteable, which
    // turns it into 0.
    const int ready = SPollReady(m_socket, POLLIN, ms, POLL_ANY_EVENT);
    if (ready < 0) {
        int error = errno;
        ULOG_WARNING("UUDPSocket::isAvailable()", formatMessage("%1, %2", "select() error", error));
    }
    return ready;
}

int UUDPSocket::isWriteable()
{
    if (m_socket < 0)
        return 0;
    const int ready = SPollReady(m_socket, POLLOUT, 0, POLLOUT);
    if (ready < 0) {
        int error = errno;
        ULOG_WARNING("UUDPSocket::isWriteable()", formatMessage("%1, %2", "select() error", error));
        return 0;
    }
    return ready;
}

void UUDPSocket::setPeerPort(unsigned short port) { m_peerPort = port; }
unsigned short UUDPSocket::getPeerPort() { return m_peerPort; }
void UUDPSocket::setPeerHost(const char* host) { m_peerHost = host; }
const char* UUDPSocket::getPeerHost() { return m_peerHost; }

void UUDPSocket::setLocalPort(unsigned short port)
{
    m_localPort = port;
    m_bindPending = true;
}

unsigned short UUDPSocket::getLocalPort() { return m_localPort; }

void UUDPSocket::setLocalHost(const char* host)
{
    m_localHost = host;
    m_bindPending = true;
}

const char* UUDPSocket::getLocalHost() { return m_localHost; }

// On failure this throws and leaves list null. On success the caller owns list and must free it.
// chosen stays null if no IPv4 or IPv6 entry is found, and list is kept in that case too.
void UUDPSocket::PeerInit(addrinfo*& list, addrinfo*& chosen, const char* host, unsigned short port,
                          int family)
{
    // A list that is still held is logged and freed, so that it does not leak when the pointer is
    // overwritten.
    if (list != nullptr) {
        ULOG_ERROR("UUDPSocket::PeerInit", "NULL != a_addrinfo");
        ::freeaddrinfo(list);
    }
    list = nullptr;
    chosen = nullptr;

    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    errno = 0;
    int rc = ::getaddrinfo(host, toString(static_cast<unsigned>(port)), &hints, &list);
    if (rc != 0) {
        list = nullptr;
        // The resolver's own code and text: errno says nothing about a failed look-up.
        CString reason = rc == EAI_SYSTEM ? SGetErrnoText(errno) : CString(::gai_strerror(rc));
        UTHROW("UUDPSocket::PeerInit ", "EXCEPTION - %s, %s, %s, %s", "Unable to resolve", SEscapeForLog(host).c_str(),
               (const char*)toString(rc), (const char*)reason);
    }
    if (list == nullptr) {
        ULOG_ERROR("UUDPSocket::PeerInit ", "a_addrinfo is NULL");
        return;
    }
    for (addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) {
            chosen = entry;
            return;
        }
    }
    ULOG_ERROR("UUDPSocket::PeerInit ", "a_peer is NULL");
}

// Resolves at most once; later calls reuse m_peer until close clears it. Throws when the port is 0
// or the host is empty.
void UUDPSocket::PeerInit()
{
    if (m_peer != nullptr)
        return;
    if (m_peerPort == 0) {
        ULOG_ERROR("UUDPSocket::PeerInit", formatMessage("%1, %2, %3", "host, port)", SEscapeForLog(m_peerHost), m_peerPort));
        UTHROW("UUDPSocket::PeerInit", "EXCEPTION - %s", "port is unknown");
    }
    if (m_peerHost.IsEmpty())
        UTHROW("UUDPSocket::PeerInit", "EXCEPTION - %s", "address is unknown");
    PeerInit(m_peerList, m_peer, m_peerHost, m_peerPort, AF_UNSPEC);
}

void UUDPSocket::SocketInit(const addrinfo* entry)
{
    // The descriptor is made only once; later calls return early even when the entry is null.
    if (m_socket != -1)
        return;
    if (entry == nullptr)
        UTHROW("UUDPSocket::SocketInit()", "EXCEPTION - %s", "invalid peer");
    int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd == -1) {
        int error = errno;
        UTHROW("UUDPSocket::SocketInit()", "EXCEPTION - %s, %s", "socket failed", (const char*)toString(error));
    }
    m_socket = fd;
}

void UUDPSocket::bind()
{
    if (!m_bindPending)
        return;
    // The peer is resolved first so that the local address is looked up in the peer's family.
    // Without this, the socket could end up IPv4 while the peer is IPv6.
    if (!m_peerHost.IsEmpty())
        PeerInit();

    addrinfo* localList = nullptr;
    addrinfo* local = nullptr;
    // Frees the local list on every exit, including a throw. The bind call has already taken the
    // address by then.
    struct ListFree {
        addrinfo*& list;
        ~ListFree()
        {
            if (list)
                ::freeaddrinfo(list);
        }
    } freeLocal{localList};

    const int family = m_peer ? m_peer->ai_family : AF_UNSPEC;
    PeerInit(localList, local, m_localHost, m_localPort, family);
    SocketInit(local);
    // A missing local entry counts as a failure and is reported with EINVAL.
    int rc = local ? ::bind(m_socket, local->ai_addr, local->ai_addrlen) : -1;
    if (rc != 0) {
        int error = local ? errno : EINVAL;
        UTHROW("UUDPSocket::bind", "EXCEPTION - %s, %s, %s", " bind failed(res, error", (const char*)toString(rc),
               (const char*)toString(error));
    }
    // This is cleared only after success, so a failed bind is attempted again on the next send or
    // receive.
    m_bindPending = false;
}

void UUDPSocket::bind(const char* host, unsigned short port)
{
    setLocalHost(host);
    setLocalPort(port);
    bind();
}

int UUDPSocket::connect()
{
    PeerInit();
    if (m_socket == -1)
        SocketInit(m_peer);
    if (m_peer == nullptr)
        return -1;
    // A failure is stored through setError and returned, not thrown. m_connected switches receive
    // over to plain recv.
    int rc = ::connect(m_socket, m_peer->ai_addr, m_peer->ai_addrlen);
    if (rc == 0)
        m_connected = true;
    else
        setError(errno);
    return rc;
}

int UUDPSocket::send(const addrinfo* to, const char* data, int length)
{
    // An empty message returns before any bind or socket creation.
    if (length == 0)
        return 0;
    if (m_bindPending)
        bind();
    // The socket is created from the destination's family if none exists yet.
    SocketInit(to);
    return UGuard(UCATCH_SITE("UUDPSocket::send:EXCEPTION!!!", "send"), nullptr, [&]() {
        int total = 0;
        // Loops until every byte is accepted. A failing sendto throws with the stored error text.
        while (total < length) {
            ssize_t sent = ::sendto(m_socket, data + total, static_cast<size_t>(length - total), 0, to->ai_addr,
                                    to->ai_addrlen);
            if (sent < 0) {
                setError(errno);
                UTHROW("UUDPSocket::send", "EXCEPTION - %s, %s", "send() error", (const char*)m_strLastError);
            }
            total += static_cast<int>(sent);
        }
        return total;
    });
}

int UUDPSocket::send(const char* data, unsigned int length)
{
    PeerInit();
    return send(m_peer, data, static_cast<int>(length));
}

int UUDPSocket::receive(char* buffer, unsigned int size, unsigned int& error, sockaddr* from,
                        socklen_t* fromLength)
{
    bool cut = false;
    return receive(buffer, size, error, from, fromLength, cut);
}

int UUDPSocket::receive(char* buffer, unsigned int size, unsigned int& error, sockaddr* from, socklen_t* fromLength,
                        bool& cut)
{
    error = 0;
    cut = false;
    if (m_bindPending)
        bind();
    if (m_socket == -1) {
        PeerInit();
        SocketInit(m_peer);
    }
    // MSG_TRUNC: the datagram's own length, however much of it the buffer took.
    const ssize_t whole = ::recvfrom(m_socket, buffer, size, MSG_TRUNC, from, fromLength);
    // With MSG_TRUNC, recvfrom returns the full datagram length. Example: with size 512 and a
    // 700-byte datagram, whole is 700, cut is true, and 512 is returned.
    cut = whole > static_cast<ssize_t>(size);
    return receiveResult(cut ? static_cast<ssize_t>(size) : whole, size, error);
}

// Maps a raw count to the caller's result. 0 gives ReceiveEmpty, a positive count passes through,
// EMSGSIZE reports the buffer as full, EAGAIN gives 0, and any other errno is stored and gives
// ReceiveFailed.
int UUDPSocket::receiveResult(ssize_t count, unsigned int size, unsigned int& error)
{
    if (count == 0)
        return ReceiveEmpty;
    if (count > 0)
        return static_cast<int>(count);
    int failure = errno;
    error = static_cast<unsigned int>(failure);
    if (failure == EMSGSIZE)
        return static_cast<int>(size);
    if (failure == EAGAIN)
        return 0;
    setError(failure);
    ERRORLOGLEVEL2("UUDPSocket::receive() - receive error = %d \n", failure);
    return ReceiveFailed;
}

int UUDPSocket::receive(char* buffer, unsigned int size, unsigned int& error)
{
    if (m_connected) {
        error = 0;
        if (m_socket == -1) {
            PeerInit();
            SocketInit(m_peer);
        }
        return receiveResult(::recv(m_socket, buffer, size, 0), size, error);
    }

    // The sender length is set to sockaddr_in6, which covers both IPv4 and IPv6 senders.
    sockaddr_storage sender{};
    socklen_t senderLength = sizeof(sockaddr_in6);
    int result = receive(buffer, size, error, reinterpret_cast<sockaddr*>(&sender), &senderLength);
    // A failed receive has no sender to test: its result stands.
    if (m_peer == nullptr || (result < 0 && result != ReceiveEmpty))
        return result;
    const sockaddr* from = reinterpret_cast<const sockaddr*>(&sender);
    // A datagram from another family or another port is dropped and reported as 0 with no error.
    // An empty datagram also reaches this sender test.
    if (from->sa_family != m_peer->ai_family || (m_peerPort != 0 && portOf(from) != m_peerPort)) {
        error = 0;
        return 0;
    }
    return result;
}

int UUDPSocket::receive(char* buffer, unsigned int size)
{
    unsigned int error = 0;
    return receive(buffer, size, error);
}

CString UUDPSocket::read(unsigned int maxLength)
{
    // One extra byte leaves room for the terminator even when the datagram fills maxLength. A
    // failed or empty receive yields "".
    std::vector<char> buffer(static_cast<size_t>(maxLength) + 1, '\0');
    int count = receive(buffer.data(), maxLength);
    buffer[count > 0 ? static_cast<size_t>(count) : 0] = '\0';
    return CString(buffer.data());
}

int UUDPSocket::write(const char* text)
{
    return send(text, static_cast<unsigned int>(std::strlen(text)));
}

int UUDPSocket::close()
{
    m_connected = false;
    int result = 0;
    if (m_socket != -1) {
        result = ::close(m_socket);
        if (result != 0) {
            int error = errno;
            ULOG_WARNING("UUDPSocket::close()",
                         formatMessage("%1, %2", "UUDPSocket::close() - closesocket error=", error));
        }
    }
    // Reset even if close failed, so that the descriptor is never closed twice.
    m_socket = -1;
    if (m_peerList != nullptr)
        ::freeaddrinfo(m_peerList);
    m_peerList = nullptr;
    m_peer = nullptr;
    return result;
}
