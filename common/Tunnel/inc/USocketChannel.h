// The bottom layer of every TCP channel stack.
//
// Connect mode asks the event handler for the addresses of the remote host one position
// at a time, connects with a time-out, and moves on to the next address when a connection
// fails. After a success the handler is told which address worked (the default handler
// then answers that address alone for the name); after an Open in which no address
// connected, the handler is told to forget the preferred address, so that the next Open
// walks every address of the name again. With a proxy configured the channel connects to
// the proxy instead. Listening mode accepts exactly one incoming connection.
//
// The socket object is not owned: the chain that created the stack owns it. Reads, writes
// and waits go straight to the socket.
//
// Not synchronised, except that Close may be called from another thread to stop an Open:
// it cancels a connect in progress and ends a listening wait (Open then answers -1); and
// CHANNEL_IOCTL_STOP may come from another thread at any time: it cancels a connect in
// progress at once (the descriptor is left to the connect), and shuts the connected socket
// down both ways, so that a layer above blocked on it (a TLS handshake, a read) returns at
// once. m_stopLock covers the socket whose connect a stop cancels and the descriptor a stop
// may shut down: the channel withdraws the descriptor under the lock before the socket is
// closed, so a stop never touches a number that has been closed and perhaps reused.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "String.h"
#include "USocket.h"
#include "interfaces.h"

class USocketChannel : public IUChannelImpl
{
public:
    // Error codes the channel sets itself (others are the system's errno values).
    static constexpr int kErrorNoSuchHost = 1;       // "No such host is known."
    static constexpr int kErrorUnreachable = 101;    // "The network location cannot be reached."
    // Connect time-out of every attempt, in seconds.
    static constexpr int kDefaultConnectTimeoutSeconds = 30;
    // A listening wait looks at the opened flag at least this often (Close also wakes it).
    static constexpr int kListenWaitSliceMs = 3000;
    // What Open does (m_nMode).
    enum Mode : int
    {
        kConnectMode = 0,  // connect to the remote host (setSocket, the default)
        kListenMode = 1,   // accept one connection (setListenAddress)
    };

    // `socket` is the socket to use (not owned); may be null until setSocket. It must
    // outlive the channel: the destructor closes it.
    explicit USocketChannel(USocketBlocking* socket = nullptr);
    // Closes the channel (and so the socket); the socket object given to it stays alive.
    ~USocketChannel() override;

    // -1 while open; else the socket to use from now on (null allowed), connect mode, 0.
    int setSocket(USocketBlocking* socket);
    // Switches to listening mode: the next Open accepts one connection on localHost:localPort.
    // -1 while open, else 0.
    int setListenAddress(const char* localHost, unsigned short localPort);
    // Seconds each connect attempt may take (default 30; at most 3600).
    void setConnectTimeout(int seconds) { m_nConnectTimeoutSeconds = seconds; }

    int getType() override;
    // 0 when connected (also when already open). -1 on failure with the last error: 1 when
    // the name gave no address, else the last connect's error (111 refused, 110 timed out,
    // 125 cancelled by Close or CHANNEL_IOCTL_STOP), or 101 when the socket recorded none.
    int Open() override;
    int Close() override;
    // False when closed or when the socket reports an error (the channel is then closed).
    // A peer's orderly close is not detected here; Read answers -2 for it.
    bool isOpened() override;
    // Socket's receive: bytes read, CHANNEL_NOTHING_YET, CHANNEL_PEER_CLOSED, or CHANNEL_FAILED
    // (error or no socket). With reads without waiting on (CHANNEL_IOCTL_READS_WITHOUT_WAITING)
    // it takes only what the socket holds now: CHANNEL_NOTHING_YET when nothing is there.
    int Read(char* buffer, int size) override;
    // Socket's send of all `length` bytes: length, or CHANNEL_FAILED; with partial writes on
    // (CHANNEL_IOCTL_PARTIAL_WRITES), of what the socket takes now: the bytes taken, 0 for
    // none. The opened flag is not touched.
    int Write(const char* buffer, int offset, int length) override;
    int shutdown(int how) override;
    // CHANNEL_IOCTL_STOP (from any thread): no further connect attempt, a connect in
    // progress fails at once (125), a listening wait ends as Close would end it, and a
    // connected socket is shut down both ways but left open for Close (0).
    // CHANNEL_IOCTL_PARTIAL_WRITES and CHANNEL_IOCTL_READS_WITHOUT_WAITING (the driving
    // thread): set or clear partial writes, reads without waiting (0).
    // Other codes: 3.
    int IOControl(int code, intptr_t arg1, intptr_t arg2) override;
    int isAvailable(int timeoutMs) override;
    int isWritable() override;
    int getLastErrorCode() override;
    CString getLastErrorText() override;
    // Reads "ProxyHost"/"ProxyPort", falling back to "TunnelHost"/"TunnelPort" when either
    // is empty or 0 (usesProxy). Does not pass the list on.
    int setProperties(UPropertyList& properties) override;
    // Whether `properties` make the channel connect to a proxy: a "ProxyHost" and a
    // "ProxyPort" other than 0. Its TCP peer is then the proxy, not the remote host.
    static bool usesProxy(const UPropertyList& properties);
    // Writes "TunnelHost", "TunnelPort" and "TunnelTransportProto" ("TCP").
    int getProperties(UPropertyList& properties) override;
    int setProperties(UPropertyList& properties, bool full) override;
    int64_t getBufferedBytes() override;
    int getReadHandle() override;
    int getWriteHandle() override;
    // Always throws UException: a bottom channel has no transport.
    void setTransport(IUChannel* transport) override;

    virtual int socketReserved();
    // The socket's descriptor, 0 without a socket.
    virtual int getSocketHandle();

private:
    // One connect-mode attempt at the address at `position`; throws UException on failure.
    int connectAttempt(int position, bool& resolved, bool& connectFailed, CString& address);
    int listenAttempt();
    int acceptOne(int listenFd);
    void closeSocket();
    void wakeListener();
    // Makes the socket's connect the one a stop cancels: false when a stop came during this
    // Open already. endConnect withdraws it again.
    bool beginConnect();
    void endConnect();
    // Makes the connected descriptor the one a stop shuts down; shuts it down at once when a
    // stop came during this Open.
    void publishConnected();

    USocketBlocking* m_pSocket;
    CString m_strRemoteHost;
    int m_nMode;
    USocketEx m_ownSocket;
    CString m_strLocalHost;
    unsigned short m_nLocalPort;
    int m_nConnectTimeoutSeconds;
    // Woken by Close while a listening Open waits; created by the first listening Open,
    // closed by the destructor.
    std::atomic<int> m_listenWakeFd;
    // Set by Close and CHANNEL_IOCTL_STOP: no further connect attempt, and a listening wait ends.
    std::atomic<bool> m_bStopRequested{false};
    std::mutex m_stopLock;
    USocketBlocking* m_pConnecting = nullptr;  // under m_stopLock; null when no connect runs
    int m_stoppableFd = -1;  // under m_stopLock; -1 when no connected descriptor
    // Write takes what the socket takes now (CHANNEL_IOCTL_PARTIAL_WRITES).
    bool m_bPartialWrites = false;
    // Read takes what the socket holds now (CHANNEL_IOCTL_READS_WITHOUT_WAITING).
    bool m_bReadsWithoutWaiting = false;
};
