// The bottom layer of a channel stack that carries its stream over UDP.
//
// Client mode (the default) resolves the remote host once through the event handler, tells the
// host which address it uses, and sends every Write as one datagram to that address. Server mode
// (setServerMode) binds the local address and waits in Open for the first datagram; its sender
// becomes the peer, and Writes go back to it.
//
// Incoming datagrams are buffered one at a time (at most kReceiveCapacity bytes each) and handed
// out over as many Reads as the caller needs. A longer datagram is dropped whole and counted,
// never handed out cut: a reader above that takes the datagrams as one stream (the frame
// converter of stack 0x151) would take the next datagram's bytes for its rest, and reads each
// datagram from its first header only when those before it came whole. Only the peer's
// datagrams are kept: in client mode
// the resolved address and port, in server mode the first sender's. Others are dropped with a
// detail line, so nobody else who can reach the port writes into the stream.
//
// The socket is created lazily: by the first Write, getReadHandle or getWriteHandle (or by the
// bind of server mode). Until then Read and isAvailable answer 0. Close only clears the opened
// flag; a later Open works again with the same socket.
//
// Not synchronised: one thread uses the channel at a time. Open in server mode blocks until a
// datagram arrives.
#pragma once

#include <sys/socket.h>

#include "AutoMemory.h"
#include "String.h"
#include "UUDPSocket.h"
#include "interfaces.h"

class UUDPSocketChannel : public IUChannelImpl
{
public:
    static constexpr int kReceiveCapacity = 10000;

    UUDPSocketChannel();
    ~UUDPSocketChannel() override;

    void setServerMode(bool serverMode) { m_bServerMode = serverMode; }

    int getType() override;
    // 0 when open (also when it was open already); negative, with "error" logged and the
    // channel closed, when the remote host cannot be resolved or the bind fails.
    int Open() override;
    // Clears the opened flag; always -1.
    int Close() override;
    bool isOpened() override;
    // Bytes of the buffered datagram (receiving one first when none is buffered), 0 when none
    // is waiting (or only a stranger's or an over-long one, which is dropped), or the socket's
    // negative result.
    int Read(char* buffer, int size) override;
    // One datagram of `length` bytes to the peer: the bytes sent, or -1 (nothing to send to
    // yet, resolution or send failed; the reason is the last error).
    int Write(const char* buffer, int offset, int length) override;
    // 0; UDP has nothing to shut down.
    int shutdown(int how) override;
    // The buffered count, after receiving one datagram when none is buffered and one arrives
    // within the time-out; negative when the wait fails.
    int isAvailable(int timeoutMs) override;
    int isWritable() override;
    // Own error, else the socket's.
    int getLastErrorCode() override;
    CString getLastErrorText() override;
    // Remote host and port from "ProxyHost"/"ProxyPort", else "TunnelHost"/"TunnelPort"; local
    // host and port from "LocalHost"/"LocalPort". A port above 65535 is refused (-1, logged,
    // that setting left as it was). Does not pass the list on.
    int setProperties(UPropertyList& properties) override;
    // Writes "TunnelTransportProto" ("UDP"), "TunnelHost", "TunnelPort" and
    // "DATAGRAMS_OVERSIZE_DROPPED" (the peer's datagrams dropped as longer than
    // kReceiveCapacity, since construction).
    int getProperties(UPropertyList& properties) override;
    using IUChannelImpl::setProperties;
    // The socket's descriptor, creating the socket for the peer first; -1 when it cannot be.
    int getReadHandle() override;
    int getWriteHandle() override;
    virtual int socketReserved();

private:
    // One datagram into the buffer: its size, 0 for a stranger's or one longer than the buffer
    // (dropped), or negative.
    int receiveDatagram();
    bool fromPeer(const sockaddr* sender) const;

    bool m_bServerMode;
    UUDPSocket m_socket;
    CString m_strRemoteHost;
    unsigned short m_nRemotePort;
    CString m_strLocalHost;
    unsigned short m_nLocalPort;
    AutoMemory m_buffer;
    int m_nCapacity;
    int m_nBuffered;
    unsigned long long m_nOversizeDropped;
    // Server mode: the first sender, whom later datagrams must come from and Writes go to.
    sockaddr_storage m_client;
    socklen_t m_nClientLength;
};
