/*
 * Runs one gateway session as a chain of steps, each entered through EnterStep: trust question,
 * profile download, address checks, auto-update, then endpoint-inspection posts that repeat until
 * the gateway says the last agent ran. Control moves on Qt signals from ProfileManager, the
 * updater and the HTTP client, and each handler either starts the next step or calls End. End does
 * nothing when the step is already Done, so an immediate second End is silent. Free helpers read
 * the gateway's tagged answer into EPChecker, build the profile and policy host URLs, and hash the
 * machine identity for the session cookie. Modal questions run nested event loops, so handlers
 * hold a QPointer and stop if the session was destroyed meanwhile.
 */
#include "trelk/qt/Session.h"

#include <stdexcept>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>

#include "m_strings.h"
#include "trelk/qt/UnixAutoUpdater.h"
#include "trelk/qt/CertificatePolicy.h"
#include "trelk/qt/EventLoopEnd.h"
#include "trelk/qt/LogSite.h"
#include "trelk/qt/MessageBox.h"
#include "trelk/qt/ModalQuestion.h"
#include "trelk/qt/PolicyServerPipe.h"

namespace trelk::qt {

namespace {

// Percent-decoded up to a first NUL; "+" stays "+".
std::string percentDecoded(const std::string& text)
{
    const std::vector<char> bytes = SPercentDecodeBytes(text.data(), text.size());
    return std::string(bytes.data(), bytes.size()).c_str();
}

}  // namespace

// Uses only the first "<name>" and the first matching close after it; tags with attributes are not
// found. A missing tag and an empty value both give "". An opening tag without a closing one
// throws. Example: "<x>5</x>" with name "x" gives "5".
std::string extractTagValue(std::string_view text, const std::string& name)
{
    const std::string opening = "<" + name + ">";
    const size_t open = text.find(opening);
    if (open == std::string_view::npos)
        return std::string();
    const size_t start = open + opening.size();
    const size_t close = text.find("</" + name + ">", start);
    if (close == std::string_view::npos)
        throw std::runtime_error("Failed to find closing tag for " + name);
    return std::string(text.substr(start, close - start));
}

// device_info, URL, the agent expression and the package URL keep their previous values when the
// tag is absent or empty; every other string field is overwritten, with "" when absent. The flags
// are true only for exactly "1". A throw partway leaves the fields before it already set.
void readGatewayAnswer(std::string_view answer, EPChecker& checker, const std::string& sessionId,
                       const QUrl& answeredUrl)
{
    EPChecker& c = checker;
    if (std::string value = extractTagValue(answer, "device_info"); !value.empty())
        c.m_deviceInfo = value;
    c.m_sessionId = sessionId;
    if (std::string value = extractTagValue(answer, "URL"); !value.empty())
        c.m_url = percentDecoded(value);
    c.m_name = extractTagValue(answer, "name");
    c.m_securityToken = extractTagValue(answer, "security_token");
    c.m_lastAgent = extractTagValue(answer, "last_agent") == "1";
    c.m_inspectionMethod = extractTagValue(answer, "inspector_inspection_method");
    c.m_continuousCheck = extractTagValue(answer, "inspector_continuous_check") == "1";
    c.m_inspectorId = extractTagValue(answer, "inspector_id");
    c.m_nonce = extractTagValue(answer, "inspector_nonce");
    c.m_inspectorData = extractTagValue(answer, "inspector_data");
    if (std::string value = extractTagValue(answer, "inspector_agent_expression"); !value.empty())
        c.m_agentExpression = percentDecoded(value);
    c.m_inspectorName = extractTagValue(answer, "inspector_name");
    if (std::string value = extractTagValue(answer, "inspector_package_url"); !value.empty())
        c.m_packageUrl = percentDecoded(value);
    c.m_inspectorVersion = extractTagValue(answer, "inspector_version");
    c.m_packageSignature = extractTagValue(answer, "inspector_package_signature");
    // The gateway URL moves to the answered one only when that URL is known.
    if (!answeredUrl.isEmpty())
        c.m_gatewayUrl = answeredUrl.toString().toStdString();
}

// SHA-512 over the UTF-8 of the identity followed by the short session id, returned as 128
// lowercase hex characters.
QString machineHash(const std::string& identity, const QString& sessionId)
{
    const QString text = QString::fromUtf8(identity.c_str()) + shortSessionId(sessionId);
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha512).toHex());
}

