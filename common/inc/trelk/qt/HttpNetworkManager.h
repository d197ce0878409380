// The desktop program's only HTTP(S) client. One instance carries one request at a time: a GET
// or a POST of a form body from its request template, with an inactivity time-out, at most ten
// redirects, the body kept in memory or streamed to a private temporary file, and a 200 MiB
// cap. Each request ends with exactly one RequestFinished.
//
// Redirects: never from HTTPS to HTTP; a client that carries a session identifier (the
// session's own) follows only redirects within the origin (scheme, host, port) it first asked;
// other clients may follow to another origin, without any cookie. A refused redirect ends the
// request with NetworkError. 301 and 302 turn a POST into a GET, 307 repeats it with its body;
// 303 and 308 are not followed.
//
// Connections: a client's requests share its kept-alive connection, and every new connection
// offers the TLS session last kept for its origin by any client (TlsSessionCache).
//
// Whether the server may have the request (RequestSent): Qt writes a request over HTTPS only
// once the main thread has been told that its connection's TLS handshake is done (it waits for
// that signal's slots); over plain HTTP it writes it as soon as its connection is made, and says
// nothing of that. So a request over a new HTTPS connection counts as sent from its handshake's
// end; one over plain HTTP waits, unmade, for a connection made first to its origin, counts as
// sent once that is made, and then goes over it; one over a connection the client already holds
// counts from its start; each at the latest with its answer's head. One that fails before (a
// refused or unanswered connect, a failed handshake, a refused certificate) never reached the
// server. Only an end of the client in the same instant as a TLS handshake's end, before the
// main thread has seen it, may still let the request out unseen.
//
// Main thread only; signals are emitted from the event loop, possibly during a nested one.
#pragma once

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSharedPointer>
#include <QSslError>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trelk::qt {

namespace Err {
/// The result of one request.
enum HttpNetworkManager {
    Success = 0,             // "Success": final status 200
    WrongHttpCode = 1,       // "Wrong HTTP code %1": another final status without a transport error
    NetworkError = 2,        // "Network error": transport error, status >= 400, abort, refused redirect
    MaxHttpRedirection = 7,  // "Max HTTP redirection (10) reached"
};
}  // namespace Err

/// The inactivity time-out of one request: it ends only when nothing arrived for the whole
/// time-out. Held by the request (QNetworkRequest::User) through a shared pointer.
struct NetworkReplyAttribute {
    QTimer* m_timer = nullptr;     // single-shot, a child of the reply
    QElapsedTimer m_lastActivity;  // sending, each piece of body data, each dialog closed
    int m_timeoutMs = 0;
};

class HttpNetworkManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    /// Largest body: a request whose body reaches it is aborted (memory and file mode).
    static constexpr qint64 kMaxResponseBytes = 209715200;
    static constexpr int kMaxRedirects = 10;
    /// Largest answer head: a reply with more header fields (Qt merges repeated names into one)
    /// or more bytes of names and values is aborted. A gateway's answer heads take a few KiB.
    static constexpr int kMaxHeaderFields = 100;
    static constexpr qint64 kMaxHeaderBytes = 64 * 1024;
    /// Inactivity time-out of POSTs, and of GETs whose caller gives none.
    static constexpr uint32_t kDefaultTimeoutMs = 60000;
    static constexpr const char* kUserAgent = "Mozilla/5.0 (Linux) TrelkLauncher/1.0";
    /// File name prefix of the body files, inside the private download folder.
    static constexpr const char* kTempFilePrefix = "launcherDownloaded";

    /// sessionId, when not empty, goes with the first request as the cookie "MRHSession".
    /// saveToFile streams bodies to a temporary file; appLaunch is read by the certificate
    /// policy.
    HttpNetworkManager(const std::string& sessionId, bool saveToFile, bool appLaunch);
    ~HttpNetworkManager() override;

    /// GET with an inactivity time-out of timeoutMs.
    void HttpGet(const QUrl& url, uint32_t timeoutMs);
    /// POST of the form body (its UTF-8 text up to a first NUL) with the default time-out.
    void HttpPost(const QUrl& url, const QString& body);
    /// Opens a connection to url's origin for this client's next request, while the caller
    /// has other work to do. Only over HTTPS, and only to an origin whose TLS session is kept
    /// (its certificate passed without errors in this process): a connection made ahead
    /// never asks the user anything. Its outcome is no request's.
    void Preconnect(const QUrl& url);

    /// Appends the machine-identity text (the sources' contents, unchanged) to m_machineId.
    void getMachineId();
    void getMachineId(const std::vector<std::string>& sources);
    /// The files getMachineId reads, in order.
    static const std::vector<std::string>& machineIdSources();

    /// Path of the body file of the current request in file mode; empty when none was made.
    QString tempFileName() const;
    /// The folder (mode 0700, made when first asked for, removed at exit when empty) that
    /// holds the body files.
    static QString downloadFolder();

    /// The time-out of POSTs and redirect follow-ups of GETs without one; tests shorten it.
    void setDefaultTimeout(uint32_t ms) { m_defaultTimeoutMs = ms; }

    /// The signal RequestFinished(Err, QString), whose name it shares with a slot.
    static auto finishedSignal()
    {
        return QOverload<Err::HttpNetworkManager, QString>::of(&HttpNetworkManager::RequestFinished);
    }

    QNetworkRequest m_request;  // the template; owners may add raw headers
    QByteArray m_data;          // body in memory mode
    qint64 m_bytesReceived = 0;
    bool m_saveToFile;
    qint64 m_redirectCount = 0;
    QUrl m_url;  // the URL last requested (the initial one or the last redirect target)
    std::unique_ptr<QTemporaryFile> m_tempFile;
    std::string m_sessionId;
    std::string m_machineId;
    bool m_appLaunch;

