#include "USSLChannel.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ChannelControl.h"
#include "IUErrorLog.h"
#include "UCertContext.h"
#include "TunnelStallLimit.h"
#include "USSLClientContext.h"
#include "USSLSessionCache.h"
#include "UFormatter.h"
#include "UHashTable.h"
#include "mac/m_sync.h"

UList g_SSLChannelList;

namespace {

// Bounds the wait for the freshly attached socket to become usable.
constexpr int kOpenReadyWaitMs = 30000;
constexpr int kErrTimedOut = ETIMEDOUT;
// Writes shorter than this are held while holding is on (a larger one fills a record well
// enough by itself); held writes go out once they would fill a record.
constexpr size_t kHeldWriteMax = 4096;
constexpr size_t kHeldWritesLimit = 16384;
static_assert(kHeldWritesLimit <= SSL3_RT_MAX_PLAIN_LENGTH, "held writes go out in one record");
// The most application data kept while a write finishes a renegotiation: about what a socket's
// receive buffer can hold, which a server has in flight when it reads our hello.
constexpr size_t kKeptReadsLimit = 8u << 20;
// The buffer of one read while a write finishes a renegotiation: a whole record.
constexpr int kRenegotiationReadSize = 16384;

bool isIPLiteral(const char* name)
{
    unsigned char address[16];
    return inet_pton(AF_INET, name, address) == 1 || inet_pton(AF_INET6, name, address) == 1;
}

int pollSocket(int fd, short events, int timeoutMs)
{
    pollfd entry{fd, events, 0};
    int rc;
    do {
        rc = ::poll(&entry, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// The entry of transportRead / transportWrite: a fresh retry state, and the channel whose
// transport the BIO stands for, or null when there is none to call.
USSLChannel* channelForTransfer(BIO* bio)
{
    BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    USSLChannel* channel = reinterpret_cast<USSLChannel*>(BIO_get_callback_arg(bio));
    if (channel == nullptr)
        ULOG_ERROR("", "Invalid argument: b->cb_arg is NULL");
    return channel;
}

int clampSize(size_t size)
{
    return size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

// The size-and-count form the library calls (read_ex / write_ex) over transportRead /
// transportWrite: 1 with the count set, else the count 0 and their result.
template <class Buffer, int (*Transfer)(BIO*, Buffer, int)>
int bioTransferEx(BIO* bio, Buffer buffer, size_t size, size_t* count)
{
    if (count == nullptr)
        return -1;
    const int n = Transfer(bio, buffer, clampSize(size));
    if (n > 0) {
        *count = static_cast<size_t>(n);
        return 1;
    }
    *count = 0;
    return n;
}

// A BIO read or write that failed, as the library takes it (0 is "nothing", see below).
constexpr int kBioFailed = -1;

// One direction of the BIO over the transport: how its answers without bytes are told to the
// library and logged.
struct TransferDirection
{
    int retryFlag;           // BIO_FLAGS_READ or BIO_FLAGS_WRITE
    const char* nothingYet;  // the transport answered CHANNEL_NOTHING_YET
    const char* oneWay;      // CHANNEL_FAILED: closed in one direction
    int oneWayResult;        // what the library is told then
    const char* broken;      // CHANNEL_PEER_CLOSED
    const char* unknown;     // any other answer
};

// A read answered CHANNEL_FAILED counts as the stream closed one way: the library sees its
// end (0).
constexpr TransferDirection kReading{BIO_FLAGS_READ,
                                     "transportRead return is 0",
                                     "transportRead closed in one direction",
                                     0,
                                     "transportRead failed / broken connection",
                                     "transportRead unknown failure (ret)"};
constexpr TransferDirection kWriting{BIO_FLAGS_WRITE,
                                     "transportWrite return is 0",
                                     "transportWrite closed in one direction",
                                     kBioFailed,
                                     "transportWrite failed/clsoed in both directions",
                                     "transportWrite unknown failure (ret)"};

// The BIO's result for a transport answer n <= 0 (the caller has kept a failure): "nothing
// yet" asks the library to retry.
int transferWithoutBytes(BIO* bio, int n, const TransferDirection& direction)
{
    if (n == CHANNEL_NOTHING_YET) {
        ULOG_DETAIL("", direction.nothingYet);
        BIO_set_flags(bio, direction.retryFlag | BIO_FLAGS_SHOULD_RETRY);
        return 0;
    }
    if (n == CHANNEL_FAILED) {
        ULOG_DETAIL("", direction.oneWay);
        return direction.oneWayResult;
    }
    if (n == CHANNEL_PEER_CLOSED)
        ULOG_DETAIL("", direction.broken);
    else
        ULOG_ERROR("", formatMessage("%1, %2", direction.unknown, n));
    return kBioFailed;
}

// The library's reason for the oldest error in the thread's queue, or empty.
CString takeLibraryReason()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return CString();
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return CString(text);
}

// The library's one-time set-up, done by the first channel of the process; the generator's
// state it reports does not change afterwards.
int initialiseLibraryOnce()
{
    static const int randomStatus = [] {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        return RAND_status();
    }();
    return randomStatus;
}

}  // namespace

// The SSL_get_error codes that have a name in our log lines, written once; the codes are
// OpenSSL's own. Later codes (SSL_ERROR_WANT_ASYNC and up) print as "SSL_ERROR-<n>".
#define TRELK_SSL_ERROR_LIST(X) \
    X(SSL_ERROR_NONE)           \
    X(SSL_ERROR_SSL)            \
    X(SSL_ERROR_WANT_READ)      \
    X(SSL_ERROR_WANT_WRITE)     \
    X(SSL_ERROR_WANT_X509_LOOKUP) \
    X(SSL_ERROR_SYSCALL)        \
    X(SSL_ERROR_ZERO_RETURN)    \
    X(SSL_ERROR_WANT_CONNECT)   \
    X(SSL_ERROR_WANT_ACCEPT)

CString SGetSSLErrorName(int code)
{
    struct Name
    {
        int code;
        const char* name;
    };
#define TRELK_SSL_ERROR_NAME(code) {code, #code},
    static constexpr Name kNames[] = {TRELK_SSL_ERROR_LIST(TRELK_SSL_ERROR_NAME)};
#undef TRELK_SSL_ERROR_NAME
    for (const Name& entry : kNames)
        if (entry.code == code)
            return CString(entry.name);
    return CString(formatMessage("SSL_ERROR-%1", code).str());
}

USSLChannel::USSLChannel(IUChannel* transport)
    : IUChannelImpl(transport),
      m_pSSL(nullptr),
      m_pCTX(nullptr),
      m_nSocket(-1),
      m_pBIO(nullptr),
      m_pBIOMethod(nullptr),
      m_deadlineMs(0),
      m_bHelloAnswerChecked(false),
      m_nTransportError(0),
      m_bCertificateAcceptedByHost(false),
      m_bHoldingWrites(false),
      m_heldWriteCount(0),
      m_droppedWrites(0),
      m_bReadWithoutWaiting(false),
      m_bHandshakeDone(false),
      m_keptReadsGiven(0),
      m_bRecordIncomplete(false),
      m_recordClock()
{
    ERRORLOGLEVEL48("USSLChannel::USSLChannel:RAND_status(%d)\n", initialiseLibraryOnce());
    g_SSLChannelList.addObject(this);
}

USSLChannel::~USSLChannel()
{
    {
        UAutoLock hold(g_SSLChannelList);
        for (int i = 0; i < g_SSLChannelList.getCount(); ++i) {
            if (g_SSLChannelList.getObject(i) == this) {
                g_SSLChannelList.removeAt(i);
                break;
            }
        }
    }
    if (isOpened()) {
        DisconnectFromServer(2);
        if (m_iTransport != nullptr)
            m_iTransport->shutdown(2);
    }
    if (m_pSSL != nullptr)
        SSL_free(m_pSSL);
    if (m_pCTX != nullptr)
        SSL_CTX_free(m_pCTX);
    if (m_pBIOMethod != nullptr)
        BIO_meth_free(m_pBIOMethod);
    m_pSSL = nullptr;
    m_pCTX = nullptr;
    m_pBIOMethod = nullptr;
}

int USSLChannel::getType()
{
    return CHANNEL_TYPE_SSL;
}

void USSLChannel::configureContext(SSL_CTX* context)
{
    SSL_CTX_set_client_cert_cb(context, &USSLChannel::get_client_cert_cb);
    SSL_CTX_set_default_passwd_cb(context, &USSLChannel::pem_passwd_cb);
    SSL_CTX_set_verify_depth(context, kVerifyDepth);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &USSLChannel::verify_server_cert_cb);
    SSL_CTX_set_options(context, SSL_OP_ALL | SSL_OP_NO_SSLv3);
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // Whole records per transport read: one receive per record instead of two.
    SSL_CTX_set_read_ahead(context, 1);
    // Sessions are kept by USSLSessionCache under a key the library does not know.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, &USSLChannel::keepNewSession);
}

std::string USSLChannel::sessionKey() const
{
    std::string key(static_cast<const char*>(m_strServerName));
    key += '\n';
    key += static_cast<const char*>(m_strPeerAddress);
    key += '\n';
    key += static_cast<const char*>(m_strPinnedSHA256);
    return key;
}

int USSLChannel::keepNewSession(SSL* session, SSL_SESSION* made)
{
    const auto* channel = static_cast<const USSLChannel*>(SSL_get_ex_data(session, 0));
    // A certificate the host accepted when asked is asked about again on the next connection.
    if (channel != nullptr && !channel->m_bCertificateAcceptedByHost)
        SKeepSSLSession(channel->sessionKey(), SSL_get_SSL_CTX(session), made);
    return 0;  // the cache took its own reference
}

bool USSLChannel::prepareSession()
{
    SSL_set_ex_data(m_pSSL, 0, this);
    const char* name = m_strServerName;
    if (m_strServerName.IsEmpty()) {
        ULOG_WARNING("USSLChannel::Init()", "no server name: the certificate's host is not checked");
        return true;
    }
    if (isIPLiteral(name)) {
        // RFC 6066: no server name indication for an address.
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_pSSL), name) == 1;
    }
    return SSL_set_tlsext_host_name(m_pSSL, name) == 1 && SSL_set1_host(m_pSSL, name) == 1;
}

