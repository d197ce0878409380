#include "trelk/qt/HttpNetworkManager.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkCookie>
#include <QSslConfiguration>

#include "trelk/qt/DownloadFolder.h"
#include "trelk/qt/LogSite.h"
#include "trelk/qt/TcpLowDelay.h"
#include "trelk/qt/TlsSessionCache.h"

namespace trelk::qt {

namespace {

// Body bytes Qt may hold for a reply before we read them.
constexpr qint64 kReadBufferBytes = 1 << 16;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 307;
}

int effectivePort(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}

bool isHttps(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && effectivePort(a) == effectivePort(b);
}

}  // namespace

HttpNetworkManager::HttpNetworkManager(const std::string& sessionId, bool saveToFile, bool appLaunch)
    : m_saveToFile(saveToFile), m_appLaunch(appLaunch)
{
    qRegisterMetaType<Err::HttpNetworkManager>("Err::HttpNetworkManager");
    qRegisterMetaType<Err::HttpNetworkManager>("trelk::qt::Err::HttpNetworkManager");
    qRegisterMetaType<QSharedPointer<NetworkReplyAttribute>>("QSharedPointer<NetworkReplyAttribute>");

    // No Accept-Encoding of our own: Qt then asks for and inflates compressed bodies itself,
    // so no reader ever sees compressed bytes.
    m_request.setRawHeader("User-Agent", kUserAgent);
    m_request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    if (!sessionId.empty()) {
        const QList<QNetworkCookie> cookies{
            QNetworkCookie(QByteArrayLiteral("MRHSession"), QByteArray::fromStdString(sessionId))};
        m_request.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(cookies));
        m_sessionId = sessionId;
    }
    m_request.setSslConfiguration(QSslConfiguration::defaultConfiguration());

    connect(this, &QNetworkAccessManager::finished, this, &HttpNetworkManager::Finished);
    connect(this, &QNetworkAccessManager::sslErrors, this, &HttpNetworkManager::SSLErrors);
    // Once per new connection (an early one's too: the next request goes over it). Qt tells of
    // a new connection only once it is encrypted: a plain HTTP one keeps Nagle's algorithm.
    // For a gateway named by its address that is before the body of the connection's first
    // POST goes out; for one named by a host name the addresses come from a look-up that
    // answers an event-loop turn later, by when Qt may have sent the first request whole. The
    // requests after it on the kept-alive connection, the ones Nagle's algorithm holds back,
    // go without it either way.
    connect(this, &QNetworkAccessManager::encrypted, this, &HttpNetworkManager::SetLowDelay);
}

HttpNetworkManager::~HttpNetworkManager()
{
    // A body file outlives the client: its owner decides what becomes of it.
    CloseTempFile();
}

void HttpNetworkManager::HttpGet(const QUrl& url, uint32_t timeoutMs)
{
    PrepareRequest(url);
    m_method = Method::Get;
    m_postBody.clear();
    m_timeoutMs = timeoutMs;
    EPI_LOG_DETAIL("starting GET request to", url);
    Send(m_request, Method::Get);
}

void HttpNetworkManager::HttpPost(const QUrl& url, const QString& body)
{
    PrepareRequest(url);
    m_method = Method::Post;
    const int nul = body.indexOf(QChar(0));
    m_postBody = (nul < 0 ? body : body.left(nul)).toUtf8();
    m_timeoutMs = m_defaultTimeoutMs;
    EPI_LOG_DETAIL("starting POST request to", url);
    Send(m_request, Method::Post);
}

bool HttpNetworkManager::IsEarlyConnection(const QNetworkReply* reply)
{
    // A connect-only reply (connectToHostEncrypted's, ConnectFirst's): its URL is the origin
    // under a scheme of Qt's own.
    return reply->url().scheme().startsWith(QLatin1String("preconnect-"), Qt::CaseInsensitive);
}

void HttpNetworkManager::SetLowDelay(QNetworkReply* reply)
{
    const QString host = reply->url().host();
    const int port = effectivePort(reply->url());
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        setLowDelayOnConnectionsTo({literal}, port);
        return;
    }
    // The addresses Qt connected to, from its own cache of look-ups (no query goes out again
    // while it holds them); the answer comes through the event loop, without blocking it, so
    // the connection's first request may have gone out before.
    QHostInfo::lookupHost(host, this, [port](const QHostInfo& info) { setLowDelayOnConnectionsTo(info.addresses(), port); });
}

