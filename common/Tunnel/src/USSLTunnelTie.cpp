/*
 * Joins a server-side socket channel and a tunnel-side channel chain to the tunnel object
 * m_tunnel, which carries data between the two. configure reads the reconnect settings and builds
 * the chain, and setSocket gives the socket channel a duplicate of a connected descriptor; both
 * refuse while the tunnel is open. open starts the tunnel, restart hands both channels to it again
 * and wakes it, and close stops it. The tie owns the socket object m_sk and detaches it from
 * m_socketChannel before every deletion, so the channel never keeps a deleted object.
 */
#include "USSLTunnelTie.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "IUErrorLog.h"
#include "UCatch.h"
#include "UException.h"
#include "UFormatter.h"
#include "UHashTable.h"
#include "USocket.h"
#include "UTunnelLayers.h"
#include "m_strings.h"

namespace {

constexpr const char* kSource = "/USSLTunnelTie";

}  // namespace

// Reads the first "%d" number of the property. A missing, empty or non-numeric value gives
// fallback: "15ms" gives 15, "abc" gives fallback.
int USSLTunnelTie::readSetting(UPropertyList& properties, const char* key, int fallback)
{
    const CString value = properties.getValue(key, "");
    int number = 0;
    return sscanf(value, "%d", &number) == 1 ? number : fallback;
}

// m_pServerChannel always points at the member m_socketChannel. m_sk stays null until configure,
// so a setSocket call made before configure throws.
USSLTunnelTie::USSLTunnelTie()
    : m_socketChannel(nullptr),
      m_pServerChannel(&m_socketChannel),
      m_pTunnelChannel(nullptr),
      m_pEventHandler(g_pEventHandler),
      m_sk(nullptr),
      m_id(SGetUniqueId())
{
    SInstallTunnelLayers();
}

// Closes the tunnel before deleting the socket object, so the tunnel stops using it first.
// Exceptions are swallowed because a destructor must not let them out.
USSLTunnelTie::~USSLTunnelTie()
{
    try {
        close();
    } catch (...) {
    }
    try {
        dropSocketObject();
    } catch (...) {
    }
}

// A second call does nothing, because m_sk is nulled after the delete.
void USSLTunnelTie::dropSocketObject()
{
    if (m_sk == nullptr)
        return;
    m_socketChannel.setSocket(nullptr);
    delete m_sk;
    m_sk = nullptr;
}

// Returns -1 while the tunnel is open, because the channels it uses are rebuilt here.
int USSLTunnelTie::configure(UPropertyList& properties)
{
    if (isOpen())
        return -1;
    // Any nonzero number turns reconnection on. A missing setting reads as 0, which is off.
    m_tunnel.m_bTryToReconnect = readSetting(properties, "EnableReconnect", 0);
    const int timeout = readSetting(properties, "ReconnectTimeout", 0);
    // Only a negative value takes the default. A missing setting reads as 0, not the default: "-1"
    // gives kDefaultReconnectTimeoutMs and an absent key gives 0.
    m_tunnel.m_reconnectTimeout = timeout < 0 ? kDefaultReconnectTimeoutMs : static_cast<unsigned>(timeout);
    const int delay = readSetting(properties, "ReconnectDelay", 0);
    m_tunnel.m_reconnectDelay = delay < 0 ? kDefaultReconnectDelayMs : delay;
    const int flags = readSetting(properties, "ChannelConnectionFlags", static_cast<int>(kDefaultChannelFlags));

    // The socket channel must never keep using the object deleted here.
    dropSocketObject();
    m_sk = new USocketBlocking();

    // Cleared first, so if createChain throws, no pointer into the previous chain is left behind.
    m_pTunnelChannel = nullptr;
    m_chain.createChain(static_cast<unsigned long>(flags), properties);
    m_pTunnelChannel = m_chain.getTopChannel();
    // The handler is pushed onto the new top channel only when setEventHandler has replaced the
    // global one.
    if (m_pTunnelChannel != nullptr && m_pEventHandler != g_pEventHandler)
        m_pTunnelChannel->setEventHandler(m_pEventHandler);
    return 0;
}

// Takes its own close-on-exec duplicate of the descriptor, so the caller keeps and still closes
// its original. Returns -1 while the tunnel is open or when the duplicate cannot be made or
// adopted.
int USSLTunnelTie::setSocket(int socket)
{
    if (isOpen())
        return -1;
    if (m_sk == nullptr)
        throw UException(-1, kSource, "USSLTunnelTie::setSocket", __LINE__, "EXCEPTION - %s", "m_sk is NULL");
    // A socket object that already carries a descriptor is replaced, not reused.
    if (m_sk->getSocket() != -1) {
        dropSocketObject();
        m_sk = new USocketBlocking();
    }
    const int own = fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return -1;
    // The duplicate was not adopted, so it is closed here to avoid leaking it.
    if (m_sk->attach(own, false) != 0) {
        ::close(own);
        return -1;
    }
    // If the channel refuses the socket, the object holding the duplicate is deleted and replaced
    // by an empty one, so a later call starts clean.
    if (m_socketChannel.setSocket(m_sk) != 0) {
        dropSocketObject();
        m_sk = new USocketBlocking();
        return -1;
    }
    return 0;
}

