/*
 * Builds and tears down a stack of channels held in m_channels, with index 0 at the bottom and the
 * last entry on top. createChain merges properties and checks flags. It then picks a UDP bottom
 * from a registered builder, or a socket channel owning a USocketEx, optionally wraps it in SSL,
 * and hands further layers to a registered tunnel-layer builder. destroyChain frees the stack from
 * the top down.
 */
#include "UChannelChain.h"

#include <strings.h>

#include <cstdio>

#include "IUErrorLog.h"
#include "UCatch.h"
#include "UException.h"
#include "UFormatter.h"
#include "UHashTable.h"
#include "USSLChannel.h"
#include "USocket.h"
#include "USocketChannel.h"
#include "m_strings.h"

namespace {

// These builders are shared by every chain and stay null until their setters run. createChain
// throws when the flags need a builder that is still null.
UChannelChain::TunnelLayerBuilder s_tunnelLayerBuilder = nullptr;
UChannelChain::UDPBottomBuilder s_udpBottomBuilder = nullptr;

struct FlagName
{
    unsigned long bit;
    const char* name;
};

// Each list entry's first argument is used both as the bit value and, stringised, as its printed
// name.
constexpr FlagName kFlagNames[] = {
#define CHANNEL_CHAIN_FLAG_ENTRY(name, bit) {name, #name},
#include "ChannelChainFlagList.h"
#undef CHANNEL_CHAIN_FLAG_ENTRY
};

// Any of these bits makes createChain need the tunnel-layer builder.
constexpr unsigned long kTunnelLayerFlags = U_ENABLE_HTTP_CHANNEL | U_ENABLE_COMPRESSION_CHANNEL |
                                            U_ENABLE_PASSIVE_FTP_CHANNEL | U_ENABLE_FRAME_PACKETIZER_CHANNEL |
                                            U_ENABLE_PPP_EMULATION_CHANNEL;

}  // namespace

void SReportAutoRefCount(int count)
{
    ULOG_AT(::ulog::kWarning, "/UAutoRefPtr", "IAutoRef::~IAutoRef()",
            formatMessage("%1, %2", "counter is not 0", count));
}

// If only bit 0x1 is listed, flags 0x5 give "0x5:", that bit's name, then " unknown flags:0x4".
CString SChannelChainFlagText(unsigned long flags)
{
    char head[32];
    snprintf(head, sizeof head, "0x%lx:", flags);
    CString text(head);
    unsigned long rest = flags;
    for (const FlagName& flag : kFlagNames) {
        if ((flags & flag.bit) != 0) {
            text += " ";
            text += flag.name;
            rest &= ~flag.bit;
        }
    }
    if (rest != 0) {
        snprintf(head, sizeof head, "0x%lx", rest);
        text += " unknown flags:";
        text += head;
    }
    return text;
}

void UChannelChain::setTunnelLayerBuilder(TunnelLayerBuilder builder)
{
    s_tunnelLayerBuilder = builder;
}

void UChannelChain::setUDPBottomBuilder(UDPBottomBuilder builder)
{
    s_udpBottomBuilder = builder;
}

UChannelChain::UChannelChain() : m_pSocket(nullptr) {}

UChannelChain::~UChannelChain()
{
    // Exceptions are swallowed so destruction never throws.
    try {
        destroyChain();
    } catch (...) {
    }
}

int UChannelChain::getLastErrorCode()
{
    IUChannel* top = getTopChannel();
    return top != nullptr ? top->getLastErrorCode() : 0;
}

CString UChannelChain::getLastErrorText()
{
    IUChannel* top = getTopChannel();
    return top != nullptr ? top->getLastErrorText() : CString();
}

IUChannel* UChannelChain::getTopChannel()
{
    const int size = m_channels.GetSize();
    return size > 0 ? m_channels[size - 1] : nullptr;
}

