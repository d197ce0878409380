// Builds, owns and destroys one stack of channels (see CHANNEL_STACKS.md beside the code).
//
// The user names the layers in the EnabledChannels flag word and hands the settings of all
// layers in one UPropertyList; createChain creates them bottom-up, links each to the one
// below and configures the whole stack with one setProperties call on the top channel.
// The chain never opens or closes its channels; destroyChain deletes them top first, then
// the socket object. One thread at a time uses a chain; no locks are taken.
#pragma once

#include "Array.h"
#include "IAutoRef.h"
#include "String.h"
#include "UObject.h"
#include "interfaces.h"

class UPropertyList;
class USocketEx;

// Layers of the EnabledChannels flag word, each with its meaning in ChannelChainFlagList.h.
enum CHANNEL_CHAIN_FLAG : unsigned long
{
#define CHANNEL_CHAIN_FLAG_ENTRY(name, bit) name = bit,
#include "ChannelChainFlagList.h"
#undef CHANNEL_CHAIN_FLAG_ENTRY
};

// The flag text of the chain's "enter" log line: "0x5: U_ENABLE_SOCKET_CHANNEL
// U_ENABLE_SSL_CHANNEL", with " unknown flags:0x..." for bits without a meaning.
CString SChannelChainFlagText(unsigned long flags);

class UChannelChain : public UObject, public IAutoRef<UChannelChain>
{
public:
    // Builds the layers above the bottom channel that the socket and TLS bits do not
    // cover (tunnel opening, compression, passive FTP, frame conversion, PPP emulation).
    // `top` is the layer created last; each new layer goes on top through `add`, which
    // takes ownership. Installed once by the module that provides those layers.
    using TunnelLayerBuilder = void (*)(UChannelChain& chain, unsigned long flags, UPropertyList& settings);
    // Builds the bottom channel for U_USE_UDP_SOCKET; returns the new channel (owned by the chain).
    using UDPBottomBuilder = IUChannel* (*)(UPropertyList& settings);
    static void setTunnelLayerBuilder(TunnelLayerBuilder builder);
    static void setUDPBottomBuilder(UDPBottomBuilder builder);

    UChannelChain();
    // destroyChain, with every exception swallowed.
    ~UChannelChain() override;
    UChannelChain(const UChannelChain&) = delete;
    UChannelChain& operator=(const UChannelChain&) = delete;

    // The top channel's last error code (0 when the chain is empty).
    virtual int getLastErrorCode();
    // The top channel's last error text (empty when the chain is empty).
    virtual CString getLastErrorText();

    // Destroys the current stack, then builds the one the flags name over a private copy
    // of `properties`. Throws UException (code -1) without U_ENABLE_SOCKET_CHANNEL (nothing
    // is built then) or when a layer cannot be built (layers built so far stay).
    void createChain(unsigned long enabledChannels, UPropertyList& properties);
    // Deletes every channel, top first, then the socket object.
    void destroyChain();

    IUChannel* getTopChannel();
    IUChannel* getBottomChannel();
    int getChannelCount() const { return m_channels.GetSize(); }
    IUChannel* getChannel(int index) { return m_channels[index]; }

    // Puts `channel` on top of the stack; the chain owns it from now on. For the layer
    // builders; the channel's transport must already be the previous top.
    void add(IUChannel* channel);

private:
    CArray<IUChannel*, IUChannel*> m_channels;
    USocketEx* m_pSocket;
};