void HttpNetworkManager::Preconnect(const QUrl& url)
{
    const TlsSessionCache& sessions = TlsSessionCache::instance();
    if (!isHttps(url) || !sessions.holds(url))
        return;
    m_connectionsMade = true;
    connectToHostEncrypted(url.host(), static_cast<quint16>(effectivePort(url)),
                           sessions.configurationFor(url, m_request.sslConfiguration()));
}

void HttpNetworkManager::Send(QNetworkRequest request, Method method)
{
    request.setSslConfiguration(TlsSessionCache::instance().configurationFor(request.url(), request.sslConfiguration()));
    const bool newConnection = !m_connectionsMade;
    m_connectionsMade = true;
    if (newConnection && !isHttps(request.url())) {
        ConnectFirst(request, method);
        return;
    }
    Issue(request, method);
    // A new HTTPS connection tells when the request goes out: its handshake's end (ConnectReply).
    if (!newConnection)
        NoteSent();
}

void HttpNetworkManager::ConnectFirst(const QNetworkRequest& request, Method method)
{
    // What QNetworkAccessManager::connectToHost asks for, made here so that its reply can be
    // timed and watched: Qt keeps the connection for the next request to the origin.
    QUrl origin;
    origin.setScheme(QStringLiteral("preconnect-http"));
    origin.setHost(request.url().host());
    origin.setPort(effectivePort(request.url()));
    QNetworkRequest connecting(origin);
    QTimer* timer = SetReplyTimeout(connecting, m_timeoutMs);
    QNetworkReply* reply = get(connecting);
    m_current = reply;
    ArmTimeout(reply, timer);
    connect(reply, &QNetworkReply::finished, this, [this, reply, request, method] {
        if (reply != m_current)
            return;
        m_current = nullptr;
        if (QTimer* done = ReplyTimer(reply))
            done->stop();
        if (reply->error() != QNetworkReply::NoError) {
            EPI_LOG_ERROR("Connection failed (err code, URL)", static_cast<int>(reply->error()), request.url());
            Finish(Err::NetworkError, QStringLiteral("Network error"));
            return;
        }
        // Noted before the request exists: nothing of it can leave unseen.
        NoteSent();
        Issue(request, method);
    });
}

void HttpNetworkManager::Issue(const QNetworkRequest& request, Method method)
{
    QNetworkRequest timed(request);
    QTimer* timer = SetReplyTimeout(timed, m_timeoutMs);
    QNetworkReply* reply = method == Method::Post ? post(timed, m_postBody) : get(timed);
    // Qt's network thread waits for us instead of queueing a whole body in memory. The size
    // reaches that thread only once the request runs there: a GET starts within get(), but a
    // request with a body to send starts on a call Qt queues, and a size set before it is
    // lost (the whole answer would then be queued as fast as it arrives). Set again after that
    // call, it holds for every request.
    reply->setReadBufferSize(kReadBufferBytes);
    QMetaObject::invokeMethod(reply, [reply] { reply->setReadBufferSize(kReadBufferBytes); }, Qt::QueuedConnection);
    m_current = reply;
    ConnectReply(reply);
    ArmTimeout(reply, timer);
}

void HttpNetworkManager::ArmTimeout(QNetworkReply* reply, QTimer* timer)
{
    timer->setParent(reply);
    QPointer<QNetworkReply> guarded(reply);
    connect(timer, &QTimer::timeout, this, [this, guarded] {
        if (guarded)
            RequestTimeout(guarded);
    });
    timer->start();
}

void HttpNetworkManager::NoteSent()
{
    if (m_sentNoted)
        return;
    m_sentNoted = true;
    emit RequestSent();
}