signals:
    void RequestFinished(trelk::qt::Err::HttpNetworkManager error, QString message);
    void DownloadProgress(qint64 total, qint64 totalDownloaded);
    void SslCertificateDenied(QNetworkReply* reply);
    void ResponseDataAvailable(QNetworkReply* reply);
    /// Once per request (HttpGet, HttpPost, with the redirects it follows), as soon as the
    /// server may have it (see the top of this file); never for one the server cannot have.
    void RequestSent();

public slots:
    void RequestFinished();
    void Finished(QNetworkReply* reply);
    void Read();
    void error(QNetworkReply::NetworkError code);
    /// The reply's head has been read: one beyond the header limits ends the request.
    void CheckHeaders();
    void SSLErrors(QNetworkReply* reply, const QList<QSslError>& errors);

public:
    void RequestTimeout(QNetworkReply* reply) const;
    void RequestAbort(QNetworkReply* reply, bool timedOut) const;
    bool OpenTempFile(QNetworkReply* reply);
    /// Suspends and resumes the reply's time-out around a dialog shown for it: the time a
    /// user takes to decide is not the gateway's.
    void StopReplyTimer(QNetworkReply* reply) const;
    void RestartReplyTimer(QNetworkReply* reply) const;
    /// Asks the user about the reply's certificate unless the same certificate was accepted
    /// with the same errors for the same server; true lets the connection go on. A reply
    /// without a peer certificate is refused.
    bool AcceptInvalidServerCert(QNetworkReply* reply, const QString& reasons, const QList<QSslError>& errors);

private:
    enum class Method { Get, Post };

    /// Whether the reply is the hidden one of an early connection (Preconnect, ConnectFirst):
    /// it reaches the manager's slots like any other, but is no request's.
    static bool IsEarlyConnection(const QNetworkReply* reply);
    /// Nagle's algorithm off on the reply's new connection to its host and port.
    void SetLowDelay(QNetworkReply* reply);
    void ResetRequestState();
    void RemoveTempFile();
    void CloseTempFile();
    void PrepareRequest(const QUrl& url);
    /// Sends the request (HttpGet, HttpPost, a redirect followed), its connection first when a
    /// new one over plain HTTP must tell when the request can leave (see the top of this file).
    void Send(QNetworkRequest request, Method method);
    /// A connection to the request's origin, under the request's time-out; the request is
    /// issued over it once it is made, and a failed one ends the request with NetworkError.
    void ConnectFirst(const QNetworkRequest& request, Method method);
    /// Hands the request to Qt as the current one, under its own time-out.
    void Issue(const QNetworkRequest& request, Method method);
    /// Starts the reply's inactivity timer (made by SetReplyTimeout), owned by the reply.
    void ArmTimeout(QNetworkReply* reply, QTimer* timer);
    void ConnectReply(QNetworkReply* reply);
    /// Emits RequestSent unless the current request had it already.
    void NoteSent();
    bool WriteToFile(const QByteArray& bytes);
    void Finish(Err::HttpNetworkManager error, const QString& message);
    bool FollowRedirect(QNetworkReply* reply);

    /// A new inactivity timer of timeoutMs, stored with the current time in request.
    static QTimer* SetReplyTimeout(QNetworkRequest& request, uint32_t timeoutMs);
    static QSharedPointer<NetworkReplyAttribute> Attribute(const QNetworkReply* reply);
    /// The reply's inactivity timer and time-out; none and 0 for a reply without them.
    static QTimer* ReplyTimer(const QNetworkReply* reply);
    static int ReplyTimeout(const QNetworkReply* reply);
    static qint64 ElapsedSinceActivity(const QNetworkReply* reply);
    static void TouchReply(const QNetworkReply* reply);

    QPointer<QNetworkReply> m_current;  // the reply that decides the request's result (its connection's, first)
    Method m_method = Method::Get;
    QByteArray m_postBody;
    QUrl m_origin;  // the URL the request began with
    bool m_sentNoted = false;       // RequestSent emitted for the current request
    bool m_connectionsMade = false;  // a request or an early connection went out before
    uint32_t m_timeoutMs = kDefaultTimeoutMs;
    uint32_t m_defaultTimeoutMs = kDefaultTimeoutMs;
};

}  // namespace trelk::qt

Q_DECLARE_METATYPE(trelk::qt::Err::HttpNetworkManager)
Q_DECLARE_METATYPE(QSharedPointer<trelk::qt::NetworkReplyAttribute>)
