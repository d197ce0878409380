/*
 * A channel over a blocking socket that either connects out (connect mode, chosen by setSocket) or
 * binds, listens and accepts one connection (listen mode, chosen by setListenAddress). In connect
 * mode, Open asks the event handler for each address of the remote name in turn and tries them
 * until one connects; in listen mode it waits in a poll loop. A stop can come from another thread
 * through IOControl or Close. m_stopLock guards m_pConnecting and m_stoppableFd, so a stop either
 * cancels a pending connect or shuts down the published descriptor, and an eventfd wakes the
 * listen poll. Read, Write and the other calls forward to the current socket and count bytes.
 */
#include "USocketChannel.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <memory>

#include "ChannelControl.h"
#include "EventHandlerWrappers.h"
#include "IUErrorLog.h"
#include "UCatch.h"
#include "UException.h"
#include "UFormatter.h"
#include "UHashTable.h"
#include "str_helper.h"

namespace {

const char* const kNoSuchHostText = "No such host is known.";
const char* const kUnreachableText = "The network location cannot be reached.";

// "%d" reading of a property, stored as the 16-bit port the socket takes.
unsigned short portOf(const CString& text)
{
    int value = 0;
    if (std::sscanf(text, "%d", &value) != 1)
        return 0;
    return static_cast<unsigned short>(value);
}

// Frees the getaddrinfo list on every exit from listenAttempt, thrown exceptions included.
struct AddrInfoDeleter
{
    void operator()(addrinfo* list) const
    {
        if (list != nullptr)
            ::freeaddrinfo(list);
    }
};

// Closes a descriptor on every way out of the listening attempt.
class FdGuard
{
public:
    explicit FdGuard(int fd = -1) : m_fd(fd) {}
    ~FdGuard() { reset(); }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return m_fd; }
    // Closes the descriptor it holds, logging a failed close, and then takes fd.
    void reset(int fd = -1)
    {
        if (m_fd >= 0 && ::close(m_fd) != 0)
            ULOG_ERROR("USocketChannel::Open()", formatMessage("%1, %2", "closesocket() error", errno));
        m_fd = fd;
    }

private:
    int m_fd;
};

}  // namespace

USocketChannel::USocketChannel(USocketBlocking* socket)
    : IUChannelImpl(nullptr),
      m_pSocket(socket),
      m_nMode(kConnectMode),
      m_nLocalPort(0),
      m_nConnectTimeoutSeconds(kDefaultConnectTimeoutSeconds),
      m_listenWakeFd(-1)
{
}

// exchange leaves -1 in the field, so a later wakeListener skips the descriptor closed here.
USocketChannel::~USocketChannel()
{
    try {
        Close();
    } catch (...) {
    }
    const int wakeFd = m_listenWakeFd.exchange(-1);
    if (wakeFd >= 0)
        ::close(wakeFd);
}

// Refused while open. The socket object is not owned: the caller keeps it alive and deletes it.
int USocketChannel::setSocket(USocketBlocking* socket)
{
    if (isOpened())
        return CHANNEL_FAILED;
    m_nMode = kConnectMode;
    m_pSocket = socket;
    return CHANNEL_OK;
}

int USocketChannel::setListenAddress(const char* localHost, unsigned short localPort)
{
    if (isOpened())
        return CHANNEL_FAILED;
    m_nMode = kListenMode;
    m_strLocalHost = localHost;
    m_nLocalPort = localPort;
    return CHANNEL_OK;
}

int USocketChannel::getType()
{
    return CHANNEL_TYPE_SOCKET;
}

// Clears the stop flag, so a stop meant for an earlier run does not cancel this one.
int USocketChannel::Open()
{
    clearLastError();
    m_bStopRequested = false;

    if (m_nMode == kListenMode) {
        const int result =
            UGuard(UCATCH_SITE("USocketChannel::Open() - EXCEPTION!!\n", "Open"), nullptr, [&] { return listenAttempt(); });
        if (result < 0) {
            closeSocket();
            ULOG_WARNING("USocketChannel::Open", formatMessage("Failed to open socket channel to %1", ""));
        }
        return result;
    }

    // Example: the name resolves to A and B. A is refused, so position 1 tries B. B is refused, so
    // position 2 gets neither DONE nor NOT_HANDLED, connectFailed keeps the refusal as the
    // reported error, and the preferred address is forgotten.
    bool anyResolved = false;
    bool connectFailed = false;
    for (int position = 0;; ++position) {
        bool resolved = false;
        CString address;
        const int result = UGuard(UCATCH_SITE("USocketChannel::Open() - EXCEPTION!!\n", "Open"), nullptr,
                                  [&] { return connectAttempt(position, resolved, connectFailed, address); });
        if (result >= 0)
            return result;
        // anyResolved records that some attempt got an address from the handler; only then is the
        // preferred address cleared below.
        anyResolved = anyResolved || resolved;
        closeSocket();
        ULOG_WARNING("USocketChannel::Open", formatMessage("Failed to open socket channel to %1", address));
        if (!resolved || m_bStopRequested) {
            // The preferred address of the name (if any) did not answer: forget it, so that
            // the next Open walks every address of the name again.
            if (anyResolved && connectFailed)
                uEventHandlerSetPreferredTunnelIP(m_pEventHandler, m_strRemoteHost, nullptr);
            return result;
        }
        ULOG_DETAIL("USocketChannel::Open", "Retry with next IP address");
    }
}

