// UUDPSocket: the library's datagram socket.
//
// It holds a peer (host text and port) and, when asked to bind, a local address. The peer is
// resolved the first time it is needed (PeerInit); the socket is created the first time one
// is needed (SocketInit), with the family of the address at hand: the local address when
// binding, the destination when sending, the peer otherwise. A pending bind (set by the
// local host and port setters) is carried out before the next send or sender-reporting
// receive. close() returns the object to its start, keeping its texts, ports and any pending
// bind.
//
// Errors: a failed receive or send leaves errno in the UObject error code (m_iLastError) and
// SGetErrorText of it in the error text. PeerInit, SocketInit and bind throw UException
// ("port is unknown", "address is unknown", "Unable to resolve", "invalid peer", "socket
// failed", " bind failed(res, error"); those reach whoever called the operation that needed
// them. Only the send to an address catches its own failure and answers -1.
//
// Waits use poll(), so descriptors of any number work.
//
// Not synchronised: one thread uses a socket object at a time.
#pragma once

#include <sys/socket.h>

#include "String.h"
#include "UObject.h"

struct addrinfo;

class UUDPSocket : public UObject {
public:
    // Receive results besides byte counts.
    enum {
        ReceiveFailed = -1,     // the system receive failed; error code and text set
        ReceiveEmpty = -2,      // a datagram of 0 bytes
    };

    UUDPSocket();
    // close(); nothing escapes.
    virtual ~UUDPSocket();

    UUDPSocket(const UUDPSocket&) = delete;
    UUDPSocket& operator=(const UUDPSocket&) = delete;

    // Waits up to ms milliseconds (0xFFFFFFFF: without limit) for the socket to become
    // readable: 1 readable, 0 time-out (at once without a socket), -1 on a failed wait
    // (logged).
    virtual int isAvailable(unsigned int ms);
    // 1 when a send would not block now, else 0 (a failed wait is logged and gives 0).
    virtual int isWriteable();
    virtual void setPeerPort(unsigned short port);
    virtual unsigned short getPeerPort();
    // The text is copied. Host and port changes after the peer was resolved count only after
    // close() dropped the resolved peer.
    virtual void setPeerHost(const char* host);
    virtual const char* getPeerHost();
    // The local setters also mark a bind as pending.
    virtual void setLocalPort(unsigned short port);
    virtual unsigned short getLocalPort();
    virtual void setLocalHost(const char* host);
    virtual const char* getLocalHost();
    // Fixes the peer in the system (resolving it and creating the socket first); the system
    // result, 0 or -1. Afterwards receive(buffer, size, error) is the plain system receive.
    virtual int connect();
    // One datagram of length bytes to the peer (resolved and socket created first).
    virtual int send(const char* data, unsigned int length);
    // One datagram to `to`: length on success, 0 for length 0 (nothing created), -1 when the
    // system send fails (error code and text set).
    virtual int send(const addrinfo* to, const char* data, int length);
    // receive(buffer, size, error) with the error dropped.
    virtual int receive(char* buffer, unsigned int size);
    // Unconnected: the sender-reporting receive; a datagram whose sender's family differs from
    // the resolved peer's, or whose port differs from a non-zero peer port, answers 0 with
    // error 0. Failures pass through unchanged. Connected: one plain system receive.
    virtual int receive(char* buffer, unsigned int size, unsigned int& error);
    // One datagram with its sender: the byte count, ReceiveEmpty for a datagram of 0 bytes,
    // `size` for a datagram cut short by the system (EMSGSIZE), 0 for EAGAIN, ReceiveFailed
    // on any other failure (logged). `error` receives the system's error number, else 0.
    virtual int receive(char* buffer, unsigned int size, unsigned int& error, sockaddr* from,
                        socklen_t* fromLength);
    // The same, and `cut` tells a datagram longer than `size`, of which the system kept only
    // the first `size` bytes (the result then): the one above cannot tell it from a datagram
    // of exactly `size` bytes.
    virtual int receive(char* buffer, unsigned int size, unsigned int& error, sockaddr* from,
                        socklen_t* fromLength, bool& cut);
    // One datagram of at most maxLength bytes as text, up to its first zero byte; "" when the
    // receive failed.
    virtual CString read(unsigned int maxLength);
    // send() of the text without its terminator to the peer.
    virtual int write(const char* text);
    // Closes the descriptor and drops the resolved peer: the close result, 0 when nothing was
    // open. Texts, ports and a pending bind stay.
    virtual int close();

    // Creates the socket for the entry's family, type and protocol unless one is held.
    // Throws "invalid peer" for no entry and "socket failed" when the system refuses.
    void SocketInit(const addrinfo* entry);
    // Resolves the peer host and port unless already resolved. Throws "port is unknown",
    // "address is unknown" or "Unable to resolve".
    void PeerInit();
    // Resolves host and port (datagram, UDP, the given family or 0 for any) into *list
    // (freed first when it holds a result) and points *chosen at its first IPv4 or IPv6 entry,
    // or at none. Throws "Unable to resolve" with the resolver's own error text.
    static void PeerInit(addrinfo*& list, addrinfo*& chosen, const char* host, unsigned short port,
                         int family);
    // Carries out a pending bind: resolves the peer first when a peer host is set, then the
    // local address with the peer's family, creates the socket and binds it. Throws
    // " bind failed(res, error" when the system refuses (the bind stays pending).
    void bind();
    // Sets the local host and port, then bind().
    void bind(const char* host, unsigned short port);

    // The descriptor, -1 when none.
    int getSocket() const { return m_socket; }
    // The resolved peer, null until PeerInit.
    const addrinfo* getPeer() const { return m_peer; }

protected:
    void setError(int error);
    // The result of one system receive of `size` bytes (count as the system answered it).
    int receiveResult(ssize_t count, unsigned int size, unsigned int& error);

    CString m_localHost;
    unsigned short m_localPort;
    CString m_peerHost;
    unsigned short m_peerPort;
    int m_socket;
    bool m_bindPending;
    bool m_connected;
    addrinfo* m_peer;
    addrinfo* m_peerList;
};
