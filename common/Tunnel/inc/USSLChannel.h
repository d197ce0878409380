// The TLS client layer of a channel stack (type 2), over the channel below.
//
// OpenSSL never touches the socket for reading or writing: the session's BIO calls
// transportRead / transportWrite, which call Read / Write of the transport. The handshake
// runs inside the first Write (or Read) after Open.
//
// Server certificates: the context trusts the system store ("/etc/ssl/certs", or the
// directory in SSL_CERT_DIR; a file named by SSL_CERT_FILE is added), requires TLS 1.2 or
// later and checks the server name (or IP literal) against the certificate. Every channel of
// the process holds a reference to one shared context per trust setting (USSLClientContext.h). A certificate
// that fails verification is accepted only when its leaf matches the pinned fingerprint
// (property "ServerCertSHA256") or when the process-wide event handler explicitly accepts
// it (EVENT_TYPE_VERIFY_SSL_CERT answered 0 with UCertContext::answer 1). Every other
// outcome refuses it: the handshake fails, the reason is logged and the channel's last
// error is kErrorCertificateRefused with the reason as text.
//
// Session resumption: the last session the process made with a server (same name, address
// and pin) is offered on the next connection to it (USSLSessionCache.h). A resumed session
// skips the certificate checks its first handshake passed; a session whose certificate only
// the host's answer accepted is not kept, so that question is asked again.
//
// Not synchronised: one thread drives a channel (IUChannel). g_SSLChannelList has its own
// lock, see below.
#pragma once

#include <openssl/ssl.h>

#include <string>

#include "String.h"
#include "TLSRecordClock.h"
#include "UList.h"
#include "interfaces.h"

// Every USSLChannel that exists, owned by none of the entries. The constructor appends
// under the list's entry lock; the destructor and ConnectCallback hold the list lock (the
// list is a recursive UCriticalSection) for their whole search.
extern UList g_SSLChannelList;

class USSLChannel : public IUChannelImpl
{
public:
    // Last error code when a server certificate is refused (verification or host answer).
    static constexpr int kErrorCertificateRefused = 39;
    // Last error code of a failed Init.
    static constexpr int kErrorInit = 34;
    // Receive time-out put on the socket at Open, seconds.
    static constexpr int kReceiveTimeoutSeconds = 30;
    // Verification depth of the server's chain.
    static constexpr int kVerifyDepth = 10;
    // How long the connect callback waits for the server's first answer to the client hello.
    static constexpr int kHelloAnswerWaitMs = 25000;

    // `transport` is the layer below (not owned). Handler: g_pEventHandler.
    explicit USSLChannel(IUChannel* transport = nullptr);
    // Sends the close notification when open, frees session, context and BIO method. The
    // transport is neither closed nor deleted.
    ~USSLChannel() override;

    int getType() override;
    // Opens the transport when needed, makes a fresh session (the context is kept) with the
    // current server name, attaches a BIO over the transport and sets client state. 0 or -1.
    int Open() override;
    // Clears the opened flag and closes the transport (its result). No close notification.
    int Close() override;
    // Plaintext bytes, CHANNEL_NOTHING_YET when nothing is available yet, CHANNEL_PEER_CLOSED
    // only when the server ended the stream with its close notification (last error
    // ESHUTDOWN), and CHANNEL_FAILED for every other end: a reset, the connection closed
    // without the notification, a record that failed its check or was cut, a record that
    // stayed incomplete for the stall limit from its first byte (tunnelStallLimitMs,
    // ETIMEDOUT), a failed handshake (the last
    // error keeps the cause: the transport's own, or the library's).
    // Once the handshake is done and no deadline is set, Read never waits for the transport:
    // the rest of a record that has only begun to arrive is "nothing yet", and isAvailable
    // waits for it.
    int Read(char* buffer, int size) override;
    // Writes all `length` bytes (running the handshake first when needed): length, or
    // CHANNEL_FAILED. While writes are held, a small write is kept for the next send instead
    // (and answers length). A handshake the server asked for in the middle of the stream (a
    // TLS 1.2 renegotiation) is first driven to its end by reads, within the socket's send
    // time-out; the data the server sends meanwhile is kept for Read.
    int Write(const char* buffer, int offset, int length) override;
    // CHANNEL_IOCTL_SET_DEADLINE is kept (bounds the waits of the handshake and of record
    // reads) and passed on; CHANNEL_IOCTL_HOLD_WRITES is taken here; so is
    // CHANNEL_IOCTL_TAKE_DROPPED_WRITES, which is also passed on; other codes are forwarded.
    int IOControl(int code, intptr_t arg1, intptr_t arg2) override;
    // Close notification for how 1 and 2, then the transport's shutdown. -1 when not open. A
    // handshake the server asked for (a TLS 1.2 renegotiation) is first driven to its end as
    // Write drives it, within the socket's send time-out, keeping the data that comes meanwhile
    // for Read: the notification cannot go in the middle of it. A server that does not finish
    // it by then gets our end without the notification (the transport's FIN alone), and the
    // last error says why.
    int shutdown(int how) override;
    // -1 when not open; 1 when a Read has something to give without waiting: decrypted bytes
    // (kept ones too), records the session has not looked at yet, or the transport reporting
    // anything but 0 within `timeoutMs`; also 1 once a record has stayed incomplete for the
    // stall limit from its first byte, so that the Read reports it. Else 0: the start of a
    // record alone is not data.
    int isAvailable(int timeoutMs) override;
    // The transport's answer, shortened while a record has begun and not ended to the
    // microseconds until the stall limit from its first byte runs out (at least 1): a pump
    // that waits is woken when the Read has its end to report.
    int OnPushEvent() override;
    // Reads "ServerName" (else "TunnelHost") and "ServerCertSHA256", then passes the list on.
    int setProperties(UPropertyList& properties) override;
    using IUChannelImpl::setProperties;
    // The transport's values, then the protocol and cipher of a completed handshake.
    int getProperties(UPropertyList& properties) override;

