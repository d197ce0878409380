#include "trelk/qt/SessionManager.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkCookieJar>
#include <QPointer>
#include <QTimer>

#include "UCatch.h"
#include "Uri.h"
#include "m_strings.h"
#include "trelk/InputParamsBase.h"
#include "trelk/NAContainer/InputParams.h"
#include "trelk/qt/CertificatePolicy.h"
#include "trelk/qt/EndOnSignals.h"
#include "trelk/qt/EventLoopEnd.h"
#include "trelk/qt/HttpNetworkManager.h"
#include "trelk/qt/LogSite.h"
#include "trelk/qt/MessageBox.h"
#include "trelk/qt/ModalQuestion.h"
#include "trelk/qt/Notification.h"
#include "trelk/qt/Session.h"

namespace trelk::qt {

const char* const kEndingRefusal = "the running instance is ending";
const char* const kEndedAtGatewayRefusal = "the running instance ended during the launch's exchange with its gateway";

namespace {

constexpr int kBalloonMs = 15000;
constexpr qint64 kBalloonRepeatSeconds = 5;

QString shortId(const QString& id)
{
    return shortSessionId(id);
}

// The launch text: the URI's pretty-decoded form in UTF-8.
CString launchText(const QUrl& url)
{
    return toString(url.toString());
}

bool isAlnum32(const CString& id)
{
    if (id.GetLength() != 32)
        return false;
    for (int i = 0; i < id.GetLength(); ++i) {
        const char c = static_cast<const char*>(id)[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

/// Runs the nested loop of an exchange until its own finishing signal has set finished. A loop
/// that returned without it was ended from outside: the program's end, or one that Qt made
/// itself (an X session manager's quit), which the program's end marker did not see. That is
/// marked as the end (EventLoopEnd.h), and the exchange has no outcome: false.
bool runUntilFinished(QEventLoop& loop, const bool& finished)
{
    if (!finished)
        loop.exec();
    if (finished)
        return true;
    noteEventLoopEnded();
    return false;
}

/// Sets *sent once the client's request may have reached the gateway (RequestSent).
void noteWhenSent(HttpNetworkManager& client, bool* sent)
{
    if (sent)
        QObject::connect(&client, &HttpNetworkManager::RequestSent, &client, [sent] { *sent = true; });
}

}  // namespace

QNetworkCookie makeSessionCookie(const QString& name, const QString& value, bool secure)
{
    QNetworkCookie cookie(name.toUtf8(), value.toUtf8());
    cookie.setPath(QStringLiteral("/"));
    cookie.setSecure(secure);
    return cookie;
}

bool retrieveSidFromOtc(const QUrl& gatewayUrl, const CString& otc, CString& sessionId, uint32_t timeoutMs,
                        bool* sent)
{
    HttpNetworkManager client("", false, false);
    client.setDefaultTimeout(timeoutMs);
    noteWhenSent(client, sent);
    QUrl url(gatewayUrl);
    url.setPath(QStringLiteral("/vdesk/get_sessid_for_token.php3"), QUrl::DecodedMode);
    client.m_request.setRawHeader("X-ACCESS-Session-Token", QByteArray(otc, otc.GetLength()));
    // The id counts only from the final answer, read while its reply still exists.
    QByteArray lastHeader;
    QByteArray received;
    bool finished = false;
    QEventLoop loop;
    QObject::connect(&client, &HttpNetworkManager::ResponseDataAvailable, &loop,
                     [&](QNetworkReply* reply) { lastHeader = reply->rawHeader("X-ACCESS-Session-ID"); });
    QObject::connect(&client, HttpNetworkManager::finishedSignal(), &loop,
                     [&](Err::HttpNetworkManager error, QString) {
                         if (error == Err::Success)
                             received = lastHeader;
                         finished = true;
                         loop.quit();
                     });
    client.HttpGet(url, timeoutMs);
    if (!runUntilFinished(loop, finished)) {
        EPI_LOG_ERROR("The one time code exchange was ended from outside");
        return false;
    }
    const CString id(received.constData());  // up to a first NUL
    if (!isAlnum32(id)) {
        EPI_LOG_ERROR("Failed to exchange session Id with one time code");
        return false;
    }
    sessionId = id;
    EPI_LOG_DETAIL(formatMessage("session id(%1) for otc(%2)", id.Right(8), otc.Right(8)));
    return true;
}

bool reportNALaunch(const QUrl& gatewayUrl, const QString& sessionId, const QString& token, uint32_t timeoutMs,
                    bool* sent)
{
    HttpNetworkManager client("", false, false);
    client.setDefaultTimeout(timeoutMs);
    noteWhenSent(client, sent);
    const bool secure = gatewayUrl.scheme() == QLatin1String("https");
    QList<QNetworkCookie> cookies = client.cookieJar()->cookiesForUrl(gatewayUrl);
    cookies << makeSessionCookie(QStringLiteral("NAToken"), token, secure)
            << makeSessionCookie(QStringLiteral("MRHSession"), sessionId, secure);
    client.cookieJar()->setCookiesFromUrl(cookies, gatewayUrl);
    QUrl url(gatewayUrl);
    url.setPath(QStringLiteral("/my.report.na"), QUrl::DecodedMode);
    bool denied = false;
    bool finished = false;
    QEventLoop loop;
    QObject::connect(&client, &HttpNetworkManager::SslCertificateDenied, &loop, [&] { denied = true; });
    QObject::connect(&client, HttpNetworkManager::finishedSignal(), &loop, [&] {
        finished = true;
        loop.quit();
    });
    client.HttpGet(url, timeoutMs);
    if (!runUntilFinished(loop, finished)) {
        EPI_LOG_ERROR("The network access launch report was ended from outside");
        return false;
    }
    return !denied;
}

SessionManager::SessionManager(QObject* parent)
    : QObject(parent),
      m_factory([this](const LaunchData& data, int kind) {
          auto session = std::make_unique<Session>(data, kind);
          session->setTrustCheck(m_trustCheck);
          return session;
      }),
      m_trustCheck(&askTrustQuestion)
{
    // Once the event loop has returned no loop runs deferred deletions any more: the sessions
    // go then, while Qt still runs, and the network threads of their clients with them.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &SessionManager::DropSessions);
}

SessionManager::~SessionManager()
{
    DropSessions();
}

void SessionManager::DropSessions()
{
    std::vector<QPointer<Session>> left;
    for (const auto& session : m_sessions)
        left.emplace_back(session.get());
    if (m_naSession)
        left.emplace_back(m_naSession.get());
    // Their releases post deferred deletions, which their deletion here takes back.
    m_sessions.clear();
    m_naSession.reset();
    for (const QPointer<Session>& session : left)
        delete session.data();
}

std::shared_ptr<Session> SessionManager::MakeSession(const LaunchData& data, int kind)
{
    // Released only from the event loop: a session drops out while it emits its end signal.
    return std::shared_ptr<Session>(m_factory(data, kind).release(), [](Session* session) { session->deleteLater(); });
}

bool SessionManager::CreateAndLaunchSession(const QUrl& url, LaunchAnswer answer)
{
    // A launch is live from its first check to its end, its question and its exchanges
    // included: an instance whose last session ends meanwhile does not quit under it.
    QPointer<SessionManager> self(this);
    HoldQuit();
    LaunchAnswer waiting = std::exchange(m_answer, std::move(answer));
    const bool waitingReachedGateway = m_reachedGateway;
    const bool started = CreateAndLaunchSessionInternal(url);
    if (!self)
        return started;
    // A refusal once the end was asked for is the end's, whatever step met it (a question
    // that the end closed, say).
    AnswerLaunch(started ? QString() : Ending() ? EndingRefusal() : m_refusal);
    m_answer = std::move(waiting);
    m_reachedGateway = waitingReachedGateway;
    ReleaseQuit();
    return started;
}

void SessionManager::AnswerLaunch(const QString& refusal)
{
    if (m_answer)
        std::exchange(m_answer, {})(refusal);
}

bool SessionManager::Ending() const
{
    return eventLoopEnding() || endRequestedBySignal();
}

QString SessionManager::EndingRefusal() const
{
    // What the launch sent its gateway counts once (a one-time code is spent by its exchange):
    // a new instance would send it again, so the start must not call once more.
    return QString::fromLatin1(m_reachedGateway ? kEndedAtGatewayRefusal : kEndingRefusal);
}

bool SessionManager::RefusedForEnding()
{
    if (!Ending())
        return false;
    EPI_LOG_WARNING("Ending, the launch is not run");
    Refuse(EndingRefusal());
    return true;
}

bool SessionManager::CreateAndLaunchSessionInternal(const QUrl& url)
{
    m_refusal.clear();
    m_reachedGateway = false;
    if (RefusedForEnding())
        return false;
    boost::optional<QString> id;
    bool attached = false;
    switch (KindOfScheme(url.scheme())) {
    case kEndpointInspection:
        id = StartEPCSession(url);
        break;
    case kNetworkAccess:
        attached = static_cast<bool>(m_naSession);
        id = StartNASession(url);
        break;
    default:
        return false;
    }
    if (!id)
        return false;
    if (attached)
        EPI_LOG_DETAIL("Attached resource successfully to an existing session %1", shortId(*id));
    return true;
}

bool SessionManager::CheckLaunch(const QUrl& url)
{
    m_refusal.clear();
    const int kind = KindOfScheme(url.scheme());
    if (kind == 0)
        return false;
    InputParamsBase inspection;
    InputParams networkAccess;
    InputParamsBase& params = kind == kNetworkAccess ? networkAccess : inspection;
    QUrl gatewayUrl;
    return ParseLaunch(url, params, gatewayUrl) && HttpAllowed(params.m_protocol);
}

int SessionManager::KindOfScheme(const QString& scheme)
{
    if (scheme == QLatin1String("trelk-epi"))
        return kEndpointInspection;
    if (scheme == QLatin1String("trelk-vpn"))
        return kNetworkAccess;
    // The URI itself holds the session id, the one-time code and the token.
    EPI_LOG_ERROR("Unsupported external protocol handler request %1", scheme);
    Refuse("Unsupported external protocol handler request " + scheme.left(64));
    return 0;
}

bool SessionManager::HttpAllowed(const CString& protocol)
{
    if (_tcsicmp(protocol, "http") != 0)
        return true;
    if (checkFlag(toString(m_configFile), "ALLOW_HTTP_SERVERS"))
        return true;
    // The box's loop may run another launch, which has a refusal of its own: this one's comes after.
    showCritical(QCoreApplication::translate("QObject", "Communication over HTTP is not allowed, please use HTTPS"));
    Refuse(QStringLiteral("Communication over HTTP is not allowed, please use HTTPS"));
    return false;
}

bool SessionManager::ParseLaunch(const QUrl& url, InputParamsBase& params, QUrl& gatewayUrl)
{
    try {
        UHashTable table;
        params.Parse(launchText(url), table);
        gatewayUrl = toUrl(QString::fromUtf8(params.m_protocol), QString::fromUtf8(params.m_server), params.m_port);
        return true;
    } catch (...) {
        // The parser's reason names the values it refused; it is not repeated here.
        UCatchCurrent(UCATCH_SITE("Failed to parse URL", "ParseLaunch"), nullptr);
        EPI_LOG_ERROR("Failed to parse URL");
        Refuse(QStringLiteral("Failed to parse URL"));
        return false;
    }
}

void SessionManager::Launch(const std::shared_ptr<Session>& session)
{
    connect(session.get(), &Session::Error, this, &SessionManager::SessionError);
    connect(session.get(), &Session::Finished, this, &SessionManager::SessionFinished);
    EPI_LOG_DETAIL("----Session %1 starts----", shortId(session->launchData().sessionId));
    // Taken: its sender hears so before the session's first step, which may ask the user.
    AnswerLaunch(QString());
    // The caller's own reference keeps the session while a Start that ends it returns.
    session->Start();
}

boost::optional<QString> SessionManager::StartEPCSession(const QUrl& url)
{
    if (static_cast<int>(m_sessions.size()) >= kMaxSessions) {
        EPI_LOG_ERROR("Max session limit reached; not creating new sessions. Max:", kMaxSessions);
        Refuse(QStringLiteral("Max session limit reached; not creating new sessions"));
        return boost::none;
    }
    InputParamsBase params;
    LaunchData data;
    if (!ParseLaunch(url, params, data.gatewayUrl))
        return boost::none;
    // "applaunch" changes nothing here: any web page can put it in a launch URI.
    if (!HttpAllowed(params.m_protocol))
        return boost::none;
    const QString sid = QString::fromUtf8(params.m_sid);
    for (const auto& session : m_sessions) {
        if (session->launchData().sessionId == sid) {
            EPI_LOG_ERROR("EPI session already exists:", shortId(sid));
            Refuse(QStringLiteral("EPI session already exists"));
            return boost::none;
        }
        if (session->launchData().gatewayUrl == data.gatewayUrl) {
            EPI_LOG_ERROR("Only one session with same server is allowed:", params.m_server);
            Refuse(QStringLiteral("Only one session with same server is allowed"));
            return boost::none;
        }
    }
    data.sessionId = sid;
    data.appLaunch = params.m_appLaunch;
    // Taken, for nothing below refuses it: its sender hears so before the session is built (the
    // first one in a process sets up Qt's network access, most of what the sender waited for).
    AnswerLaunch(QString());
    std::shared_ptr<Session> session = MakeSession(data, kEndpointInspection);
    m_sessions.push_back(session);
    Launch(session);
    return sid;
}

void SessionManager::Notify(const QString& text)
{
    Notification::Instance(nullptr, kBalloonRepeatSeconds)->Information(text, QString(), kBalloonMs);
}

boost::optional<QString> SessionManager::StartNASession(const QUrl& url)
{
    InputParams params;
    LaunchData data;
    if (!ParseLaunch(url, params, data.gatewayUrl))
        return boost::none;
    // No request before the gateway passed the plain-HTTP rule and the trusted-site question.
    if (!HttpAllowed(params.m_protocol))
        return boost::none;
    QPointer<SessionManager> self(this);
    // Once the event loop is ending the launch goes no further than where it is: its question
    // and its exchanges were ended without an outcome.
    auto ending = [this] {
        if (!eventLoopEnding())
            return false;
        EPI_LOG_DETAIL("The program is ending, the network access launch goes no further");
        Refuse(QStringLiteral("The program is ending"));
        return true;
    };
    bool trusted = false;
    {
        const TrustCheck check = m_trustCheck;  // a copy: the manager may go meanwhile
        const QuestionFor asking(this);
        trusted = check(data.gatewayUrl.toString(), true, shortId(QString::fromUtf8(params.m_sid)).toStdString());
    }
    if (!self || ending())
        return boost::none;
    if (!trusted) {
        EPI_LOG_ERROR("Site not trusted", data.gatewayUrl);
        Refuse(QStringLiteral("Site not trusted"));
        return boost::none;
    }
    // Whether the gateway may have had a request of this launch: set by the exchange's own
    // client, and kept here, for a launch handled in its nested loop has m_reachedGateway
    // meanwhile.
    bool sent = false;
    if (!params.m_otc.IsEmpty()) {
        EPI_LOG_DETAIL("otc is non empty", params.m_otc.Right(8));
        CString exchanged;
        const bool ok = retrieveSidFromOtc(data.gatewayUrl, params.m_otc, exchanged, m_exchangeTimeoutMs, &sent);
        if (!self)
            return boost::none;
        m_reachedGateway = sent;
        if (ending())
            return boost::none;
        if (!ok) {
            EPI_LOG_ERROR("Failed to exchange one time code with session ID");
            Refuse(QStringLiteral("Failed to exchange one time code with session ID"));
            Notify(QCoreApplication::translate("QObject",
                                               "Error occurred. Please relaunch network access resource from browser."));
            return boost::none;
        }
        EPI_LOG_DETAIL("exchanged session id is", exchanged.Right(8));
        params.m_sid = exchanged;
    }
    data.sessionId = QString::fromUtf8(params.m_sid);
    data.resourceName = QString::fromUtf8(params.m_resourceName);
    data.resourceType = QString::fromUtf8(params.m_resourceType);
    data.token = QString::fromUtf8(params.m_token);
    data.appLaunch = params.m_appLaunch;
    const bool reported = reportNALaunch(data.gatewayUrl, data.sessionId, data.token, m_exchangeTimeoutMs, &sent);
    if (!self)
        return boost::none;
    m_reachedGateway = sent;
    if (ending())
        return boost::none;
    if (!reported) {
        Refuse(QStringLiteral("Failed to report the network access launch to the gateway"));
        return boost::none;
    }
    // The question and the exchanges above ran the event loop: the end may have been asked meanwhile.
    if (RefusedForEnding())
        return boost::none;

    if (m_naSession) {
        const QString held = m_naSession->launchData().sessionId;
        if (held.compare(data.sessionId, Qt::CaseInsensitive) == 0) {
            EPI_LOG_DETAIL(formatMessage("VPN session already exists: %1, Trying to attach resource %2 (%3)...",
                                         shortId(held), data.resourceName, data.resourceType));
            const AttachResult result = m_naSession->AttachResource(data.resourceName, data.resourceType);
            if (result.code == 0)
                return data.sessionId;
            EPI_LOG_WARNING("Failed to attach resource: %1", result.message);
            Refuse("Failed to attach resource: " + result.message);
            if (result.notify)
                Notify(result.message);
            return boost::none;
        }
        EPI_LOG_WARNING(formatMessage("Another VPN session %1 already attached, rejecting session %2", shortId(held),
                                      shortId(data.sessionId)));
        Refuse(QStringLiteral("Another VPN session already attached"));
        Notify(QCoreApplication::translate("QObject", "%1 application already connected under another session to %2")
                   .arg(QCoreApplication::applicationName(), m_naSession->launchData().gatewayUrl.toString()));
        return boost::none;
    }
    std::shared_ptr<Session> session = MakeSession(data, kNetworkAccess);
    session->setTrustAlreadyChecked(true);
    m_naSession = session;
    Launch(session);
    return data.sessionId;
}

int SessionManager::SessionCount() const
{
    return static_cast<int>(m_sessions.size()) + (m_naSession ? 1 : 0);
}

void SessionManager::CheckSessions()
{
    if (SessionCount() != 0)
        return;
    // Queued: a quit asked before the event loop runs would be lost.
    QTimer::singleShot(0, this, [this] {
        if (SessionCount() != 0 || m_quitHolds != 0)
            return;
        EPI_LOG_DETAIL("No live sessions, quitting application....");
        endEventLoop(0);
    });
}

void SessionManager::ReleaseQuit()
{
    if (m_quitHolds > 0 && --m_quitHolds == 0)
        CheckSessions();
}

void SessionManager::SessionError(QString errMessage)
{
    auto* session = qobject_cast<Session*>(sender());
    if (!session)
        return;
    EPI_LOG_DETAIL(formatMessage("----Session %1 ends----. Error occurred: %2", shortId(session->launchData().sessionId),
                                 errMessage));
    RemoveSession(session);
}

void SessionManager::SessionFinished()
{
    auto* session = qobject_cast<Session*>(sender());
    if (!session)
        return;
    EPI_LOG_DETAIL("----Session %1 ends----", shortId(session->launchData().sessionId));
    RemoveSession(session);
}

void SessionManager::RemoveSession(Session* session)
{
    if (session->kind() == kEndpointInspection) {
        const QByteArray id = session->launchData().sessionId.toUtf8();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
            if ((*it)->launchData().sessionId.toUtf8() == id) {
                m_sessions.erase(it);
                break;
            }
        }
    } else if (session->kind() == kNetworkAccess && m_naSession.get() == session) {
        m_naSession.reset();
    }
    CheckSessions();
}

}  // namespace trelk::qt
