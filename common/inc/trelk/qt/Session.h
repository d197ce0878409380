// One session of the desktop program with one gateway: the connectivity profile, the server-
// address and local-network checks, and the endpoint-inspection exchange with
// "/my.policy_host" (each answer names a check that EPChecker runs through trelkPolicyServer;
// its result goes into the next post). The steps (SessionStep.h) are entered and logged in one
// place, and every path ends with exactly one of Error and Finished, emitted from one place.
//
// Main thread only. The end signals are emitted from inside the session's own slots: the owner
// must not destroy the session before the signal has returned (deleteLater).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QHostInfo>
#include <QSharedPointer>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

#include "String.h"
#include "trelk/qt/EPChecker.h"
#include "trelk/qt/HttpNetworkManager.h"
#include "trelk/qt/LaunchData.h"
#include "trelk/qt/ProfileManager.h"
#include "trelk/qt/SessionStep.h"
#include "trelk/qt/UserQuestions.h"

namespace trelk::qt {

class AutoUpdater;

/// What attaching a network-access resource to a running session gave.
struct AttachResult {
    int code = 0;  // 0: attached
    QString message;
    bool notify = false;  // show message in a tray balloon
};

/// The value of the first element <name>...</name> of text; empty when it has no opening tag.
/// Throws std::runtime_error when the opening has no closing tag after it.
std::string extractTagValue(std::string_view text, const std::string& name);

/// Reads one gateway answer into the checker (the values in their fixed order); the checker's
/// session id becomes sessionId and its gateway URL answeredUrl (when not empty). Throws
/// std::runtime_error at a missing closing tag, after the values before it were stored.
void readGatewayAnswer(std::string_view answer, EPChecker& checker, const std::string& sessionId,
                       const QUrl& answeredUrl);

/// SHA-512 (128 lower-case hex digits) of the machine identity text (up to a first NUL) and
/// the session id's last eight characters: the cookie value "MachineHash".
QString machineHash(const std::string& identity, const QString& sessionId);

/// Copies of the gateway URL with the path "/my.policy_host" (query kept), and with the path
/// "/pre/config.php" and the query "version=2.0".
QUrl makePolicyHostUrl(const QUrl& gatewayUrl);
QUrl makeProfileUrl(const QUrl& gatewayUrl);

class Session : public QObject
{
    Q_OBJECT
public:
    /// One address of a network interface as the local-network check sees it.
    struct InterfaceAddress {
        std::string name;
        unsigned flags = 0;  // IFF_*
        int family = 0;      // AF_INET or AF_INET6; others are skipped
        std::string text;    // the address as text
        std::array<unsigned char, 16> bytes{};  // the IPv6 address
    };
    /// Fills the machine's interface addresses; false when they cannot be read.
    using InterfaceReader = std::function<bool(std::vector<InterfaceAddress>&)>;
    /// A blocking host-name look-up.
    using Resolver = std::function<QHostInfo(const QString&)>;

    /// Makes the update pass of a session (null: no updater; the pass counts as done).
    using UpdaterFactory = std::function<QSharedPointer<AutoUpdater>(int kind, const QUrl& gatewayUrl)>;

    Session(const LaunchData& launchData, int kind);
    ~Session() override;

    /// Runs the steps: the trusted-site question (unless the launcher already asked it), the
    /// profile download, the address checks, the update pass, the inspection.
    virtual void Start();
    /// The trusted-site question; false when refused (an endpoint-inspection session then
    /// posts "no-inspection-host=1" to "/my.policy" and ends with "Site not trusted"). Once the
    /// event loop is ending (EventLoopEnd.h), which leaves the question unanswered, the session
    /// ends at once with "The program is ending" and posts nothing.
    bool TrustedSiteListCheck();
    /// A second network-access launch of the same session: nothing to do here, always
    /// attached (a session that attaches for real answers otherwise).
    virtual AttachResult AttachResource(const QString& resourceName, const QString& resourceType);

    /// The network-access launcher asked the trusted-site question already.
    void setTrustAlreadyChecked(bool checked) { m_trustChecked = checked; }
    void setUpdaterFactory(UpdaterFactory factory) { m_updaterFactory = std::move(factory); }
    /// The trusted-site question this session puts (the installed one unless set).
    void setTrustCheck(TrustCheck check) { m_trustCheck = std::move(check); }
    /// The time-outs of the session's own requests; tests shorten them.
    void setTimeouts(uint32_t ms);

    /// Starts the inspection exchange (endpoint-inspection sessions; others end with Error).
    void StartEPCheck();
    /// Downloads the connectivity profile; its checks and the next steps follow from the
    /// profile manager's signals.
    void ProfileDownload();

    /// One post of the signed client data to url.
    void PostEPCData(const QUrl& url);
    /// Reads the answer of the last post and runs its check, or ends the session.
    void ProcessEPCData();

    /// The gateway's name resolves to one of the profile's server addresses (or the profile
    /// lists none).
    bool isServerIPValid();
    /// Fills vectVulnerableIPv4s/6s with the machine's non-private addresses outside the
    /// profile's local ranges; 0, or -1 when the interfaces cannot be read.
    int getVulnerableNetworkInterfaceInfo();

    static bool isPrivateIPv4(const std::string& address);
    static bool isPrivateIPv6(const unsigned char* address);
    static bool isInLANV4Range(const char* address, const char* range);
    static bool isInLANV6Range(const char* address, const char* range);

    /// Seams for tests: the interface list and the resolver.
    void setInterfaceReader(InterfaceReader reader) { m_interfaceReader = std::move(reader); }
    void setResolver(Resolver resolver) { m_resolver = std::move(resolver); }
    static bool readInterfaceAddresses(std::vector<InterfaceAddress>& addresses);

    const LaunchData& launchData() const { return m_launchData; }
    int kind() const { return m_sessionKind; }
    HttpNetworkManager& client() { return m_client; }
    EPChecker& checker() { return m_checker; }
    ProfileManager& profileManager() { return m_profileManager; }

    std::vector<CString> vectVulnerableIPv4s;
    std::vector<CString> vectVulnerableIPv6s;

signals:
    void Error(QString errMessage);
    void Finished();

public slots:
    void RequestFinished(trelk::qt::Err::HttpNetworkManager error, QString message);
    void SiteNotTrusted(trelk::qt::Err::HttpNetworkManager error, QString message);
    void AutoUpdateSuccess();
    void AutoUpdateFail(QString message, bool ignore);
    void AutoUpdateIgnored();
    void ProfileDownloadSuccess();
    void ProfileDownloadFailed(QString errMsg);

protected:
    /// The step after the address checks: the update pass, then StartEPCheck.
    void StartAutoUpdate();

private:
    /// Makes step the session's step and logs it.
    void EnterStep(SessionStep step);
    /// Enters Done and signals the end: Error with the text, or Finished without one. A
    /// session that is done already signals nothing more.
    void End(std::optional<QString> error = std::nullopt);

    SessionStep m_step = SessionStep::Created;
    LaunchData m_launchData;
    int m_sessionKind;
    HttpNetworkManager m_client;
    EPChecker m_checker;
    ProfileManager m_profileManager;
    QSharedPointer<AutoUpdater> m_updater;
    InterfaceReader m_interfaceReader;
    Resolver m_resolver;
    UpdaterFactory m_updaterFactory;
    TrustCheck m_trustCheck;
    bool m_trustChecked = false;
    QMetaObject::Connection m_exchange;  // the client's RequestFinished to ours
};

}  // namespace trelk::qt