// Makes one attempt at the given address position. resolved tells whether the handler supplied an
// address. connectFailed stays set across attempts once a connect has failed. Every failure
// throws; an already open channel returns 0.
int USocketChannel::connectAttempt(int position, bool& resolved, bool& connectFailed, CString& address)
{
    if (m_pSocket == nullptr)
        UTHROW("USocketChannel::Open()", "EXCEPTION - %s", "m_pSocket is NULL");
    if (isOpened()) {
        ULOG_WARNING("USocketChannel::Open()", "already opened");
        return 0;
    }

    // DONE puts the address at this position into address. NOT_HANDLED lets the socket resolve the
    // name itself, and Open then stops after this one attempt.
    const int answer = uEventHandlerResolveHostName(m_pEventHandler, m_strRemoteHost, position, &address);
    if (answer == EVENT_RESULT_DONE) {
        resolved = true;
        m_pSocket->setHost(address);
    } else if (answer == EVENT_RESULT_NOT_HANDLED) {
        m_pSocket->setHost(m_strRemoteHost);
    } else {
        // Out of addresses: after a refused or timed-out connect that error is the one
        // worth reporting, not the end of the list.
        if (!connectFailed)
            setLastError(kErrorNoSuchHost, kNoSuchHostText);
        UTHROW("USocketChannel::Open()", "EXCEPTION - %s", "name resolution failed");
    }

    int connected = -1;
    {
        // Any stop from here on cancels the connect (IOControl).
        struct ConnectScope
        {
            USocketChannel& channel;
            ~ConnectScope() { channel.endConnect(); }
        };
        // Fails only when a stop has already arrived, which is reported as ECANCELED.
        if (!beginConnect()) {
            setLastError(ECANCELED, SGetErrorText(ECANCELED));
            UTHROW("USocketChannel::Open()", "EXCEPTION - %s", "requested to stop");
        }
        ConnectScope scope{*this};
        connected = m_pSocket->connect(m_nConnectTimeoutSeconds);
    }
    // The socket's own error is preferred; the generic unreachable code is used only when the
    // socket recorded none.
    if (connected != 0) {
        connectFailed = true;
        if (m_pSocket->m_iLastError != 0)
            setLastError(m_pSocket->m_iLastError, m_pSocket->m_strLastError);
        else
            setLastError(kErrorUnreachable, kUnreachableText);
        UTHROW("USocketChannel::Open()", "EXCEPTION - %s", "connect failed");
    }

    // Remembers the address that answered as the preferred one for this name.
    uEventHandlerSetPreferredTunnelIP(m_pEventHandler, m_strRemoteHost, address);
    // An earlier address's failure must not mask the socket's later errors (such as a
    // reset connection) behind this layer's own code.
    clearLastError();
    // Marked open before the descriptor is published, so a stop arriving afterwards shuts it down.
    m_bOpened = true;
    publishConnected();
    return 0;
}