    // Takes a reference to the process's shared client context (once) and makes a new
    // session. 0, or 34 with the last error set.
    int Init();
    // Explicit handshake with the information callback installed. 0 or -1.
    int Connect();
    // Sends the close notification (how 0 or 1: once; 2: always). SSL_shutdown's result or -1.
    // Never waits for the peer's own notification: what is not there already is not awaited.
    int DisconnectFromServer(int how);

    const CString& getServerName() const { return m_strServerName; }

    // OpenSSL callbacks (public so that the library and tests can reach them).
    static int verify_server_cert_cb(int preverifyOk, X509_STORE_CTX* storeContext);
    static int get_client_cert_cb(SSL* session, X509** certificate, EVP_PKEY** key);
    static int pem_passwd_cb(char* buffer, int size, int rwflag, void* userData);
    static void ConnectCallback(const SSL* session, int where, int ret);
    static int transportRead(BIO* bio, char* buffer, int size);
    static int transportWrite(BIO* bio, const char* buffer, int size);
    // The library's new-session callback: keeps the session for the next connection.
    static int keepNewSession(SSL* session, SSL_SESSION* made);

    SSL* session() const { return m_pSSL; }
    // Bytes held for Read from renegotiations, the part already given included.
    size_t keptReadBytes() const { return m_keptReads.size(); }

private:
    // Maps a failed SSL_read/SSL_write/SSL_connect to the SSL_get_error code, logging it
    // and keeping the real cause (a refused certificate, the transport's own error, or the
    // library's reason) as the last error.
    int recordFailure(const char* operation, int result);
    // Everything of the shared client context but its trust store.
    static void configureContext(SSL_CTX* context);
    // Keeps the transport's own error after a failed transport read or write.
    void keepTransportFailure();
    bool prepareSession();
    // What a kept session was accepted for: server name, address and pin.
    std::string sessionKey() const;
    // Offers the session kept for this server, when there is one.
    void offerKeptSession();
    // SSL_write of all `length` bytes: length, or CHANNEL_FAILED with the last error set.
    int writeNow(const char* bytes, int length);
    // The server asked for a new handshake (its request read), which has not finished: the
    // library starts it in the next read or write.
    bool renegotiating() const;
    // Drives such a handshake by reads until it has finished, keeping the application data
    // that comes meanwhile (m_keptReads): the library fails the connection when that data
    // meets a handshake that a write drives, and a close notification cannot go before its
    // end. Bounded from its start by the socket's send time-out, since a write waits on it.
    // CHANNEL_OK (at once when there is none), or CHANNEL_FAILED with the last error.
    int finishRenegotiation();
    // Milliseconds a write into the socket may wait: its SO_SNDTIMEO, else the receive limit.
    int sendTimeoutMs() const;
    // Sends the held writes, if any: CHANNEL_OK or CHANNEL_FAILED.
    int sendHeldWrites();
    // The session holds the start of a record whose first byte came the stall limit ago
    // (tunnelStallLimitMs) or longer.
    bool recordStalled() const;

    SSL* m_pSSL;
    SSL_CTX* m_pCTX;
    int m_nSocket;
    BIO* m_pBIO;
    BIO_METHOD* m_pBIOMethod;
    CString m_strServerName;
    CString m_strPinnedSHA256;
    // "TunnelHost:TunnelPort" of the last properties set.
    CString m_strPeerAddress;
    unsigned long long m_deadlineMs;
    // ConnectCallback looked at the server's first answer of this session.
    bool m_bHelloAnswerChecked;
    // The transport's own failure seen by the BIO since the last OpenSSL call.
    int m_nTransportError;
    CString m_strTransportError;
    // The event handler, not the chain or the pin, accepted this session's certificate.
    bool m_bCertificateAcceptedByHost;
    // CHANNEL_IOCTL_HOLD_WRITES is on; the bytes held for the next send, and the writes
    // they came in.
    bool m_bHoldingWrites;
    std::string m_heldWrites;
    unsigned m_heldWriteCount;
    // Held writes that a failed send dropped, since CHANNEL_IOCTL_TAKE_DROPPED_WRITES last
    // asked.
    unsigned long long m_droppedWrites;
    // Inside a Read, or a shutdown, that must not wait for the transport (see Read).
    bool m_bReadWithoutWaiting;
    // The session's first handshake has finished: from then on no Read without a deadline
    // waits for the transport, through a renegotiation's handshake too.
    bool m_bHandshakeDone;
    // Application data read while a write or our end finished a renegotiation: Read gives it
    // first, from m_keptReadsGiven on; the part given already goes once it is more than half
    // the string.
    std::string m_keptReads;
    size_t m_keptReadsGiven;
    // The session's last look at the transport found nothing: what it holds, if anything,
    // is an incomplete record. Cleared by the next bytes from the transport.
    bool m_bRecordIncomplete;
    // The records from the transport, and when the one under way began.
    TLSRecordClock m_recordClock;
};

// Name of an SSL_get_error result ("SSL_ERROR_WANT_READ"), or "SSL_ERROR-<n>".
CString SGetSSLErrorName(int code);