void USSLChannel::offerKeptSession()
{
    SSL_SESSION* kept = STakeSSLSession(sessionKey(), m_pCTX);
    if (kept == nullptr)
        return;
    SSL_set_session(m_pSSL, kept);
    SSL_SESSION_free(kept);
}

int USSLChannel::Init()
{
    const char* failure = nullptr;
    if (m_pCTX == nullptr) {
        m_pCTX = SAcquireSSLClientContext(&USSLChannel::configureContext);
        if (m_pCTX == nullptr)
            failure = "USSLChannel::Init() - SSL_CTX_new() error\n";
    }
    if (failure == nullptr) {
        // A reopened channel starts a clean connection: a new session from the kept context.
        m_bHelloAnswerChecked = false;
        m_bCertificateAcceptedByHost = false;
        m_bHandshakeDone = false;
        if (m_pSSL != nullptr) {
            SSL_free(m_pSSL);
            m_pSSL = nullptr;
        }
        m_pSSL = SSL_new(m_pCTX);
        if (m_pSSL == nullptr) {
            failure = "USSLChannel::Init() - SSL_new() error\n";
        } else {
            // A record without application data (a TLS 1.3 session ticket) must end Read with
            // "nothing yet": retrying inside SSL_read would block a pump that saw the socket
            // readable once until the socket's receive time-out.
            SSL_clear_mode(m_pSSL, SSL_MODE_AUTO_RETRY);
            if (!prepareSession())
                failure = "USSLChannel::Init() - server name not accepted\n";
            else
                offerKeptSession();
        }
    }
    if (failure == nullptr)
        return 0;
    setLastError(kErrorInit, failure);
    ERRORLOGLEVEL1("error_id=%d (%s)\n", kErrorInit, failure);
    if (m_pSSL != nullptr)
        SSL_free(m_pSSL);
    if (m_pCTX != nullptr)
        SSL_CTX_free(m_pCTX);
    m_pSSL = nullptr;
    m_pCTX = nullptr;
    return kErrorInit;
}

