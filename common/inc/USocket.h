// Blocking TCP sockets of the common library.
//
// USocketBlocking: resolve a host name and port, connect over IPv4 or IPv6, send, receive,
// read text lines, count the bytes that pass. USocketEx adds a connect with a time-out that
// another thread can cancel, with close() or, leaving the descriptor alone, cancelConnect().
// USocketHelper resolves IPv4 names and accepts one incoming connection.
//
// Errors: a failing system call leaves errno in the UObject error code (m_iLastError) and
// SGetErrorText of it in the error text (m_strLastError).
//
// Waits use poll(), so descriptors of any number work. Time limits run on the monotonic clock.
//
// Not synchronised: one thread uses a socket object at a time. The exceptions are
// USocketEx::close() and cancelConnect(), which may be called from another thread while
// connect() runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "PacketBatch.h"
#include "String.h"
#include "UObject.h"

struct addrinfo;

// "0x<errno in hex>, <strerror text>", the form every socket and channel error text takes.
CString SGetErrorText(unsigned int error);

// One poll() of one descriptor for `events`, revents in *revents: the poll result, or -1 with
// errno EBADF for a negative or invalid descriptor.
int SPollOne(int fd, short events, int timeoutMs, short* revents);

// Every event SPollReady can report, for a wait that counts any of them as ready.
constexpr short POLL_ANY_EVENT = -1;

// One SPollOne as the sockets' readiness answer: 1 when the descriptor reports any of
// `ready` within waitMs (more than INT_MAX waits without limit), 0 when it does not, -1 when
// the poll fails (errno tells why).
int SPollReady(int fd, short events, unsigned int waitMs, short ready);

class USocketBlocking : public UObject {
public:
    // Positions in the array that getCounters() hands out.
    enum Counter {
        CounterBytesQueued = 0,    // bytes handed to send()
        CounterBytesSent = 1,      // bytes the system accepted for sending
        CounterBytesReceived = 2,  // bytes received
        CounterBytesRead = 3,      // bytes received (second counter, advanced together)
        CounterCount = 4
    };

    USocketBlocking();
    // Closes the descriptor unless attach() took it with the keep flag.
    virtual ~USocketBlocking();

    // System shutdown in direction how (0 receive, 1 send, 2 both) when a descriptor is held; else 0.
    virtual int shutdown(int how);
    // Waits up to ms milliseconds (taken as unsigned) for the socket to become readable:
    // 1 readable (data, end of stream or error pending), 0 time-out, -1 error (logged).
    virtual int isAvailable(int ms);
    // 1 when a send would not block now, else 0 (an error is logged and gives 0).
    virtual int isWriteable();
    virtual bool isValid();
    virtual int setPort(unsigned short port);
    virtual unsigned short getPort();
    // Host name or address text for the next connect(); copied. Returns 0.
    virtual int setHost(const char* host);
    virtual const char* getHost();
    // The connected IPv4 peer as a dotted text, 255.255.255.255 before a connection and after
    // an IPv6 one. The text lives in the C library's conversion buffer until the next conversion.
    virtual const char* getPeerAddress();
    // Takes over a connected descriptor: -1 when one is already held, else 0. With keep set,
    // only close(true) closes it.
    virtual int attach(int socket, bool keep);
    virtual int getSocket();
    // Connects to the host and port set before: 0 on success (also when a descriptor is held
    // already), -1 on failure with the error code set. Never throws. Seconds are ignored here.
    virtual int connect(int seconds);
    // A blocking connect cannot be cancelled: both do nothing here (see USocketEx).
    virtual void cancelConnect() {}
    virtual void allowConnect() {}
    // Sends all length bytes: length on success, 0 for length 0, -1 on failure or negative length.
    virtual int send(const char* data, int length);
    // Sends what the socket takes now, without waiting: the bytes taken (a packet socket takes
    // a packet whole or not at all), 0 when it takes none now or for length 0, -1 on failure
    // or negative length.
    virtual int sendNow(const char* data, int length);
    // One receive: bytes read, 0 when nothing could be read (also a packet without bytes from
    // a packet socket's peer), -2 when the peer closed the connection (error code 108), -1 on
    // failure.
    virtual int receive(char* buffer, unsigned int size);
    // receive without waiting: 0 also when nothing is there now (no error is recorded then).
    // On a packet socket one system call takes every packet there (PacketBatch), and the
    // reads that follow hand them out; isAvailable and receive count them as there.
    virtual int receiveNow(char* buffer, unsigned int size);
    // Closes the descriptor; force also closes one attached with the keep flag.
    virtual int close(bool force);
    // Reads one line up to and including "\n". ms < 0 waits without limit. On a time-out the
    // error code is 110 and the line holds only what was moved out of the line buffer before;
    // on a failed receive the result is empty.
    virtual CString readln(int ms);
    // send() of the text; result ignored; 0.
    virtual int write(const char* text);
    // send() of the text, then of "\n"; results ignored; 0.
    virtual int writeln(const char* text);
    // The four counters in the order of Counter; callers copy them.
    virtual const uint64_t* getCounters();
    // Bytes handed to send() that the system has not accepted yet.
    virtual uint64_t getPendingBytes();
    // Bytes that receiveNow took from the system and no read has handed out yet: with the
    // system's queue, what the peer sent that nobody has read. Any thread may ask.
    uint64_t getUnreadBytes() const { return m_batch.heldBytes(); }
    virtual int resetCounters();

protected:
    int _close(bool force);
    void setSocketOptions();
    // One recv with `flags`, answered as receive answers (with MSG_DONTWAIT, 0 for nothing
    // there and no error recorded).
    int receiveWith(char* buffer, unsigned int size, int flags);
    // The next packet of the batch, as receive answers it.
    int takeFromBatch(char* buffer, unsigned int size);
    // Records errno-style error code and its text in the UObject part.
    void setError(int error);
    void clearError();
    // Resolves m_host and m_port for TCP over any family; the caller frees the list with
    // freeaddrinfo. Throws "Unable to resolve" with the error set when the resolver fails.
    addrinfo* resolve(const char* function);
    // Throws "Failed to connect" with the host, the port and the error text.
    [[noreturn]] void throwConnectFailed(const char* function, int error);