// Resolves the local host and port, binds the first IPv4 or IPv6 entry that binds, listens with a
// backlog of 1, and then waits in poll slices on the listener and the wake eventfd until a
// connection arrives or a stop comes. Empty host or zero port throws.
int USocketChannel::listenAttempt()
{
    if (isOpened()) {
        ULOG_WARNING("USocketChannel::Open()", "already opened");
        return 0;
    }
    if (m_strLocalHost.IsEmpty())
        UTHROW("USocketChannel::Open()", "EXCEPTION - %s", "host is not initialized");
    if (m_nLocalPort == 0)
        UTHROW("USocketChannel::Open()", "EXCEPTION - %s", "port is not initialized");

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* raw = nullptr;
    const CString service = toString(static_cast<unsigned int>(m_nLocalPort));
    const int rc = ::getaddrinfo(m_strLocalHost, service, &hints, &raw);
    std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
    if (rc != 0) {
        // EAI_SYSTEM means errno holds the reason. Every other resolver failure is reported as no
        // such host, with the resolver's text.
        const int code = rc == EAI_SYSTEM ? errno : kErrorNoSuchHost;
        setLastError(code, rc == EAI_SYSTEM ? static_cast<const char*>(SGetErrorText(static_cast<unsigned int>(code)))
                                            : gai_strerror(rc));
        UTHROW("USocketChannel::Open()", "EXCEPTION - %s, %s, %s, %s", "Unable to resolve",
                            static_cast<const char*>(m_strLocalHost), static_cast<const char*>(toString(code)),
                            static_cast<const char*>(m_strLastError));
    }

    FdGuard listener;
    int lastErrno = 0;
    // Entries are tried in getaddrinfo's order and other families are skipped; lastErrno keeps the
    // latest socket or bind failure.
    for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET6 && ai->ai_family != AF_INET)
            continue;
        const int fd = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (fd < 0) {
            lastErrno = errno;
            ULOG_ERROR("USocketChannel::Open()",
                       formatMessage("%1, %2, %3", "socket() failed", lastErrno, SGetErrorText(lastErrno)));
            continue;
        }
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            listener.reset(fd);
            break;
        }
        lastErrno = errno;
        ULOG_ERROR("USocketChannel::Open()", formatMessage("%1, %2, %3, %4", "::bind() failed", m_strLocalHost,
                                                           m_nLocalPort, SGetErrorText(lastErrno)));
        // Closes the socket that failed to bind when this loop pass ends.
        FdGuard failed(fd);
    }
    // If every entry was skipped by family, lastErrno is still 0 when it is reported.
    if (listener.get() < 0) {
        setLastError(lastErrno, SGetErrorText(static_cast<unsigned int>(lastErrno)));
        UTHROW("USocketChannel::Open()", "EXCEPTION - %s, %s, %s", "failed",
                            static_cast<const char*>(toString(lastErrno)), static_cast<const char*>(m_strLastError));
    }
    if (::listen(listener.get(), 1) != 0)
        UTHROW("USocketChannel::Open()", "EXCEPTION - %s, %s", "listen() failed",
                            static_cast<const char*>(toString(errno)));

    // The eventfd is made once and reused across Opens. On reuse its pending count is read away,
    // so a wake left by an earlier Close does not end this wait at once. If eventfd creation
    // fails, wakeFd is -1 and only the listener is polled.
    int wakeFd = m_listenWakeFd.load();
    if (wakeFd < 0) {
        wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        m_listenWakeFd = wakeFd;
    } else {
        eventfd_t stale = 0;
        ::eventfd_read(wakeFd, &stale);
    }

    m_bOpened = true;
    ULOG_DETAIL("USocketChannel::Open()",
                formatMessage("%1, %2, %3", "waiting for a request on", m_strLocalHost, m_nLocalPort));
    // The flags are checked again after every poll slice of kListenWaitSliceMs, so a stop is seen
    // even without a wake.
    while (m_bOpened && !m_bStopRequested) {
        pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, kListenWaitSliceMs);
        if (ready < 0 && errno != EINTR)
            UTHROW("USocketChannel::Open()", "EXCEPTION - %s, %s", "poll() failed",
                                static_cast<const char*>(toString(errno)));
        // Timeouts, EINTR and wake-only events go back to the flag check. POLLERR or POLLHUP on
        // the listener goes on to accept, which throws if it fails.
        if (ready <= 0 || (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) == 0)
            continue;
        return acceptOne(listener.get());
    }

    ULOG_DETAIL("USocketChannel::Open()", "request to close received");
    m_bOpened = false;
    setLastError(ECANCELED, SGetErrorText(ECANCELED));
    return -1;
}

// Closes any connection accepted earlier, adopts the new descriptor into m_ownSocket and switches
// m_pSocket to it. All later I/O goes through m_ownSocket until setSocket is called again.
int USocketChannel::acceptOne(int listenFd)
{
    const int fd = ::accept(listenFd, nullptr, nullptr);
    if (fd < 0)
        UTHROW("USocketChannel::Open()", "EXCEPTION - %s, %s", "accept() failed",
                            static_cast<const char*>(toString(errno)));
    ULOG_DETAIL("USocketChannel::Open()", "request received");
    m_ownSocket.close(true);
    m_ownSocket.attach(fd, false);
    m_pSocket = &m_ownSocket;
    if (m_bStopRequested) {
        // Close arrived while the connection was being taken: honour it.
        m_ownSocket.close(true);
        m_bOpened = false;
        setLastError(ECANCELED, SGetErrorText(ECANCELED));
        return -1;
    }
    m_bOpened = true;
    publishConnected();
    return 0;
}

