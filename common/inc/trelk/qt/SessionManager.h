// Owns every gateway session and turns launch URIs into sessions: "trelk-epi" an endpoint-
// inspection session (at most 20, one per session id and one per gateway), "trelk-vpn" the one
// network-access session (a one-time code traded for its session id, the launch reported to the
// gateway). A session is dropped when it ends; when none is left and no launch runs, the
// application is told to quit (queued to the event loop, so an end before the loop runs still
// ends the program). Once the event loop is ending (EventLoopEnd.h) no launch goes on past its
// question or its exchanges.
//
// Main thread only. A session is destroyed only after the end signal it emitted has returned.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <boost/optional.hpp>

#include <QNetworkCookie>
#include <QObject>
#include <QString>
#include <QUrl>

#include "String.h"
#include "trelk/qt/LaunchData.h"
#include "trelk/qt/UserQuestions.h"

class InputParamsBase;

namespace trelk::qt {

class Session;

/// "Cookie" name=value with the path "/" and the secure flag.
QNetworkCookie makeSessionCookie(const QString& name, const QString& value, bool secure);
/// Trades a one-time code for the gateway's session id ("X-ACCESS-Session-ID" of the final 200
/// answer of "/vdesk/get_sessid_for_token.php3"); true when one was received. Its nested event
/// loop, ended from outside, is marked as the program's end (EventLoopEnd.h): false. sent, when
/// given, is set once the gateway may have the request (HttpNetworkManager::RequestSent), and
/// left as it was while it cannot: still in its connect, its TLS handshake or its certificate
/// question.
bool retrieveSidFromOtc(const QUrl& gatewayUrl, const CString& otc, CString& sessionId,
                        uint32_t timeoutMs = 15000, bool* sent = nullptr);
/// Reports a network-access launch ("/my.report.na" with the cookies NAToken and MRHSession);
/// false only when the gateway's certificate was refused, or when its nested event loop was
/// ended from outside (marked as the program's end, EventLoopEnd.h). sent as above.
bool reportNALaunch(const QUrl& gatewayUrl, const QString& sessionId, const QString& token,
                    uint32_t timeoutMs = 15000, bool* sent = nullptr);

/// The refusal of every launch once the program's end was asked for (SessionManager::Ending),
/// whatever step before its first request to its gateway the end met it at, the connect, TLS
/// handshake and certificate question of that request included. A start that handed the
/// launch to the instance knows it by this text: the instance gave up the name before it said
/// so, and the start calls again (LinuxService.h).
extern const char* const kEndingRefusal;  // "the running instance is ending"
/// The refusal instead of kEndingRefusal of a launch whose one-time code, or report, its
/// gateway may have had when the end met it (HttpNetworkManager::RequestSent): final like any
/// other, for a new instance would send it again, and a one-time code counts once.
extern const char* const kEndedAtGatewayRefusal;

class SessionManager : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxSessions = 20;
    /// Makes a session (tests give inert ones). The default one hands the manager's
    /// trusted-site question to each session it makes.
    using SessionFactory = std::function<std::unique_ptr<Session>(const LaunchData&, int kind)>;

    explicit SessionManager(QObject* parent = nullptr);
    ~SessionManager() override;

    /// What became of a launch, told once, as soon as it is known: an empty text when it was
    /// taken, just before its session starts (whose first step may ask the user) or once its
    /// resource was attached; otherwise why it was refused, as LastRefusal names it.
    using LaunchAnswer = std::function<void(const QString& refusal)>;

