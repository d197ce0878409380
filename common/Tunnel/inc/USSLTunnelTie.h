// The tie between an accepted local socket (the server side: a socket channel) and a tunnel
// to the gateway (the tunnel side: a UChannelChain built from "ChannelConnectionFlags"), moved
// by a UTunnel on its worker thread.
//
// Descriptors: setSocket works on a close-on-exec duplicate of the host's descriptor, owned
// by the tie's socket object; the end of a run closes the duplicate, never the host's own.
//
// Threads: every operation runs on the host's thread; the tunnel's worker calls getId and the
// two notices. configure and setSocket change the channels only while no run is in progress.
#pragma once

#include "IUTie.h"
#include "UChannelChain.h"
#include "USocketChannel.h"
#include "UTunnel.h"

class USocketBlocking;

class USSLTunnelTie : public IUTie
{
public:
    // Without "ChannelConnectionFlags": socket, proxy, TLS and the tunnel opening.
    static constexpr unsigned long kDefaultChannelFlags = 15;
    // Negative "ReconnectTimeout" and "ReconnectDelay" values become these (ms).
    static constexpr unsigned kDefaultReconnectTimeoutMs = 900000;
    static constexpr int kDefaultReconnectDelayMs = 500;

    USSLTunnelTie();
    // close, then the socket object; nothing escapes.
    ~USSLTunnelTie() override;
    USSLTunnelTie(const USSLTunnelTie&) = delete;
    USSLTunnelTie& operator=(const USSLTunnelTie&) = delete;

    // -1 while a run is in progress, or when the descriptor cannot be duplicated or taken
    // over; else 0. Throws UException ("m_sk is NULL") before the first configure.
    int setSocket(int socket) override;
    // Reads "EnableReconnect", "ReconnectTimeout", "ReconnectDelay" and
    // "ChannelConnectionFlags" (decimal; a missing or unreadable value gives 0, 0, 0 and 15),
    // makes a new socket object and builds the tunnel-side stack from the same list.
    int configure(UPropertyList& properties) override;
    int reserved1() override { return 0; }
    void setId(const char* id) override;
    CString getId() override;
    IUChannel* getChannel(bool tunnelSide) override;
    int getLastErrorCode(bool tunnelSide) override;
    CString getLastErrorText(bool tunnelSide) override;
    // For the tunnel-side channel and each alternative reached through getOwner: its own
    // counters into the first pair, its stack's bottom channel's into the second.
    int getStatistics(int64_t& receivedTop, int64_t& sentTop, int64_t& receivedBottom,
                      int64_t& sentBottom) override;
    void resetStatistics() override;
    int open() override;
    int restart() override;
    int close() override;
    bool isRunning() override;
    bool isOpen() override;
    int reserved2() override { return 0; }
    int setEventHandler(IUEventHandler* handler) override;
    int reserved3() override { return 1; }
    int notifyReconnection(bool starts) override;
    int notifyTunnelClosed() override;

    // The tunnel, for hosts and tests that read its settings.
    UTunnel& tunnel() { return m_tunnel; }
    // Bytes of the local connection that the tie's socket took from the system and the tunnel
    // has not read yet (USocketBlocking::getUnreadBytes): with the system's queue, what the
    // local peer sent that nothing has carried. Any thread may ask.
    uint64_t localUnreadBytes() const { return m_sk != nullptr ? m_sk->getUnreadBytes() : 0; }

    // A setting as configure reads it: "%d" (leading blanks allowed, trailing text ignored);
    // `fallback` when the key is missing or its value does not start with a number. For
    // hosts that check a setting before they configure a tie.
    static int readSetting(UPropertyList& properties, const char* key, int fallback);

private:
    // Takes the socket object out of the socket channel and deletes it.
    void dropSocketObject();

    USocketChannel m_socketChannel;
    UChannelChain m_chain;
    IUChannel* m_pServerChannel;
    IUChannel* m_pTunnelChannel;
    UTunnel m_tunnel;
    IUEventHandler* m_pEventHandler;
    USocketBlocking* m_sk;
    CString m_id;
};