bool USocketChannel::beginConnect()
{
    std::lock_guard<std::mutex> guard(m_stopLock);
    // A stop that came before this point is seen here; one that comes after finds the socket
    // published, and its cancel outlasts the start of the connect.
    if (m_bStopRequested)
        return false;
    // Re-arms the socket for a connect before publishing it to IOControl under the same lock.
    m_pSocket->allowConnect();
    m_pConnecting = m_pSocket;
    return true;
}

void USocketChannel::endConnect()
{
    std::lock_guard<std::mutex> guard(m_stopLock);
    m_pConnecting = nullptr;
}

// Publishes the descriptor that a stop shuts down. If the stop already arrived, IOControl found no
// descriptor to shut down, so the shutdown happens here.
void USocketChannel::publishConnected()
{
    std::lock_guard<std::mutex> guard(m_stopLock);
    m_stoppableFd = m_pSocket != nullptr ? m_pSocket->getSocket() : -1;
    if (m_bStopRequested && m_stoppableFd >= 0)
        ::shutdown(m_stoppableFd, SHUT_RDWR);
}

// The descriptor is unpublished under the lock before it is closed, so a concurrent stop never
// shuts down a closed descriptor number that may have been reused.
void USocketChannel::closeSocket()
{
    {
        std::lock_guard<std::mutex> guard(m_stopLock);
        m_stoppableFd = -1;
    }
    if (m_pSocket != nullptr)
        m_pSocket->close(true);
    m_bOpened = false;
}

void USocketChannel::wakeListener()
{
    const int wakeFd = m_listenWakeFd.load();
    if (wakeFd >= 0)
        ::eventfd_write(wakeFd, 1);
}

// The two mode codes switch Read and Write between waiting and non-waiting calls. The stop code
// sets the flag, wakes the listener, and then under the lock cancels a pending connect and shuts
// down the published descriptor. Returns 0 for a stop. Any other code is not handled.
int USocketChannel::IOControl(int code, intptr_t arg1, intptr_t)
{
    if (code == CHANNEL_IOCTL_PARTIAL_WRITES) {
        m_bPartialWrites = arg1 != 0;
        return CHANNEL_OK;
    }
    if (code == CHANNEL_IOCTL_READS_WITHOUT_WAITING) {
        m_bReadsWithoutWaiting = arg1 != 0;
        return CHANNEL_OK;
    }
    if (code != CHANNEL_IOCTL_STOP)
        return EVENT_RESULT_NOT_HANDLED;
    m_bStopRequested = true;
    wakeListener();
    std::lock_guard<std::mutex> guard(m_stopLock);
    if (m_pConnecting != nullptr)
        m_pConnecting->cancelConnect();
    if (m_stoppableFd >= 0)
        ::shutdown(m_stoppableFd, SHUT_RDWR);
    return 0;
}

int USocketChannel::Close()
{
    // The flag is set first, so an Open loop running on another thread ends at its next check.
    m_bStopRequested = true;
    return UGuard(UCATCH_SITE("USocketChannel::Close() - EXCEPTION", "Close"), nullptr, [&] {
        closeSocket();
        wakeListener();
        return 0;
    });
}

// Makes a zero-timeout poll and, if the socket is readable, peeks one byte without consuming it.
// Nothing pending counts as open. Only a failing peek closes the channel here.
bool USocketChannel::isOpened()
{
    if (m_pSocket == nullptr || !m_bOpened)
        return false;
    pollfd pfd{m_pSocket->getSocket(), POLLIN, 0};
    int rc = ::poll(&pfd, 1, 0);
    if (rc > 0) {
        char byte = 0;
        rc = static_cast<int>(::recv(pfd.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT));
        if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            rc = 0;
    }
    if (rc < 0) {
        // The peek took the socket's pending error with it: the channel keeps it.
        const int error = errno;
        ULOG_ERROR("USocketChannel::isOpened()", formatMessage("Socket failure (error: %1)", error));
        setLastError(error, std::strerror(error));
        closeSocket();
        return false;
    }
    return m_bOpened;
}