QUrl makePolicyHostUrl(const QUrl& gatewayUrl)
{
    QUrl url(gatewayUrl);
    // Only the path is replaced; scheme, host, port and any query of the gateway URL are kept.
    url.setPath(QStringLiteral("/my.policy_host"), QUrl::DecodedMode);
    return url;
}

QUrl makeProfileUrl(const QUrl& gatewayUrl)
{
    QUrl url(gatewayUrl);
    url.setPath(QStringLiteral("/pre/config.php"), QUrl::DecodedMode);
    // Any query on the gateway URL is replaced, not extended.
    url.setQuery(QStringLiteral("version=2.0"), QUrl::TolerantMode);
    return url;
}

Session::Session(const LaunchData& launchData, int kind)
    : m_launchData(launchData),
      m_sessionKind(kind),
      m_client(launchData.sessionId.toStdString(), false, launchData.appLaunch),
      m_profileManager(launchData.appLaunch),
      m_interfaceReader(&Session::readInterfaceAddresses),
      m_resolver([](const QString& host) { return QHostInfo::fromName(host); }),
      m_updaterFactory([](int kind, const QUrl& url) {
          // A new updater for each call; StartAutoUpdate treats a null result from this factory as
          // an update that succeeded.
          return QSharedPointer<AutoUpdater>(new UnixAutoUpdater<MacPackage>(kind, url, false));
      }),
      m_trustCheck(&askTrustQuestion)
{
    m_checker.m_policyServerPath =
        QCoreApplication::applicationDirPath().toStdString() + "/" + kPolicyServerFileName;
    connect(&m_profileManager, &ProfileManager::ProfileDownloadSuccess, this, &Session::ProfileDownloadSuccess);
    connect(&m_profileManager, &ProfileManager::ProfileDownloadFailed, this, &Session::ProfileDownloadFailed);
}

Session::~Session() = default;

void Session::EnterStep(SessionStep step)
{
    m_step = step;
    EPI_LOG_DETAIL(formatMessage("Session %1 step: %2", shortSessionId(m_launchData.sessionId), SessionStepName(step)));
}

void Session::End(std::optional<QString> error)
{
    // A session that has already ended emits nothing more, even if several failures reach End.
    if (m_step == SessionStep::Done)
        return;
    EnterStep(SessionStep::Done);
    if (error)
        emit Error(*error);
    else
        emit Finished();
}

void Session::ProfileDownload()
{
    EnterStep(SessionStep::Profile);
    const QUrl url = makeProfileUrl(m_launchData.gatewayUrl);
    EPI_LOG_DETAIL("Profile download starting", url);
    m_profileManager.DownloadProfile(url);
}

void Session::ProfileDownloadFailed(QString errMsg)
{
    EPI_LOG_DETAIL("Profile download failed", errMsg);
    End(errMsg);
}

void Session::ProfileDownloadSuccess()
{
    EnterStep(SessionStep::AddressChecks);
    if (!isServerIPValid()) {
        QPointer<Session> self(this);
        const QuestionFor asking(this);
        showCritical(QCoreApplication::translate(
            "QObject", "Your current network is vulnerable,Please change the network to establish the VPN"));
        // The critical box runs a nested loop, during which the session may be destroyed; End is
        // called only if it still exists.
        if (self)
            End(QStringLiteral("Virtual Server IP invalid, Hence quitting connection"));
        return;
    }
    // Any non-zero result ends the session before the update step.
    if (getVulnerableNetworkInterfaceInfo() != 0) {
        EPI_LOG_ERROR("Unable to get the NetworkInterfaceInfo");
        End(QStringLiteral("Unable to get the NetworkInterfaceInfo"));
        return;
    }
    // The first post's connection opens during the update pass.
    if (m_sessionKind == kEndpointInspection)
        m_client.Preconnect(makePolicyHostUrl(m_launchData.gatewayUrl));
    StartAutoUpdate();
}

// Sets the timeout for both the session's own client and the profile download.
void Session::setTimeouts(uint32_t ms)
{
    m_client.setDefaultTimeout(ms);
    m_profileManager.setTimeout(ms);
}

