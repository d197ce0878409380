#pragma once
// The updater every session uses. In an endpoint-inspection session it brings one component
// up to date (the OESIS inspector when the profile lists it, else the policy server), and when
// that component needs nothing, the application itself; in a network-access session the
// application only. Components are installed by trelkPolicyServer from a package whose version
// and signature the gateway publishes beside it; the application package is confirmed by the
// user and handed to the system's package tool (LinuxInstaller).
//
// A pass ends with exactly one of UpdateSuccess, UpdateFail, UpdateIgnored, InstallIgnored, or
// with the installer's action (the program's end).

#include "trelk/qt/AutoUpdater.h"
#include "trelk/qt/ConnectivityProfile.h"

#include <QString>

#include <string>

namespace trelk::qt {

/// The package-kind tag of the system's one updater.
struct MacPackage {
};

/// The program folder, "/" and "trelkPolicyServer".
std::string getPolicyServerPath();

template <class PackageKind>
class UnixAutoUpdater : public AutoUpdater
{
public:
    /// The application's own version.
    static constexpr const char* kOwnVersion = "7261.2025.1009.1";
    /// The session identifier handed to trelkPolicyServer for version and install requests.
    static constexpr const char* kUpdaterSessionId = "setykObnybgi95910256134895912455";

    UnixAutoUpdater(int sessionKind, const QUrl& gatewayUrl, bool appLaunch);

    void start(const ConnectivityProfile& profile) override;

    /// Whether the application package is to be downloaded: offered a newer version, the user
    /// answered Ok to the question (or closed the notice of a required update). Otherwise false,
    /// the pass ended by its signal: up to date, an unusable version, or the update ignored
    /// (Cancel, or a question nobody answered). False with no signal when the updater went
    /// while its question was open.
    bool ShouldUpdateSelf();
    void UpdateSelf();
    bool ShouldUpdateComponent(const std::string& name);
    void UpdatePolicyServer();
    void UpdateOesisInspector();
    void DownloadPath(const QString& path);
    static bool ReadFileText(const QString& path, QString& text);
    /// Moves the package into the user's download folder under a name no file there has, and
    /// asks whether to install it. False when the user did not answer Ok (a question nobody
    /// answered included), or after a failure already reported with UpdateFail (then
    /// m_confirmFailed is set). The updater may be gone when it returns (its session went
    /// while the question was open).
    bool ConfirmInstall(QString& path);
    void InstallPackage(const QString& path);

    void FileDownloadSuccess(std::string file) override;
    void FileDownloadProgress(qint64 total, qint64 totalDownloaded) override;
    void InstallSuccess() override;

    std::string applicationPackageId;
    const UpdatePackage* currentPackage = nullptr;
    QString signatureText;
    QString serverVersion;
    ConnectivityProfile profile;

private:
    // Which file of the current package the next download brings.
    enum class Stage { VersionFile, SignatureFile, Package };

    bool CurrentIsComponent() const;
    void UpdateComponent(const char* id, const char* versionPath);
    void DownloadPackage();
    void Fail(const QString& message, bool ignore);

    Stage m_stage = Stage::Package;
    bool m_confirmFailed = false;
};

extern template class UnixAutoUpdater<MacPackage>;

}  // namespace trelk::qt