QTimer* HttpNetworkManager::SetReplyTimeout(QNetworkRequest& request, uint32_t timeoutMs)
{
    auto attribute = QSharedPointer<NetworkReplyAttribute>::create();
    attribute->m_timer = new QTimer;
    attribute->m_timer->setSingleShot(true);
    attribute->m_timer->setInterval(static_cast<int>(timeoutMs));
    attribute->m_timeoutMs = static_cast<int>(timeoutMs);
    attribute->m_lastActivity.start();
    request.setAttribute(QNetworkRequest::User, QVariant::fromValue(attribute));
    return attribute->m_timer;
}

void HttpNetworkManager::ConnectReply(QNetworkReply* reply)
{
    connect(reply, &QNetworkReply::finished, this, QOverload<>::of(&HttpNetworkManager::RequestFinished));
    connect(reply, &QNetworkReply::readyRead, this, &HttpNetworkManager::Read);
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpNetworkManager::CheckHeaders);
    connect(reply, &QNetworkReply::errorOccurred, this, &HttpNetworkManager::error);
    // Direct: Qt's network thread writes the request once this has returned.
    connect(reply, &QNetworkReply::encrypted, this, [this, reply] {
        if (reply == m_current)
            NoteSent();
    });
}

void HttpNetworkManager::PrepareRequest(const QUrl& url)
{
    // The previous request's body file is its owner's now.
    ResetRequestState();
    m_url = url;
    m_origin = url;
    m_request.setUrl(url);
    m_redirectCount = 0;
    m_sentNoted = false;
}

void HttpNetworkManager::ResetRequestState()
{
    CloseTempFile();
    m_tempFile.reset();
    m_data.clear();
    m_bytesReceived = 0;
}

void HttpNetworkManager::CloseTempFile()
{
    if (m_tempFile && m_tempFile->isOpen())
        m_tempFile->close();
}

void HttpNetworkManager::RemoveTempFile()
{
    if (m_tempFile) {
        m_tempFile->remove();
        m_tempFile.reset();
    }
}

QString HttpNetworkManager::tempFileName() const
{
    return m_tempFile ? m_tempFile->fileName() : QString();
}

void HttpNetworkManager::Finish(Err::HttpNetworkManager error, const QString& message)
{
    // A failed request leaves no body file behind.
    if (error != Err::Success)
        RemoveTempFile();
    emit RequestFinished(error, message);
}

void HttpNetworkManager::RequestFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != m_current)
        return;
    m_current = nullptr;
    if (QTimer* timer = ReplyTimer(reply))
        timer->stop();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    EPI_LOG_DETAIL("Request finished (err code, HTTP code)", static_cast<int>(reply->error()), status);
    if (status != 0)
        NoteSent();  // an answer came
    CloseTempFile();

    if (reply->error() != QNetworkReply::NoError) {
        EPI_LOG_ERROR("Error occurred (error code, HTTP code)", static_cast<int>(reply->error()), status);
        Finish(Err::NetworkError, QStringLiteral("Network error"));
    } else if (status == 200) {
        Finish(Err::Success, QStringLiteral("Success"));
    } else if (isRedirect(status)) {
        if (++m_redirectCount > kMaxRedirects) {
            const QString message = QStringLiteral("Max HTTP redirection (%1) reached").arg(kMaxRedirects);
            EPI_LOG_ERROR(message);
            Finish(Err::MaxHttpRedirection, message);
        } else if (!FollowRedirect(reply)) {
            Finish(Err::NetworkError, QStringLiteral("Network error"));
        }
    } else {
        EPI_LOG_ERROR("Unhandled HTTP response code)", status);
        Finish(Err::WrongHttpCode, QStringLiteral("Wrong HTTP code %1").arg(status));
    }
}