    /// The launch entry of every route: true when a session was started (or a resource
    /// attached); then the quit rule. The launch holds the quit while it runs (HoldQuit), its
    /// trusted-site question and its exchanges with the gateway included. answer, when given,
    /// is told the outcome (LaunchAnswer).
    bool CreateAndLaunchSession(const QUrl& url, LaunchAnswer answer = {});
    bool CreateAndLaunchSessionInternal(const QUrl& url);
    /// What CreateAndLaunchSession checks of a launch before it looks at the sessions: the
    /// scheme, the launch parameters and the plain-HTTP rule (with its message box). True when
    /// the launch passes them; false, logged and with LastRefusal set as CreateAndLaunchSession
    /// would refuse it. Starts nothing and asks no other question.
    bool CheckLaunch(const QUrl& url);
    boost::optional<QString> StartEPCSession(const QUrl& url);
    boost::optional<QString> StartNASession(const QUrl& url);
    int SessionCount() const;
    /// Ends the program once no session runs and no hold is left.
    void CheckSessions();
    /// Keeps the program running without a session until the matching ReleaseQuit: one that
    /// still has to answer a caller (the start that handed it a launch) does so before it ends.
    void HoldQuit() { ++m_quitHolds; }
    /// Ends one HoldQuit; the last one ends the program when no session runs.
    void ReleaseQuit();
    /// Why the last launch was refused, as its log line names it (without the session id,
    /// one-time code or token); empty when it was not refused.
    const QString& LastRefusal() const { return m_refusal; }
    /// Whether the program's end was asked for: an ending signal came (EndOnSignals.h), even one
    /// the event loop has not taken yet, or the event loop was told to end (EventLoopEnd.h), by
    /// the quit rule among others. A launch is refused from then on, for nothing would run it,
    /// and its refusal says so.
    bool Ending() const;

    void setSessionFactory(SessionFactory factory) { m_factory = std::move(factory); }
    /// The trusted-site question of network-access launches and of the sessions the default
    /// factory makes (the installed one unless set).
    void setTrustCheck(TrustCheck check) { m_trustCheck = std::move(check); }
    /// The configuration file with "ALLOW_HTTP_SERVERS" (tests point it elsewhere).
    void setConfigFile(const QString& path) { m_configFile = path; }
    /// Time-out of the network-access exchanges (tests shorten it).
    void setExchangeTimeout(uint32_t ms) { m_exchangeTimeoutMs = ms; }

public slots:
    void SessionError(QString errMessage);
    void SessionFinished();
    /// Deletes every session at once, at the ordinary end (the event loop has returned) and
    /// with the manager: no loop runs their deferred deletion any more.
    void DropSessions();

private:
    void RemoveSession(Session* session);
    /// The session kind of a launch scheme; 0 (logged and refused) for any other scheme.
    int KindOfScheme(const QString& scheme);
    /// Parses the launch into params and the gateway URL; false (logged) when it is refused.
    bool ParseLaunch(const QUrl& url, InputParamsBase& params, QUrl& gatewayUrl);
    /// Connects the session's end signals and starts it.
    void Launch(const std::shared_ptr<Session>& session);
    std::shared_ptr<Session> MakeSession(const LaunchData& data, int kind);
    bool HttpAllowed(const CString& protocol);
    void Notify(const QString& text);
    void Refuse(const QString& reason) { m_refusal = reason; }
    /// Tells the launch being handled what became of it, once (LaunchAnswer).
    void AnswerLaunch(const QString& refusal);
    /// Refuses the launch (logged, LastRefusal set) once the end was asked for (Ending).
    bool RefusedForEnding();
    /// The refusal of the launch being handled once the end was asked for: kEndingRefusal,
    /// or kEndedAtGatewayRefusal once its gateway may have had anything of it.
    QString EndingRefusal() const;

    std::vector<std::shared_ptr<Session>> m_sessions;
    std::shared_ptr<Session> m_naSession;
    SessionFactory m_factory;
    TrustCheck m_trustCheck;
    QString m_configFile = QStringLiteral("/opt/trelk/trelk_epi.conf");
    uint32_t m_exchangeTimeoutMs = 15000;
    QString m_refusal;
    /// The answer of the launch being handled; a launch that arrives while it waits in a
    /// nested event loop has its own meanwhile.
    LaunchAnswer m_answer;
    /// Whether the gateway of the launch being handled may have had its one-time code or its
    /// report; kept beside m_answer.
    bool m_reachedGateway = false;
    int m_quitHolds = 0;
};

}  // namespace trelk::qt