int USSLChannel::Open()
{
    clearLastError();
    // Bytes held or kept for an earlier connection are not this one's.
    m_heldWrites.clear();
    m_heldWriteCount = 0;
    m_keptReads.clear();
    m_keptReadsGiven = 0;
    m_nTransportError = 0;
    m_strTransportError.Empty();
    m_bRecordIncomplete = false;
    m_recordClock.reset();
    if (m_iTransport == nullptr) {
        m_bOpened = false;
        return CHANNEL_FAILED;
    }
    if (!m_iTransport->isOpened() && m_iTransport->Open() != 0) {
        m_bOpened = false;
        return CHANNEL_FAILED;
    }
    m_nSocket = m_iTransport->getReadHandle();
    if (m_nSocket == -1) {
        m_bOpened = false;
        return CHANNEL_FAILED;
    }
    if (Init() != 0) {
        m_bOpened = false;
        return CHANNEL_FAILED;
    }
    if (m_pBIOMethod == nullptr) {
        m_pBIOMethod = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOCKET, "USSLChannel");
        if (m_pBIOMethod == nullptr) {
            ULOG_ERROR("virtual int USSLChannel::Open()", "Unable to create BIO Method.");
            return CHANNEL_FAILED;
        }
        const BIO_METHOD* socketMethod = BIO_s_socket();
        BIO_meth_set_write_ex(m_pBIOMethod, bioTransferEx<const char*, &USSLChannel::transportWrite>);
        BIO_meth_set_read_ex(m_pBIOMethod, bioTransferEx<char*, &USSLChannel::transportRead>);
        BIO_meth_set_puts(m_pBIOMethod, BIO_meth_get_puts(socketMethod));
        BIO_meth_set_ctrl(m_pBIOMethod, BIO_meth_get_ctrl(socketMethod));
        BIO_meth_set_create(m_pBIOMethod, BIO_meth_get_create(socketMethod));
        BIO_meth_set_destroy(m_pBIOMethod, BIO_meth_get_destroy(socketMethod));
    }
    m_pBIO = BIO_new(m_pBIOMethod);
    if (m_pBIO == nullptr) {
        ULOG_ERROR("virtual int USSLChannel::Open()", "Unable to create BIO structure.");
        return CHANNEL_FAILED;
    }
    BIO_set_fd(m_pBIO, m_nSocket, BIO_NOCLOSE);
    BIO_set_callback_arg(m_pBIO, reinterpret_cast<char*>(this));
    SSL_set_bio(m_pSSL, m_pBIO, m_pBIO);

    timeval timeout{kReceiveTimeoutSeconds, 0};
    if (::setsockopt(m_nSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
        ULOG_WARNING("virtual int USSLChannel::Open()",
                     formatMessage("%1, %2", "failed to set socket read timeout (error)", errno));
    else
        ULOG_DETAIL("virtual int USSLChannel::Open()",
                    formatMessage("%1, %2", "socket receive timeout set (seconds)", kReceiveTimeoutSeconds));

    SSL_set_connect_state(m_pSSL);
    const int ready = pollSocket(m_nSocket, POLLIN | POLLOUT, kOpenReadyWaitMs);
    ERRORLOGLEVEL48("USSLChannel::Open() - select return %d\n", ready);
    m_bOpened = true;
    return 0;
}

int USSLChannel::Close()
{
    m_bOpened = false;
    return m_iTransport != nullptr ? m_iTransport->Close() : -1;
}

int USSLChannel::recordFailure(const char* operation, int result)
{
    const int saved = errno;
    const int error = SSL_get_error(m_pSSL, result);
    const CString reason = takeLibraryReason();
    ULOG_WARNING(operation, formatMessage("%1 failed (result: %2, error: %3)", operation, result,
                                          SGetSSLErrorName(error)));
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_NONE)
        return error;
    if (m_iLastError == kErrorCertificateRefused)
        return error;  // the verification callback recorded the reason
    if (m_nTransportError != 0) {
        setLastError(m_nTransportError, m_strTransportError);
    } else if (error == SSL_ERROR_ZERO_RETURN) {
        // The code of the socket's own orderly end: a reset keeps ECONNRESET for itself.
        setLastError(ESHUTDOWN, "the server closed the TLS connection");
    } else if (!reason.IsEmpty()) {
        setLastError(error, reason);
    } else if (error == SSL_ERROR_SYSCALL && saved != 0) {
        setLastError(saved, std::strerror(saved));
    } else {
        setLastError(error, SGetSSLErrorName(error));
    }
    return error;
}