void USSLTunnelTie::setId(const char* id)
{
    m_id = id;
}

CString USSLTunnelTie::getId()
{
    return m_id;
}

// true gives the chain's top channel, which is null before configure; false gives the socket
// channel.
IUChannel* USSLTunnelTie::getChannel(bool tunnelSide)
{
    return tunnelSide ? m_pTunnelChannel : m_pServerChannel;
}

int USSLTunnelTie::getLastErrorCode(bool tunnelSide)
{
    IUChannel* channel = getChannel(tunnelSide);
    // -1 stands for "no channel", for example on the tunnel side before configure.
    return channel != nullptr ? channel->getLastErrorCode() : -1;
}

CString USSLTunnelTie::getLastErrorText(bool tunnelSide)
{
    IUChannel* channel = getChannel(tunnelSide);
    return channel != nullptr ? channel->getLastErrorText() : CString();
}

// Walks from the top channel outward through getOwner. Each channel's own counts go into the Top
// totals, and the counts of the innermost transport under it go into the Bottom totals. A channel
// whose getStatistics fails adds nothing. Always returns 0.
int USSLTunnelTie::getStatistics(int64_t& receivedTop, int64_t& sentTop, int64_t& receivedBottom,
                                 int64_t& sentBottom)
{
    receivedTop = sentTop = receivedBottom = sentBottom = 0;
    for (IUChannel* top = m_pTunnelChannel; top != nullptr; top = top->getOwner()) {
        int64_t received = 0;
        int64_t sent = 0;
        if (top->getStatistics(received, sent) == 0) {
            receivedTop += received;
            sentTop += sent;
        }
        IUChannel* bottom = top;
        while (bottom->getTransport() != nullptr)
            bottom = bottom->getTransport();
        received = sent = 0;
        if (bottom->getStatistics(received, sent) == 0) {
            receivedBottom += received;
            sentBottom += sent;
        }
    }
    return 0;
}

void USSLTunnelTie::resetStatistics()
{
    // Resets every channel along the transport chain of both sides, down to the innermost one.
    for (IUChannel* top : {m_pServerChannel, m_pTunnelChannel})
        for (IUChannel* channel = top; channel != nullptr; channel = channel->getTransport())
            channel->resetStatistics();
}

// Returns 0 without acting when the tunnel is already running.
int USSLTunnelTie::open()
{
    ULOG_AT(::ulog::kDetail, kSource, "USSLTunnelTie::open()", "enter");
    int result = 0;
    if (!isRunning()) {
        result = UGuard(UCATCH_SITE("USSLTunnelTie::open() - EXCEPTION", "open"), nullptr, [&] {
            m_tunnel.setParentTie(this);
            return m_tunnel.Open();
        });
    }
    ULOG_AT(::ulog::kDetail, kSource, "USSLTunnelTie::open()", "exit");
    return result;
}

// Acts only while the tunnel runs: it hands over the current channels, which configure or
// setSocket may have replaced, and then wakes the tunnel. Returns 0 otherwise.
int USSLTunnelTie::restart()
{
    ULOG_AT(::ulog::kDetail, kSource, "USSLTunnelTie::restart()", formatMessage("%1, %2", "enter", m_id));
    int result = 0;
    if (isRunning()) {
        result = UGuard(UCATCH_SITE("USSLTunnelTie::restart() - EXCEPTION", "restart"), nullptr, [&] {
            m_tunnel.setServerSideChannel(m_pServerChannel);
            m_tunnel.setTunnelSideChannel(m_pTunnelChannel);
            return m_tunnel.wakeUp();
        });
    }
    ULOG_AT(::ulog::kDetail, kSource, "USSLTunnelTie::restart()", "exit");
    return result;
}

int USSLTunnelTie::close()
{
    ULOG_AT(::ulog::kDetail, kSource, "USSLTunnelTie::close()", "enter");
    const int result = m_tunnel.Close();
    ULOG_AT(::ulog::kDetail, kSource, "USSLTunnelTie::close()", "exit");
    return result;
}

bool USSLTunnelTie::isRunning()
{
    return m_tunnel.isRunning();
}

bool USSLTunnelTie::isOpen()
{
    return m_tunnel.isOpen();
}

int USSLTunnelTie::setEventHandler(IUEventHandler* handler)
{
    // Kept so that configure can apply it to a chain built later.
    m_pEventHandler = handler;
    m_tunnel.setEventHandler(handler);
    m_pServerChannel->setEventHandler(handler);
    if (m_pTunnelChannel != nullptr)
        m_pTunnelChannel->setEventHandler(handler);
    return 0;
}

// Both notifications answer 1 without acting.
int USSLTunnelTie::notifyReconnection(bool)
{
    return 1;
}

int USSLTunnelTie::notifyTunnelClosed()
{
    return 1;
}