// m_trustChecked is set only after a positive answer, so a Start after that skips the question.
void Session::Start()
{
    // Whatever the launch says ("applaunch" included): any web page can write a launch URI.
    if (m_trustChecked || TrustedSiteListCheck())
        ProfileDownload();
}

// Returns true only when the site is trusted. Otherwise it either ends the session at once or, for
// inspection sessions, posts a refusal and ends once that post finishes, whatever its result.
bool Session::TrustedSiteListCheck()
{
    EnterStep(SessionStep::TrustQuestion);
    QPointer<Session> self(this);
    bool trusted = false;
    {
        // Copies: the session may go while the question is open.
        const TrustCheck check = m_trustCheck;
        const QString site = m_launchData.gatewayUrl.toString();
        const std::string key = shortSessionId(m_launchData.sessionId).toStdString();
        const QuestionFor asking(this);
        // The second argument is true for every session kind except endpoint inspection.
        trusted = check(site, m_sessionKind != kEndpointInspection, key);
    }
    if (!self)
        return false;
    // The question, if it was open, answered nothing: the session ends with the program,
    // without a word to the gateway.
    if (eventLoopEnding()) {
        End(QStringLiteral("The program is ending"));
        return false;
    }
    if (trusted) {
        m_trustChecked = true;
        return true;
    }
    if (m_sessionKind != kEndpointInspection) {
        End(QStringLiteral("Site not trusted"));
        return false;
    }
    // Connected before the post is sent, so the finished signal cannot be missed.
    connect(&m_client, HttpNetworkManager::finishedSignal(), this, &Session::SiteNotTrusted);
    QUrl refusal(m_launchData.gatewayUrl);
    refusal.setPath(QStringLiteral("/my.policy"), QUrl::DecodedMode);
    m_client.HttpPost(refusal, QStringLiteral("no-inspection-host=1"));
    EPI_LOG_DETAIL("URL %1 is not in trusted site list. Skipping inspection", refusal);
    return false;
}

void Session::SiteNotTrusted(Err::HttpNetworkManager, QString)
{
    End(QStringLiteral("Site not trusted"));
}

AttachResult Session::AttachResource(const QString&, const QString&)
{
    return AttachResult();
}

void Session::StartAutoUpdate()
{
    EnterStep(SessionStep::Update);
    // A new updater for each pass; the previous one goes once its last signal was handled.
    m_updater = m_updaterFactory(m_sessionKind, m_launchData.gatewayUrl);
    if (!m_updater) {
        // Queued, so the next step starts after this call returns, in the same way the updater's
        // queued signals arrive.
        QMetaObject::invokeMethod(this, &Session::AutoUpdateSuccess, Qt::QueuedConnection);
        return;
    }
    connect(m_updater.data(), &AutoUpdater::UpdateSuccess, this, &Session::AutoUpdateSuccess, Qt::QueuedConnection);
    connect(m_updater.data(), &AutoUpdater::UpdateFail, this, &Session::AutoUpdateFail, Qt::QueuedConnection);
    connect(m_updater.data(), &AutoUpdater::UpdateIgnored, this, &Session::AutoUpdateIgnored, Qt::QueuedConnection);
    // Both kinds of "ignored" continue exactly like a successful update.
    connect(m_updater.data(), &AutoUpdater::InstallIgnored, this, &Session::AutoUpdateIgnored, Qt::QueuedConnection);
    m_updater->start(m_profileManager.GetProfile());
}

void Session::AutoUpdateSuccess()
{
    EPI_LOG_DETAIL("Application is up-to-date");
    StartEPCheck();
}

void Session::AutoUpdateIgnored()
{
    EPI_LOG_DETAIL("Application update ignored by user");
    StartEPCheck();
}

void Session::AutoUpdateFail(QString message, bool ignore)
{
    if (ignore) {
        EPI_LOG_WARNING("Auto update of application failed: %1. Ignoring", message);
        StartEPCheck();
        return;
    }
    EPI_LOG_ERROR("Auto update of application failed", message);
    MessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                   QCoreApplication::translate("QObject",
                                               "Application update failed: %1.\n Do you want to continue using old version?")
                       .arg(message.toHtmlEscaped()),
                   QMessageBox::Yes | QMessageBox::No | QMessageBox::Retry);
    box.setTextFormat(Qt::RichText);
    box.setDefaultButton(QMessageBox::Yes);
    QPointer<Session> self(this);
    std::optional<int> answer;
    {
        const QuestionFor asking(this);
        answer = askUser(box);
    }
    if (!self)
        return;
    // Retry goes back to the profile download, which builds a fresh updater. No, or a closed box
    // with no answer, ends the session with the failure message.
    if (answer == QMessageBox::Yes)
        StartEPCheck();
    else if (answer == QMessageBox::Retry)
        ProfileDownload();
    else
        End(message);
}