    unsigned short m_port;
    CString m_host;
    int m_socket;
    int m_attachedSocket;
    uint32_t m_peerAddress;  // network byte order
    uint64_t m_counters[CounterCount];
    // What receiveNow took from a packet socket and has not handed out yet.
    PacketBatch m_batch;
};

class USocketEx : public USocketBlocking {
public:
    USocketEx();
    virtual ~USocketEx();

    // Connect with a time-out of up to 3600 seconds; 0 (or a negative count) connects without
    // a limit. More than 3600 throws UException to the caller. 0 on success, -1 on failure
    // with the error code: 125 cancelled, 110 timed out, else the system's error. Every failed
    // connect leaves the object without a descriptor.
    virtual int connect(int seconds) override;
    // Sets the cancel flag, then closes. Called from another thread during connect(), the
    // waiting connect gives up within one 500 ms slice and closes the descriptor itself.
    virtual int close(bool force) override;
    // From any thread, without closing anything: a connect that waits gives up at once, and
    // every connect with a time-out that starts later fails, with 125 (cancelled) and
    // without a descriptor, until allowConnect(). Unlike close()'s, this cancel cannot be lost
    // to a connect that starts just after it. A connect without a time limit blocks in the
    // system and is not cancelled.
    virtual void cancelConnect() override;
    // Lets connects run again after cancelConnect().
    virtual void allowConnect() override;

private:
    // Waits for the non-blocking connect of m_socket: 0 connected, else the error.
    int waitConnected(int seconds);
    bool cancelled() const { return m_cancel || m_connectCancelled; }

    std::atomic<bool> m_cancel;
    // Set by cancelConnect, cleared only by allowConnect.
    std::atomic<bool> m_connectCancelled{false};
    // Guards the hand-over of the descriptor between a waiting connect() and close().
    std::mutex m_waitLock;
    bool m_waiting;
};

class USocketHelper {
public:
    // IPv4 address of a dotted text or a host name, network byte order; 0 when it cannot be
    // resolved (logged as a warning).
    static uint32_t inet_addr(const char* name);
    // Listens on localAddress:port and blocks until one connection arrives; the caller owns the
    // returned descriptor. Throws UException on every failure.
    static int accept(const CString& localAddress, unsigned short port);
};

// The HTTP answer line reader: reads one byte at a time and appends every byte, CR and LF
// included, to line. Answers the line's length without the LF and a CR before it, or -1 when a
// receive gives nothing or the line grows beyond 1001 bytes. UHTTPRespond::readLine forwards here.
int SReadHTTPLine(USocketBlocking* socket, CString& line);