IUChannel* UChannelChain::getBottomChannel()
{
    return m_channels.GetSize() > 0 ? m_channels[0] : nullptr;
}

void UChannelChain::add(IUChannel* channel)
{
    m_channels.Add(channel);
}

void UChannelChain::createChain(unsigned long enabledChannels, UPropertyList& properties)
{
    destroyChain();
    UPropertyList settings;
    // Merging is case-insensitive and the first value wins. "tunnelhost=a" followed by
    // "TunnelHost=b" keeps a.
    for (int i = 0; i < properties.getCount(); ++i) {
        const UHashTableItem* item = properties.getAt(i);
        // The first item of a name is the one every lookup finds.
        bool seen = false;
        for (int j = 0; j < settings.getCount() && !seen; ++j)
            seen = strcasecmp(settings.getAt(j)->m_strName, item->m_strName) == 0;
        if (!seen)
            settings.setProperty(item->m_strName, item->m_strValue);
    }
    ULOG_AT(::ulog::kDetail, "/UChannelChain", "",
            formatMessage("%1, %2", "enter", SChannelChainFlagText(enabledChannels)));

    if (settings.getValue("TunnelHost", "").IsEmpty())
        ULOG_AT(::ulog::kWarning, "/UChannelChain", "", "Argument Host is empty");
    const int port = toInt(settings.getValue("TunnelPort", ""), 0);
    // Only the low 16 bits count, so 65536 warns as 0. Both checks only warn and never stop the
    // build.
    if ((port & 0xFFFF) == 0)
        ULOG_AT(::ulog::kWarning, "/UChannelChain", "", "Argument Port is 0");

    if ((enabledChannels & U_ENABLE_SOCKET_CHANNEL) == 0)
        throw UException(-1, "/UChannelChain", "", __LINE__, "EXCEPTION - %s",
                         "Invalid argument EnabledChannels - socket");

    if ((enabledChannels & U_USE_UDP_SOCKET) != 0) {
        if (s_udpBottomBuilder == nullptr)
            throw UException(-1, "/UChannelChain", "", __LINE__, "EXCEPTION - %s",
                             "U_USE_UDP_SOCKET is not available");
        // On this path m_pSocket stays null, so destroyChain deletes no socket.
        add(s_udpBottomBuilder(settings));
    } else {
        m_pSocket = new USocketEx();
        add(new USocketChannel(m_pSocket));
    }
    if ((enabledChannels & U_ENABLE_SSL_CHANNEL) != 0)
        add(new USSLChannel(getTopChannel()));
    if ((enabledChannels & kTunnelLayerFlags) != 0) {
        if (s_tunnelLayerBuilder == nullptr)
            throw UException(-1, "/UChannelChain", "", __LINE__, "EXCEPTION - %s",
                             "tunnel layers are not available");
        // The builder adds its own layers onto this chain.
        s_tunnelLayerBuilder(*this, enabledChannels, settings);
    }
    // Only the top channel is given the merged settings.
    getTopChannel()->setProperties(settings);
}

void UChannelChain::destroyChain()
{
    // Going from the top down frees each layer before the one beneath it. Each slot is nulled
    // before its delete.
    for (int i = m_channels.GetSize() - 1; i >= 0; --i) {
        IUChannel* channel = m_channels[i];
        if (channel == nullptr)
            continue;
        int64_t received = 0;
        int64_t sent = 0;
        const int statistics = channel->getStatistics(received, sent);
        ULOG_AT(::ulog::kDetail, "/UChannelChain", "",
                formatMessage("destroying channel #%1. Stats (%2) - Recv=%3 Send=%4", i + 1, statistics,
                              static_cast<long long>(received), static_cast<long long>(sent)));
        m_channels[i] = nullptr;
        delete channel;
    }
    // The socket is freed only after every channel, since the socket channel was built on it.
    delete m_pSocket;
    m_pSocket = nullptr;
    m_channels.SetSize(0);
}