void Session::StartEPCheck()
{
    EnterStep(SessionStep::Inspection);
    if (m_sessionKind != kEndpointInspection) {
        End(QStringLiteral("Unsupported session type"));
        return;
    }
    // The connection is kept, so a second pass through this step after a Retry does not connect
    // RequestFinished twice.
    if (!m_exchange)
        m_exchange = connect(&m_client, HttpNetworkManager::finishedSignal(), this, &Session::RequestFinished);
    PostEPCData(makePolicyHostUrl(m_launchData.gatewayUrl));
}

void Session::PostEPCData(const QUrl& url)
{
    // Copied before each post, since the client's session id is what the checker sends.
    m_checker.m_sessionId = m_client.m_sessionId;
    if (!m_checker.PrepareClientData()) {
        End(QStringLiteral("Client data collection failed"));
        return;
    }
    // The identity is read anew for every post, through a client of its own.
    std::string identity;
    {
        // A short-lived client used only to read the machine id.
        HttpNetworkManager reader("", false, false);
        reader.getMachineId();
        identity = reader.m_machineId;
    }
    const QString sessionId = QString::fromStdString(m_client.m_sessionId);
    // One cookie named MRHSession whose value is "<session id>; MachineHash=<hash>".
    QNetworkCookie cookie(QByteArrayLiteral("MRHSession"),
                          (sessionId + QStringLiteral("; MachineHash=") + machineHash(identity, sessionId)).toUtf8());
    cookie.setPath(QStringLiteral("/"));
    cookie.setSecure(url.scheme() == QLatin1String("https"));
    // Existing cookies for the URL are kept, and the new one is added to them.
    QList<QNetworkCookie> cookies = m_client.cookieJar()->cookiesForUrl(url);
    cookies.append(cookie);
    m_client.cookieJar()->setCookiesFromUrl(cookies, url);
    m_client.HttpPost(url, QString::fromStdString(m_checker.m_clientData));
}

void Session::RequestFinished(Err::HttpNetworkManager error, QString message)
{
    if (error == Err::Success)
        ProcessEPCData();
    else
        End(message);
}

void Session::ProcessEPCData()
{
    // Read in place: the answer may be as large as the HTTP client's cap.
    const QByteArray body = std::move(m_client.m_data);
    // The view points into body, which owns the bytes and lives until the function returns.
    const std::string_view answer(body.constData(), static_cast<size_t>(body.size()));
    if (answer.empty()) {
        // An answer without a body names no next step: waiting would hold the session for ever.
        EPI_LOG_WARNING("No EPC data available to process");
        End(QStringLiteral("No EPC data available to process"));
        return;
    }
    // extractTagValue throws on an unclosed tag; the session then ends instead of acting on a
    // partly read answer.
    try {
        readGatewayAnswer(answer, m_checker, m_client.m_sessionId, m_client.m_url);
    } catch (const std::exception& e) {
        EPI_LOG_ERROR("Parse Error = ", e.what());
        End(QStringLiteral("Failed to parse server response"));
        return;
    }
    if (m_checker.m_lastAgent) {
        EPI_LOG_DETAIL("Stopping access policy processing, last agent");
        End();
        return;
    }
    // A recurring daemon's heartbeat trusts exactly the certificate the user accepted for this
    // gateway, if any.
    m_checker.setPinnedCertificate(AcceptedCertificates::instance().AcceptedSha256(m_launchData.gatewayUrl));
    // A check that runs posts its result to the URL the last answer came from, so each answer
    // leads to another post until the last agent, an error or an unknown check ends the session.
    if (m_checker.RunCheck())
        PostEPCData(m_client.m_url);
    else
        End(QStringLiteral("Stopping EP session, unknown endpoint check requested"));
}

}  // namespace trelk::qt