int USocketChannel::Read(char* buffer, int size)
{
    // A negative size fails at once. Every result that is not negative, 0 included, is added to
    // the received count.
    if (m_pSocket == nullptr || size < 0)
        return CHANNEL_FAILED;
    // The socket's receive answers the channel results' values.
    const int result = m_bReadsWithoutWaiting ? m_pSocket->receiveNow(buffer, static_cast<unsigned int>(size))
                                              : m_pSocket->receive(buffer, static_cast<unsigned int>(size));
    if (result == CHANNEL_PEER_CLOSED) {
        ULOG_DETAIL("USocketChannel::Read()", "connection shut down");
        return result;
    }
    if (result < 0) {
        ULOG_DETAIL("USocketChannel::Read()", formatMessage("%1, %2", "read error", result));
        return result;
    }
    m_nBytesReceived += result;
    return result;
}

int USocketChannel::Write(const char* buffer, int offset, int length)
{
    if (m_pSocket == nullptr || offset < 0)
        return CHANNEL_FAILED;
    // Sends length bytes starting at buffer + offset. Only a negative offset is refused here.
    const int result = m_bPartialWrites ? m_pSocket->sendNow(buffer + offset, length)
                                        : m_pSocket->send(buffer + offset, length);
    if (result >= 0)
        m_nBytesSent += result;
    return result;
}

int USocketChannel::shutdown(int how)
{
    return m_pSocket != nullptr ? m_pSocket->shutdown(how) : CHANNEL_FAILED;
}

int USocketChannel::isAvailable(int timeoutMs)
{
    if (m_pSocket == nullptr) {
        ULOG_DETAIL("USocketChannel::isAvailable()", "no m_pSocket");
        return CHANNEL_FAILED;
    }
    return m_pSocket->isAvailable(timeoutMs);
}

int USocketChannel::isWritable()
{
    return m_pSocket != nullptr ? m_pSocket->isWriteable() : CHANNEL_FAILED;
}

// The channel's own error takes precedence; when it has none, the socket's error is reported.
int USocketChannel::getLastErrorCode()
{
    if (m_iLastError != 0)
        return m_iLastError;
    return m_pSocket != nullptr ? m_pSocket->m_iLastError : 0;
}

CString USocketChannel::getLastErrorText()
{
    if (m_iLastError != 0)
        return m_strLastError;
    return m_pSocket != nullptr ? m_pSocket->m_strLastError : CString();
}

int USocketChannel::setProperties(UPropertyList& properties)
{
    if (m_pSocket == nullptr) {
        ULOG_WARNING("USocketChannel::setProperties", "Invalid socket");
        return -1;
    }
    // The proxy is used only when ProxyHost is not empty and ProxyPort is nonzero. Its host and
    // port then replace TunnelHost and TunnelPort as the connect target.
    const bool proxy = usesProxy(properties);
    m_strRemoteHost = properties.getValue(proxy ? "ProxyHost" : "TunnelHost", "");
    return m_pSocket->setPort(portOf(properties.getValue(proxy ? "ProxyPort" : "TunnelPort", "")));
}

bool USocketChannel::usesProxy(const UPropertyList& properties)
{
    return !properties.getValue("ProxyHost", "").IsEmpty() && portOf(properties.getValue("ProxyPort", "")) != 0;
}

int USocketChannel::getProperties(UPropertyList& properties)
{
    if (m_pSocket == nullptr) {
        ULOG_WARNING("USocketChannel::getProperties", "Invalid socket");
        return -1;
    }
    // Reports the host the socket connects to under TunnelHost, even when that host is the proxy.
    properties.setProperty("TunnelHost", m_strRemoteHost);
    properties.setProperty("TunnelPort", toString(static_cast<unsigned int>(m_pSocket->getPort())));
    properties.setProperty("TunnelTransportProto", "TCP");
    return 0;
}

int USocketChannel::setProperties(UPropertyList& properties, bool full)
{
    // When full is false, nothing is applied and 0 is returned.
    return full ? setProperties(properties) : 0;
}

int64_t USocketChannel::getBufferedBytes()
{
    return m_pSocket != nullptr ? static_cast<int64_t>(m_pSocket->getPendingBytes()) : 0;
}

int USocketChannel::getReadHandle()
{
    return getSocketHandle();
}

int USocketChannel::getWriteHandle()
{
    return getSocketHandle();
}

void USocketChannel::setTransport(IUChannel*)
{
    // Always throws: this channel has no transport beneath it.
    UTHROW("USocketChannel::setTransport()", "EXCEPTION - %s", "operation is not supported");
}

int USocketChannel::socketReserved()
{
    return 0;
}

int USocketChannel::getSocketHandle()
{
    // Returns 0, not -1, when there is no socket object.
    return m_pSocket != nullptr ? m_pSocket->getSocket() : 0;
}