bool HttpNetworkManager::FollowRedirect(QNetworkReply* reply)
{
    const QUrl from = reply->url();
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (target.isEmpty() || !target.isValid()) {
        EPI_LOG_ERROR("Redirect without a valid target from", from);
        return false;
    }
    // RFC 3986 reference resolution: a relative target keeps what it does not name.
    const QUrl next = from.resolved(target);
    const QString scheme = next.scheme().toLower();
    if (scheme != QLatin1String("https") && (scheme != QLatin1String("http") || from.scheme().toLower() == QLatin1String("https"))) {
        EPI_LOG_ERROR("Redirect refused (new,old)", next, from);
        return false;
    }
    // The session's own client stays with the gateway the user trusted.
    const bool crossOrigin = !sameOrigin(m_origin, next);
    if (crossOrigin && !m_sessionId.empty()) {
        EPI_LOG_ERROR("Redirect to another origin refused (new,old)", next, from);
        return false;
    }
    m_url = next;
    EPI_LOG_DETAIL("302 redirect (new,old)", next, from);
    // The redirect answer's body is superseded by the follow-up's.
    RemoveTempFile();
    ResetRequestState();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool repeatPost = status == 307 && m_method == Method::Post;
    QNetworkRequest request(next);
    request.setSslConfiguration(QSslConfiguration::defaultConfiguration());
    if (crossOrigin) {
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }
    if (repeatPost)
        request.setHeader(QNetworkRequest::ContentTypeHeader, m_request.header(QNetworkRequest::ContentTypeHeader));
    else
        m_method = Method::Get;
    Send(request, m_method);
    return true;
}

void HttpNetworkManager::Finished(QNetworkReply* reply)
{
    // An early connection's outcome is no request's (ConnectFirst reads its own): nothing to
    // tell, nothing to keep (its session goes with the first reply of the request it carries).
    if (IsEarlyConnection(reply)) {
        reply->deleteLater();
        return;
    }
    if (reply->error() != QNetworkReply::NoError)
        EPI_LOG_ERROR("Finished (code, error)", static_cast<int>(reply->error()), reply->errorString());
    // The connection may carry the next request, this client's or, resumed, another's.
    TlsSessionCache::instance().keep(*reply);
    emit ResponseDataAvailable(reply);
    // Every slot that runs for this finish may still read the reply.
    reply->deleteLater();
}

void HttpNetworkManager::Read()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != m_current)
        return;
    TouchReply(reply);
    const qint64 available = reply->bytesAvailable();
    if (available < 1) {
        EPI_LOG_WARNING("Read(), no data available to read. Content Type",
                        reply->header(QNetworkRequest::ContentTypeHeader).toString());
        return;
    }
    if (m_bytesReceived + available >= kMaxResponseBytes) {
        EPI_LOG_ERROR("HTTP per-response size exceedes max memory (200MB)");
        RequestAbort(reply, false);
        return;
    }
    const QByteArray bytes = reply->read(available);
    if (bytes.size() != available) {
        EPI_LOG_ERROR("Failed to read data");
        RequestAbort(reply, false);
        return;
    }
    if (m_saveToFile) {
        if (!m_tempFile && !OpenTempFile(reply)) {
            EPI_LOG_ERROR("File creation failed");
            RequestAbort(reply, false);
            return;
        }
        if (!WriteToFile(bytes)) {
            EPI_LOG_ERROR("Error while writing to the file");
            RequestAbort(reply, false);
            return;
        }
    } else {
        m_data.append(bytes);
    }
    m_bytesReceived += available;

    bool known = false;
    const int total = reply->header(QNetworkRequest::ContentLengthHeader).toInt(&known);
    if (known)
        emit DownloadProgress(total, m_bytesReceived);
    else
        EPI_LOG_WARNING("No progress notified, cannot find content length from header");
}

void HttpNetworkManager::CheckHeaders()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != m_current)
        return;
    NoteSent();
    // Qt 5 reads the whole head before any signal and merges it into the reply in the main
    // thread, at a cost that grows with the square of the number of fields; this is the first
    // moment the head can be seen. A head past the limits costs that time, but is not taken.
    const QList<QNetworkReply::RawHeaderPair>& fields = reply->rawHeaderPairs();
    qint64 bytes = 0;
    for (const QNetworkReply::RawHeaderPair& field : fields)
        bytes += field.first.size() + field.second.size();
    if (fields.size() <= kMaxHeaderFields && bytes <= kMaxHeaderBytes)
        return;
    EPI_LOG_ERROR("Response header too large (fields, bytes)", fields.size(), bytes);
    RequestAbort(reply, false);
}

void HttpNetworkManager::error(QNetworkReply::NetworkError code)
{
    EPI_LOG_ERROR("Error occurred while processing request (%1)", static_cast<int>(code));
}

QString HttpNetworkManager::downloadFolder()
{
    return DownloadFolder::process().path();
}

