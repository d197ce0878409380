/*
 * Adapts a UDP socket to the channel interface as a byte stream that hands out one accepted
 * datagram at a time. In client mode Open resolves the remote host through the event handler and
 * fixes the socket's peer. In server mode Open binds locally and waits until a datagram is
 * readable; the first accepted sender is latched in m_client, later reads keep only that sender,
 * and writes go back to it. Read and isAvailable both fill m_buffer through receiveDatagram, which
 * drops foreign and cut datagrams, and Read drains those bytes over as many calls as needed before
 * receiving again. setProperties has to run before Open, which uses the host and ports it stores.
 */
#include "UUDPSocketChannel.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "ChannelProperties.h"
#include "EventHandlerWrappers.h"
#include "UCatch.h"
#include "UException.h"
#include "UFormatter.h"
#include "UHashTable.h"
#include "m_inet.h"
#include "str_helper.h"

namespace {

const unsigned int kWaitWithoutLimit = 0xFFFFFFFFu;

// Same family, address and port.
bool sameEndpoint(const sockaddr* a, const sockaddr* b)
{
    // Endpoints of different families never match, whatever their addresses.
    if (a->sa_family != b->sa_family)
        return false;
    if (a->sa_family == AF_INET) {
        auto* x = reinterpret_cast<const sockaddr_in*>(a);
        auto* y = reinterpret_cast<const sockaddr_in*>(b);
        // Port and address are compared as stored in network order, so no byte-order conversion is
        // needed.
        return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    if (a->sa_family == AF_INET6) {
        auto* x = reinterpret_cast<const sockaddr_in6*>(a);
        auto* y = reinterpret_cast<const sockaddr_in6*>(b);
        return x->sin6_port == y->sin6_port && std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0;
    }
    // Families other than IPv4 and IPv6 always compare unequal, so such a sender is never treated
    // as the peer.
    return false;
}

}  // namespace

// The receive buffer is not allocated here but in Open, with m_nCapacity bytes.
UUDPSocketChannel::UUDPSocketChannel()
    : IUChannelImpl(nullptr),
      m_bServerMode(false),
      m_nRemotePort(0),
      m_nLocalPort(0),
      m_nCapacity(kReceiveCapacity),
      m_nBuffered(0),
      m_nOversizeDropped(0),
      m_client{},
      m_nClientLength(0)
{
}

UUDPSocketChannel::~UUDPSocketChannel() { m_bOpened = false; }

int UUDPSocketChannel::getType() { return CHANNEL_TYPE_UDP_SOCKET; }

int UUDPSocketChannel::Open()
{
    static const char kFunction[] = "UUDPSocketChannel::Open()";
    clearLastError();
    int result = UGuard(UCATCH_SITE("UUDPSocketChannel::Open() - EXCEPTION!!", "Open"), nullptr, [&]() {
        if (isOpened())
            throw UException(0, ulog::SourceTag(__FILE__).c_str(), kFunction, __LINE__,
                             "UUDPSocketChannel::Open() - already opened!!\n");
        // Read and isAvailable test m_pBuffer for null to tell whether Open has got this far.
        m_buffer.malloc(m_nCapacity);
        m_nBuffered = 0;
        if (!m_bServerMode) {
            ULOG_DETAIL(kFunction, "UDP - uEventHandlerResolveHostName");
            CString address;
            if (uEventHandlerResolveHostName(m_pEventHandler, m_strRemoteHost, 0, &address) != EVENT_RESULT_DONE)
                UTHROW(kFunction, "EXCEPTION - %s", "name resolution failed!!\n");
            ULOG_DETAIL(kFunction, formatMessage("%1, %2", "UDP - uEventHandlerResolveHostName", address));
            m_socket.setPeerHost(address);
            m_socket.setPeerPort(m_nRemotePort);
            // Tells the event handler which resolved address this tunnel host is using.
            uEventHandlerSetPreferredTunnelIP(m_pEventHandler, m_strRemoteHost, address);
        } else {
            m_socket.bind(m_strLocalHost, m_nLocalPort);
            m_socket.setPeerHost("");
            m_socket.setPeerPort(0);
            // Clearing the client length makes the first datagram accepted after this open become
            // the client.
            m_nClientLength = 0;
            ULOG_DETAIL(kFunction, "waiting for client to connect");
            // When binding left no socket, one is created for the peer here.
            if (m_socket.getSocket() == -1) {
                m_socket.PeerInit();
                m_socket.SocketInit(m_socket.getPeer());
            }
            // The datagram is only waited for, not read; the first Read receives it and latches
            // its sender as the client.
            if (m_socket.isAvailable(kWaitWithoutLimit) < 0)
                UTHROW(kFunction, "EXCEPTION - %s", "wait for the first datagram failed");
            ULOG_DETAIL(kFunction, "UDP connection established");
        }
        m_bOpened = true;
        return 0;
    });
    // Any nonzero result from the guarded block counts as failure and leaves the channel marked
    // closed.
    if (result != 0) {
        Close();
        ULOG_ERROR(kFunction, "error");
    }
    return result;
}

int UUDPSocketChannel::Close()
{
    m_bOpened = false;
    return -1;
}

bool UUDPSocketChannel::isOpened() { return m_bOpened; }

// In server mode, before a client is latched, any sender is accepted; after that only the latched
// endpoint is. In client mode a missing resolved peer rejects every sender.
bool UUDPSocketChannel::fromPeer(const sockaddr* sender) const
{
    if (m_bServerMode) {
        if (m_nClientLength == 0)
            return true;
        return sameEndpoint(sender, reinterpret_cast<const sockaddr*>(&m_client));
    }
    const addrinfo* peer = m_socket.getPeer();
    return peer != nullptr && sameEndpoint(sender, peer->ai_addr);
}

// Returns the size of an accepted datagram, 0 when it was dropped, or a negative error; a guarded
// exception is recorded as EDESTADDRREQ with its message.
int UUDPSocketChannel::receiveDatagram()
{
    sockaddr_storage sender{};
    socklen_t senderLength = sizeof sender;
    unsigned int error = 0;
    bool cut = false;
    UException failure;
    int received = UGuard(UCATCH_SITE("UUDPSocketChannel::Read() - EXCEPTION", "Read"), &failure, [&]() {
        return m_socket.receive(static_cast<char*>(m_buffer.m_pBuffer), static_cast<unsigned int>(m_nCapacity), error,
                                reinterpret_cast<sockaddr*>(&sender), &senderLength, cut);
    });
    if (received < 0 && failure.hasMessage())
        setLastError(EDESTADDRREQ, failure.getMessage());
    // ReceiveEmpty goes on to the sender check; any other negative result is passed up at once.
    if (received < 0 && received != UUDPSocket::ReceiveEmpty)
        return received;
    const sockaddr* from = reinterpret_cast<const sockaddr*>(&sender);
    if (!fromPeer(from)) {
        ULOG_DETAIL("UUDPSocketChannel::Read()",
                    formatMessage("%1, %2", "datagram from another sender dropped", sock_ntop(from)));
        return 0;
    }
    // Only the first accepted datagram in server mode sets the client, and Write sends to that
    // endpoint from then on.
    if (m_bServerMode && m_nClientLength == 0) {
        m_client = sender;
        m_nClientLength = senderLength;
    }
    if (cut) {
        // Handed out cut, its first bytes would leave a reader above inside a frame, and the
        // next datagram's bytes would be taken for the rest.
        ++m_nOversizeDropped;
        ULOG_WARNING("UUDPSocketChannel::Read()",
                     formatMessage("%1, %2", "datagram longer than the channel takes dropped (bytes taken)", m_nCapacity));
        return 0;
    }
    return received;
}

// Serves bytes from one datagram until it is used up. Example: with 250 bytes buffered and size
// 100, calls return 100, 100 and 50, and only the fourth call receives a new datagram.
int UUDPSocketChannel::Read(char* buffer, int size)
{
    if (m_nBuffered == 0) {
        // Polls with a zero timeout, so Read returns at once when nothing is queued.
        if (m_buffer.m_pBuffer == nullptr || m_socket.isAvailable(0) <= 0)
            return CHANNEL_NOTHING_YET;
        int received = receiveDatagram();
        if (received < 0) {
            ULOG_WARNING("UUDPSocketChannel::Read()", "error");
            return received;
        }
        // A dropped datagram yields 0 here, so nothing is buffered and this call returns 0.
        m_nBuffered = received;
    }
    // A negative size gives a count of 0, so nothing is consumed.
    const int count = size < m_nBuffered ? (size > 0 ? size : 0) : m_nBuffered;
    char* data = static_cast<char*>(m_buffer.m_pBuffer);
    // With a null buffer the bytes are still consumed and discarded.
    if (buffer != nullptr && count > 0)
        std::memcpy(buffer, data, static_cast<size_t>(count));
    m_nBuffered -= count;
    // The leftover bytes move to the front so the next call reads from the buffer start.
    if (m_nBuffered > 0)
        std::memmove(data, data + count, static_cast<size_t>(m_nBuffered));
    return count;
}

int UUDPSocketChannel::Write(const char* buffer, int offset, int length)
{
    UException failure;
    int result = UGuard(UCATCH_SITE("UUDPSocketChannel::Write() - EXCEPTION", "Write"), &failure, [&]() {
        // Client mode sends to the peer fixed in Open.
        if (!m_bServerMode)
            return m_socket.send(buffer + offset, static_cast<unsigned int>(length));
        // In server mode a write before any datagram has arrived fails, because there is no
        // address to send to.
        if (m_nClientLength == 0)
            UTHROW("UUDPSocketChannel::Write()", "EXCEPTION - %s", "no client has sent a datagram yet");
        // The client address is wrapped in a stack addrinfo so the socket's send-to-address path
        // can be used.
        addrinfo client{};
        client.ai_family = m_client.ss_family;
        client.ai_socktype = SOCK_DGRAM;
        client.ai_protocol = IPPROTO_UDP;
        client.ai_addrlen = m_nClientLength;
        client.ai_addr = reinterpret_cast<sockaddr*>(&m_client);
        return m_socket.send(&client, buffer + offset, length);
    });
    if (result >= 0)
        m_nBytesSent += result;
    else if (failure.hasMessage())
        setLastError(EDESTADDRREQ, failure.getMessage());
    return result;
}

int UUDPSocketChannel::shutdown(int) { return 0; }

// Buffered bytes are reported without touching the socket. Otherwise a ready socket is read at
// once, so a dropped datagram can make this return 0 even though the socket was ready.
int UUDPSocketChannel::isAvailable(int timeoutMs)
{
    if (m_nBuffered != 0)
        return m_nBuffered;
    if (m_buffer.m_pBuffer == nullptr)
        return 0;
    int ready = m_socket.isAvailable(static_cast<unsigned int>(timeoutMs));
    if (ready < 0)
        return ready;
    if (ready > 0) {
        int received = receiveDatagram();
        if (received < 0)
            return received;
        m_nBuffered = received;
    }
    return m_nBuffered;
}

int UUDPSocketChannel::isWritable() { return m_socket.isWriteable(); }

// The channel's own error takes precedence; the socket's error is reported only when the channel
// has none.
int UUDPSocketChannel::getLastErrorCode() { return m_iLastError != 0 ? m_iLastError : m_socket.m_iLastError; }

CString UUDPSocketChannel::getLastErrorText()
{
    return m_iLastError != 0 ? m_strLastError : m_socket.m_strLastError;
}

// The proxy pair is used only when both its host is non-empty and its port is nonzero. Example:
// ProxyHost set but ProxyPort 0 switches to TunnelHost and TunnelPort.
int UUDPSocketChannel::setProperties(UPropertyList& properties)
{
    unsigned short remotePort = 0, localPort = 0;
    CString remoteHost = properties.getValue("ProxyHost", "");
    bool portsOk = SReadPortProperty(properties, "ProxyPort", &remotePort);
    if (remoteHost.IsEmpty() || remotePort == 0) {
        remoteHost = properties.getValue("TunnelHost", "");
        remotePort = 0;
        portsOk = SReadPortProperty(properties, "TunnelPort", &remotePort);
    }
    // The local port is read in every case, and nothing is stored unless every port read
    // succeeded.
    portsOk = SReadPortProperty(properties, "LocalPort", &localPort) && portsOk;
    if (!portsOk) {
        setLastError(EINVAL, "port above 65535");
        ULOG_ERROR("UUDPSocketChannel::setProperties()", "port above 65535 refused");
        return -1;
    }
    m_strRemoteHost = remoteHost;
    m_nRemotePort = remotePort;
    m_strLocalHost = properties.getValue("LocalHost", "");
    m_nLocalPort = localPort;
    return 0;
}

int UUDPSocketChannel::getProperties(UPropertyList& properties)
{
    properties.setProperty("TunnelTransportProto", "UDP");
    properties.setProperty("TunnelHost", m_strRemoteHost);
    properties.setProperty("TunnelPort", toString(static_cast<unsigned int>(m_nRemotePort)));
    CString number;
    // The oversize counter is formatted as an unsigned 64-bit decimal.
    number.Format("%llu", m_nOversizeDropped);
    properties.setProperty("DATAGRAMS_OVERSIZE_DROPPED", number);
    return 0;
}

// Creates the socket on demand so a handle can be obtained before Open; a failure inside the guard
// is swallowed and -1 is returned.
int UUDPSocketChannel::getReadHandle()
{
    if (m_socket.getSocket() == -1) {
        UGuard(UCATCH_SITE("UUDPSocketChannel::getReadHandle() - EXCEPTION", "getReadHandle"), nullptr, [&]() {
            m_socket.PeerInit();
            m_socket.SocketInit(m_socket.getPeer());
        });
    }
    return m_socket.getSocket();
}

int UUDPSocketChannel::getWriteHandle() { return getReadHandle(); }

int UUDPSocketChannel::socketReserved() { return 0; }