int USSLChannel::Read(char* buffer, int size)
{
    if (size == 0)
        return CHANNEL_NOTHING_YET;
    if (m_pSSL == nullptr || size < 0)
        return CHANNEL_FAILED;
    if (!m_keptReads.empty()) {
        // Given from an offset: erasing each read's part from the front would move what is
        // kept (up to kKeptReadsLimit) once per read. The given part goes once it is more than
        // half the string: each byte is moved at most once on average, and a reader that lags
        // behind a server that renegotiates again never leaves more given bytes behind than it
        // has still to take.
        const size_t n = std::min(m_keptReads.size() - m_keptReadsGiven, static_cast<size_t>(size));
        m_keptReads.copy(buffer, n, m_keptReadsGiven);
        m_keptReadsGiven += n;
        if (m_keptReadsGiven > m_keptReads.size() / 2) {
            m_keptReads.erase(0, m_keptReadsGiven);
            m_keptReadsGiven = 0;
        }
        m_nBytesReceived += static_cast<int64_t>(n);
        return static_cast<int>(n);
    }
    // An answer is awaited only after the request has gone out.
    if (sendHeldWrites() != CHANNEL_OK)
        return CHANNEL_FAILED;
    if (recordStalled() && (m_iTransport == nullptr || m_iTransport->isAvailable(0) == 0)) {
        // Anyone on the path can cut a record and then hold the connection open: the stream
        // cannot go on, as with a reset.
        setLastError(kErrTimedOut, "a TLS record stayed incomplete past the receive limit");
        ULOG_WARNING("USSLChannel::Read", formatMessage("%1, %2", "a TLS record stayed incomplete (ms)",
                                                        tunnelStallLimitMs()));
        return CHANNEL_FAILED;
    }
    ERR_clear_error();
    m_nTransportError = 0;
    // A caller that waits with isAvailable (the tunnel's pump) must not sit in the transport
    // for the rest of a record that stopped coming, nor for the rest of a handshake the server
    // asked for (a renegotiation): with its local side quiet, the pump would sit there until
    // the server sent data or the socket's receive time-out ran out. The handshake goes on
    // as its bytes come. The first handshake and a request with a deadline wait there.
    m_bHandshakeDone = m_bHandshakeDone || SSL_is_init_finished(m_pSSL);
    m_bReadWithoutWaiting = m_deadlineMs == 0 && m_bHandshakeDone;
    const int n = SSL_read(m_pSSL, buffer, size);
    m_bReadWithoutWaiting = false;
    if (n > 0) {
        m_nBytesReceived += n;
        return n;
    }
    const int error = recordFailure("USSLChannel::Read", n);
    if (error == SSL_ERROR_NONE || error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return CHANNEL_NOTHING_YET;
    if (error == SSL_ERROR_ZERO_RETURN) {
        ULOG_ERROR("USSLChannel::Read", "Transport connectection closed");
        return CHANNEL_PEER_CLOSED;
    }
    // A reset, an end of the connection without the close notification, a record that failed
    // its check or was cut short: anyone on the path can cause these, so the stream is not
    // known to be complete, and a reader must not take it for the server's own end.
    return CHANNEL_FAILED;
}

int USSLChannel::Write(const char* buffer, int offset, int length)
{
    if (length == 0)
        return CHANNEL_OK;
    if (m_pSSL == nullptr || buffer == nullptr || offset < 0 || length < 0)
        return CHANNEL_FAILED;
    if (m_bHoldingWrites && static_cast<size_t>(length) < kHeldWriteMax) {
        if (m_heldWrites.size() + static_cast<size_t>(length) > kHeldWritesLimit && sendHeldWrites() != CHANNEL_OK)
            return CHANNEL_FAILED;
        m_heldWrites.append(buffer + offset, static_cast<size_t>(length));
        ++m_heldWriteCount;
        return length;
    }
    if (sendHeldWrites() != CHANNEL_OK)
        return CHANNEL_FAILED;
    return writeNow(buffer + offset, length);
}

int USSLChannel::writeNow(const char* bytes, int length)
{
    if (finishRenegotiation() != CHANNEL_OK)
        return CHANNEL_FAILED;
    ERR_clear_error();
    m_nTransportError = 0;
    const int n = SSL_write(m_pSSL, bytes, length);
    if (n > 0) {
        m_nBytesSent += n;
        return n;
    }
    const int error = recordFailure("USSLChannel::Write", n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        setLastError(kErrTimedOut, "the TLS peer did not answer in time");
    return CHANNEL_FAILED;
}

bool USSLChannel::renegotiating() const
{
    return SSL_renegotiate_pending(m_pSSL) != 0;
}

int USSLChannel::finishRenegotiation()
{
    // The usual case, on every write: nothing to finish, and no clock or socket option to read.
    if (!renegotiating())
        return CHANNEL_OK;
    const unsigned long long deadline = SMonotonicMs() + static_cast<unsigned long long>(sendTimeoutMs());
    char buffer[kRenegotiationReadSize];
    while (renegotiating()) {
        if (m_keptReads.size() - m_keptReadsGiven > kKeptReadsLimit) {
            setLastError(ENOBUFS, "the TLS peer sent too much data during the handshake it asked for");
            return CHANNEL_FAILED;
        }
        ERR_clear_error();
        m_nTransportError = 0;
        m_bReadWithoutWaiting = true;
        const int n = SSL_read(m_pSSL, buffer, sizeof buffer);
        m_bReadWithoutWaiting = false;
        if (n > 0) {
            m_keptReads.append(buffer, static_cast<size_t>(n));
            continue;
        }
        const int error = recordFailure("USSLChannel::finishRenegotiation", n);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_NONE)
            return CHANNEL_FAILED;
        // Whole records the session holds go first; else the transport is awaited.
        if (!renegotiating() || (SSL_has_pending(m_pSSL) && !m_bRecordIncomplete))
            continue;
        const unsigned long long now = SMonotonicMs();
        const int left = static_cast<int>(std::min<unsigned long long>(deadline > now ? deadline - now : 0, INT_MAX));
        if (left == 0 || pollSocket(m_nSocket, error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, left) <= 0) {
            setLastError(kErrTimedOut, "the TLS peer did not finish the handshake it asked for in time");
            return CHANNEL_FAILED;
        }
    }
    return CHANNEL_OK;
}

int USSLChannel::sendTimeoutMs() const
{
    timeval timeout{};
    socklen_t length = sizeof timeout;
    if (::getsockopt(m_nSocket, SOL_SOCKET, SO_SNDTIMEO, &timeout, &length) != 0 ||
        (timeout.tv_sec == 0 && timeout.tv_usec == 0))
        return kReceiveTimeoutSeconds * 1000;
    return static_cast<int>(timeout.tv_sec * 1000 + timeout.tv_usec / 1000);
}

int USSLChannel::sendHeldWrites()
{
    if (m_heldWrites.empty())
        return CHANNEL_OK;
    // Sent or not, the bytes are no longer held; the buffer keeps its room for the next ones.
    const int written = m_pSSL != nullptr ? writeNow(m_heldWrites.data(), static_cast<int>(m_heldWrites.size()))
                                          : CHANNEL_FAILED;
    m_heldWrites.clear();
    const unsigned sent = m_heldWriteCount;
    m_heldWriteCount = 0;
    if (written < 0) {
        // They went as one record (the held bytes are at most a record's): however much of
        // it the failed send put on the connection, its reader gets none of them.
        m_droppedWrites += sent;
        return CHANNEL_FAILED;
    }
    return CHANNEL_OK;
}

int USSLChannel::IOControl(int code, intptr_t arg1, intptr_t arg2)
{
    if (code == CHANNEL_IOCTL_SET_DEADLINE) {
        m_deadlineMs = static_cast<unsigned long long>(arg1);
        if (m_iTransport != nullptr)
            m_iTransport->IOControl(code, arg1, arg2);
        return 0;
    }
    if (code == CHANNEL_IOCTL_HOLD_WRITES) {
        m_bHoldingWrites = arg1 != 0;
        if (!m_bHoldingWrites)
            return sendHeldWrites();
        m_heldWrites.reserve(kHeldWritesLimit);  // once: no allocation per held write
        return CHANNEL_OK;
    }
    if (code == CHANNEL_IOCTL_TAKE_DROPPED_WRITES) {
        *reinterpret_cast<unsigned long long*>(arg1) += m_droppedWrites;
        m_droppedWrites = 0;
    }
    return IUChannelImpl::IOControl(code, arg1, arg2);
}

int USSLChannel::shutdown(int how)
{
    if (!isOpened())
        return -1;
    sendHeldWrites();
    if (how == 1 || how == 2) {
        // The close notification can only follow the end of a handshake the server asked for
        // (a TLS 1.2 renegotiation): sent without it, our end would reach the server as a bare
        // FIN, a stream cut short. The handshake is finished first, as a write finishes it
        // and within the same bound; a server that does not finish it by then gets the bare
        // FIN after all.
        if (finishRenegotiation() != CHANNEL_OK)
            ULOG_WARNING("USSLChannel::shutdown",
                         formatMessage("%1, %2", "our end goes without the close notification", getLastErrorText()));
        DisconnectFromServer(how);
    }
    return m_iTransport != nullptr ? m_iTransport->shutdown(how) : 0;
}

int USSLChannel::DisconnectFromServer(int how)
{
    if (m_pSSL == nullptr || how < 0 || how > 2)
        return -1;
    // A close notification only follows a finished handshake.
    if (!SSL_is_init_finished(m_pSSL))
        return -1;
    if (how != 2 && (SSL_get_shutdown(m_pSSL) & SSL_SENT_SHUTDOWN) != 0)
        return -1;
    ERR_clear_error();
    // Once ours is sent, SSL_shutdown reads for the peer's notification: a peer that has gone
    // silent must not hold the closing side for the socket's receive time-out.
    m_bReadWithoutWaiting = true;
    const int result = SSL_shutdown(m_pSSL);
    m_bReadWithoutWaiting = false;
    ERR_clear_error();
    return result;
}

int USSLChannel::isAvailable(int timeoutMs)
{
    if (!isOpened())
        return -1;
    if (!m_keptReads.empty())
        return 1;
    // Buffered bytes the session has not looked at may hold whole records (read ahead with
    // the one before); once it has looked and asked the transport in vain, they are the
    // start of one record only, and only the transport can bring the rest.
    if (m_pSSL != nullptr && (SSL_pending(m_pSSL) > 0 || (SSL_has_pending(m_pSSL) && !m_bRecordIncomplete)))
        return 1;
    if (m_iTransport == nullptr)
        return 0;
    if (m_iTransport->isAvailable(timeoutMs) != 0)
        return 1;
    return recordStalled() ? 1 : 0;
}

int USSLChannel::OnPushEvent()
{
    const int below = IUChannelImpl::OnPushEvent();
    if (below < 0 || m_pSSL == nullptr || !m_recordClock.inRecord())
        return below;
    const unsigned long long deadline = m_recordClock.begunMs() + tunnelStallLimitMs();
    const unsigned long long now = SMonotonicMs();
    const unsigned long long waitUs = deadline > now ? (deadline - now) * 1000 : 1;
    const int wait = static_cast<int>(std::min<unsigned long long>(waitUs, INT_MAX));
    return below == 0 ? wait : std::min(below, wait);
}

bool USSLChannel::recordStalled() const
{
    // From the record's first byte: a peer that drips a record a byte at a time must not hold
    // the reader for longer than one that sends half of it and stops.
    return m_pSSL != nullptr && m_recordClock.inRecord() &&
           SMonotonicMs() - m_recordClock.begunMs() >= tunnelStallLimitMs();
}

int USSLChannel::setProperties(UPropertyList& properties)
{
    m_strServerName = properties.getValue("ServerName", "");
    if (m_strServerName.IsEmpty())
        m_strServerName = properties.getValue("TunnelHost", "");
    m_strPeerAddress = properties.getValue("TunnelHost", "");
    m_strPeerAddress += ":";
    m_strPeerAddress += properties.getValue("TunnelPort", "");
    const CString pin = properties.getValue("ServerCertSHA256", "");
    m_strPinnedSHA256 = SNormaliseCertSHA256(pin);
    if (!pin.IsEmpty() && m_strPinnedSHA256.IsEmpty())
        ULOG_WARNING("USSLChannel::setProperties", "ServerCertSHA256 is not 64 hexadecimal digits; ignored");
    return m_iTransport != nullptr ? m_iTransport->setProperties(properties) : 0;
}

int USSLChannel::getProperties(UPropertyList& properties)
{
    const int result = m_iTransport != nullptr ? m_iTransport->getProperties(properties) : 0;
    const SSL_CIPHER* cipher = m_pSSL != nullptr ? SSL_get_current_cipher(m_pSSL) : nullptr;
    if (cipher == nullptr)
        return result;
    properties.setProperty("TunnelTransportSecurityProto", SSL_get_version(m_pSSL));
    properties.setProperty("TunnelTransportSecurityCipherStrengthInt",
                           formatMessage("%1", SSL_CIPHER_get_bits(cipher, nullptr)).str());
    char description[256] = {};
    SSL_CIPHER_description(cipher, description, sizeof description);
    struct Key
    {
        const char* name;
        const char* property;
        const char* logText;
    };
    static const Key kKeys[] = {
        {"Kx", "TunnelTransportSecurityExchAlgo", "U_TUNNEL_TRANSPORT_SECURITY_EXCH_ALGO"},
        {"Enc", "TunnelTransportSecurityCipherAlgo", "U_TUNNEL_TRANSPORT_SECURITY_CIPHER_ALGO"},
        {"Mac", "TunnelTransportSecurityHashAlgo", "U_TUNNEL_TRANSPORT_SECURITY_HASH_ALGO"},
    };
    char* save = nullptr;
    for (char* word = strtok_r(description, " \t\r\n", &save); word != nullptr;
         word = strtok_r(nullptr, " \t\r\n", &save)) {
        char* equals = std::strrchr(word, '=');
        if (equals == nullptr)
            continue;
        *equals = '\0';
        for (const Key& key : kKeys) {
            if (std::strcmp(word, key.name) == 0) {
                properties.setProperty(key.property, equals + 1);
                ULOG_ERROR("USSLChannel::getProperties", formatMessage("%1, %2", key.logText, equals + 1));
            }
        }
    }
    return result;
}

int USSLChannel::Connect()
{
    if (m_pSSL == nullptr || m_pCTX == nullptr)
        return -1;
    SSL_set_info_callback(m_pSSL, &USSLChannel::ConnectCallback);
    ERR_clear_error();
    m_nTransportError = 0;
    const int result = SSL_connect(m_pSSL);
    ULOG_DETAIL("USSLChannel::Connect", formatMessage("%1, %2", "SSL_connect() return", result));
    if (result < 1) {
        const int saved = errno;
        const int error = recordFailure("USSLChannel::Connect", result);
        ULOG_ERROR("USSLChannel::Connect", formatMessage("%1, %2, %3", "SSL_connect() failed (ssl error, sys error)",
                                                         SGetSSLErrorName(error), saved));
    }
    SSL_set_info_callback(m_pSSL, nullptr);
    return result == 1 ? 0 : -1;
}

void USSLChannel::ConnectCallback(const SSL* session, int, int)
{
    // The library reports the client-hello state before and after writing the hello and again
    // while reading the answer: look once, after the hello left and before the session has
    // read anything (a later peek would find the answer already taken into its buffer).
    if (session == nullptr || SSL_get_state(session) != TLS_ST_CW_CLNT_HELLO ||
        SSL_get_wbio(session) == nullptr || BIO_number_written(SSL_get_wbio(session)) == 0)
        return;
    UAutoLock hold(g_SSLChannelList);
    for (int i = 0; i < g_SSLChannelList.getCount(); ++i) {
        auto* channel = static_cast<USSLChannel*>(g_SSLChannelList.getObject(i));
        if (channel == nullptr || channel->m_pSSL != session)
            continue;
        if (channel->m_bHelloAnswerChecked)
            break;
        channel->m_bHelloAnswerChecked = true;
        SSL* ssl = channel->m_pSSL;
        const int ready = pollSocket(channel->m_nSocket, POLLIN, kHelloAnswerWaitMs);
        bool abort = false;
        if (ready <= 0) {
            ERRORLOGLEVEL2("USSLChannel::ConnectCallback() - select return %d\n", ready);
            abort = true;
        } else {
            char peek[16];
            const ssize_t count = ::recv(channel->m_nSocket, peek, sizeof peek, MSG_PEEK);
            if (count < 8) {
                ERRORLOGLEVEL2("USSLChannel::ConnectCallback() - recv return %d bad answer size\n",
                               static_cast<int>(count));
                abort = true;
            }
        }
        if (abort) {
            SSL_shutdown(ssl);
            SSL_set_connect_state(ssl);
            ERRORLOGLEVEL2("USSLChannel::ConnectCallback() - SSL_connect() aborted\n");
        }
        break;
    }
}

void USSLChannel::keepTransportFailure()
{
    m_nTransportError = m_iTransport->getLastErrorCode();
    m_strTransportError = m_iTransport->getLastErrorText();
    if (m_nTransportError == 0 || m_nTransportError == -1) {
        m_nTransportError = ECONNRESET;
        m_strTransportError = "the connection was closed";
    }
}

int USSLChannel::transportRead(BIO* bio, char* buffer, int size)
{
    USSLChannel* channel = channelForTransfer(bio);
    IUChannel* transport = channel != nullptr ? channel->m_iTransport : nullptr;
    if (transport == nullptr)
        return kBioFailed;
    if (channel->m_deadlineMs != 0) {
        const unsigned long long now = SMonotonicMs();
        const unsigned long long left = channel->m_deadlineMs > now ? channel->m_deadlineMs - now : 0;
        if (left == 0 || transport->isAvailable(left > INT_MAX ? INT_MAX : static_cast<int>(left)) == 0) {
            channel->m_nTransportError = kErrTimedOut;
            channel->m_strTransportError = "request deadline passed while waiting for the TLS peer";
            return kBioFailed;
        }
    }
    const int n = channel->m_bReadWithoutWaiting && transport->isAvailable(0) == 0 ? CHANNEL_NOTHING_YET
                                                                                 : transport->Read(buffer, size);
    if (n > 0) {
        channel->m_bRecordIncomplete = false;
        if (buffer != nullptr) {
            channel->m_nBytesReceived += n;
            channel->m_recordClock.feed(buffer, static_cast<size_t>(n), SMonotonicMs());
        }
        return n;
    }
    if (n == CHANNEL_NOTHING_YET)
        channel->m_bRecordIncomplete = true;
    if (n < 0)
        channel->keepTransportFailure();
    return transferWithoutBytes(bio, n, kReading);
}

int USSLChannel::transportWrite(BIO* bio, const char* buffer, int size)
{
    USSLChannel* channel = channelForTransfer(bio);
    IUChannel* transport = channel != nullptr ? channel->m_iTransport : nullptr;
    if (transport == nullptr)
        return kBioFailed;
    const int n = transport->Write(buffer, 0, size);
    if (n > 0) {
        channel->m_nBytesSent += n;
        return n;
    }
    // A write that fails after the library has failed (its alert about a record that failed
    // its check, to a peer that has gone) is no cause: the library's reason stays the error.
    if (n < 0 && ERR_peek_error() == 0)
        channel->keepTransportFailure();
    return transferWithoutBytes(bio, n, kWriting);
}