bool HttpNetworkManager::OpenTempFile(QNetworkReply* reply)
{
    const QVariant contentType = reply->header(QNetworkRequest::ContentTypeHeader);
    if (!contentType.isValid()) {
        EPI_LOG_ERROR("Content-header type is not valid");
        return false;
    }
    EPI_LOG_DETAIL("Saving content to file. Content-Type", contentType.toString());
    const QString folder = downloadFolder();
    // Created exclusively, mode 0600; never executable.
    auto file = std::make_unique<QTemporaryFile>(folder + QLatin1Char('/') + QLatin1String(kTempFilePrefix) +
                                                 QLatin1String(".XXXXXX"));
    file->setAutoRemove(false);
    if (folder.isEmpty() || !file->open()) {
        EPI_LOG_ERROR("cannot open file", contentType.toString());
        return false;
    }
    m_tempFile = std::move(file);
    return true;
}

bool HttpNetworkManager::WriteToFile(const QByteArray& bytes)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 n = m_tempFile->write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

QSharedPointer<NetworkReplyAttribute> HttpNetworkManager::Attribute(const QNetworkReply* reply)
{
    const auto attribute =
        reply->request().attribute(QNetworkRequest::User).value<QSharedPointer<NetworkReplyAttribute>>();
    return attribute && attribute->m_timer ? attribute : QSharedPointer<NetworkReplyAttribute>();
}

QTimer* HttpNetworkManager::ReplyTimer(const QNetworkReply* reply)
{
    const auto attribute = Attribute(reply);
    return attribute ? attribute->m_timer : nullptr;
}

int HttpNetworkManager::ReplyTimeout(const QNetworkReply* reply)
{
    const auto attribute = Attribute(reply);
    return attribute ? attribute->m_timeoutMs : 0;
}

qint64 HttpNetworkManager::ElapsedSinceActivity(const QNetworkReply* reply)
{
    const auto attribute = Attribute(reply);
    return attribute ? attribute->m_lastActivity.elapsed() : std::numeric_limits<int>::max();
}

void HttpNetworkManager::TouchReply(const QNetworkReply* reply)
{
    if (const auto attribute = Attribute(reply))
        attribute->m_lastActivity.restart();
}

void HttpNetworkManager::StopReplyTimer(QNetworkReply* reply) const
{
    if (QTimer* timer = ReplyTimer(reply))
        timer->stop();
}

void HttpNetworkManager::RestartReplyTimer(QNetworkReply* reply) const
{
    if (QTimer* timer = ReplyTimer(reply)) {
        TouchReply(reply);
        timer->start();
    }
}

void HttpNetworkManager::RequestTimeout(QNetworkReply* reply) const
{
    QTimer* timer = ReplyTimer(reply);
    if (!timer || reply->isFinished())
        return;
    const qint64 idle = ElapsedSinceActivity(reply);
    if (ReplyTimeout(reply) - idle > 0) {
        // Data arrived since the timer was armed: wait out the rest of the time-out.
        timer->stop();
        timer->setInterval(static_cast<int>(ReplyTimeout(reply) - idle));
        timer->start();
        return;
    }
    RequestAbort(reply, true);
}

void HttpNetworkManager::RequestAbort(QNetworkReply* reply, bool timedOut) const
{
    EPI_LOG_ERROR("Request (%1) is being aborted %2", reply->request().url(),
                  timedOut ? QStringLiteral("(timeouted)") : QString());
    reply->abort();
}

const std::vector<std::string>& HttpNetworkManager::machineIdSources()
{
    static const std::vector<std::string> sources = {
        "/proc/sys/kernel/random/boot_id",
        "/sys/class/dmi/id/product_serial",
        "/sys/class/dmi/id/product_uuid",
        "/var/lib/dbus/machine-id",
    };
    return sources;
}

void HttpNetworkManager::getMachineId()
{
    getMachineId(machineIdSources());
}

void HttpNetworkManager::getMachineId(const std::vector<std::string>& sources)
{
    // A source that opens but cannot be read to its end (a folder, an I/O error) gives what
    // was read.
    for (const std::string& path : sources) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                m_machineId.append(buffer, static_cast<size_t>(n));
        close(fd);
    }
}

}  // namespace trelk::qt
