/*
 * Runs one update pass on Linux against the gateway. A kind-1 session first checks its component:
 * OesisInspector when the profile lists it, else PolicyServer. It reaches the application package
 * only when that component is up to date. Any other kind goes straight to the application package.
 * A component takes three downloads, tracked by m_stage: a version file compared with the
 * installed version through EPChecker, a signature file, and the package, which EPChecker
 * installs. The application package is compared with kOwnVersion and offered to the user. It is
 * moved into Downloads, confirmed again and handed to a LinuxInstaller.
 */
#include "trelk/qt/UnixAutoUpdater.h"

#include "UVersion.h"
#include "trelk/qt/EPChecker.h"
#include "ULogEscape.h"
#include "trelk/qt/LogSite.h"
#include "trelk/qt/MessageBox.h"
#include "trelk/qt/ModalQuestion.h"
#include "trelk/qt/Notification.h"
#include "trelk/qt/SystemPaths.h"
#include "trelk/qt/UnixInstaller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

namespace trelk::qt {

namespace {

const char kPolicyServerId[] = "PolicyServer";
const char kOesisInspectorId[] = "OesisInspector";
const char kPolicyServerVersionPath[] = "/public/download/linux_policyserver.tar.ver";
const char kPolicyServerSignaturePath[] = "/public/download/linux_policyserver.tar.md5";
const char kOesisInspectorVersionPath[] = "/public/download/linux_oesisInspector.tar.ver";
const char kOesisInspectorSignaturePath[] = "/public/download/linux_oesisInspector.tar.md5";
// How long the tray warning stays, in milliseconds.
const int kWarningMs = 15000;
const int kVersionParts = 4;

bool Usable(const QString& version)
{
    return UVersion::isValid(CString(version.toUtf8().constData()), kVersionParts);
}

std::vector<unsigned short> Parts(const QString& version)
{
    return UVersion::parseComponents(CString(version.toUtf8().constData()), kVersionParts);
}

// Logs the parsed parts, the same ones the comparisons use, rather than the raw text.
QString Dotted(const QString& version)
{
    QStringList parts;
    for (unsigned short part : Parts(version))
        parts << QString::number(part);
    return parts.join('.');
}

// The profile's first Linux package with this id; null when it has none.
const UpdatePackage* FindPackage(const ConnectivityProfile& profile, const std::string& id)
{
    // The pointer refers into profile's list, so it must be looked up again after profile is
    // assigned, as UpdateComponent and UpdateSelf do.
    for (const UpdatePackage& item : profile.linuxPackages)
        if (item.id == id)
            return &item;
    return nullptr;
}

void TrayWarning(const QString& text)
{
    Notification::Instance(nullptr, 5)->Warning(text, QString(), kWarningMs);
}

// A name in the folder that no file has yet: the wanted one, else with "-1", "-2"... before
// the suffix.
QString FreeName(const QDir& folder, const QString& name)
{
    // With "setup.deb" taken this yields "setup-1.deb", then "setup-2.deb". For "a.tar.gz" the
    // base is "a.tar", giving "a.tar-1.gz". The loop ends only at a free name.
    if (!folder.exists(name))
        return folder.absoluteFilePath(name);
    const QFileInfo info(name);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
    for (int i = 1;; ++i) {
        const QString candidate = QString("%1-%2%3").arg(base).arg(i).arg(suffix);
        if (!folder.exists(candidate))
            return folder.absoluteFilePath(candidate);
    }
}

}  // namespace

std::string getPolicyServerPath()
{
    // The policy server binary is looked for beside the application's executable.
    return QCoreApplication::applicationDirPath().toStdString() + "/trelkPolicyServer";
}

template <class PackageKind>
UnixAutoUpdater<PackageKind>::UnixAutoUpdater(int sessionKind, const QUrl& gatewayUrl, bool appLaunch)
    : AutoUpdater(sessionKind, gatewayUrl, appLaunch)
{
    // Session kind 1 where rpmMarker exists gives "EndpointCheckAppX64.rpm". Any other kind
    // without it gives "NetworkAccessAppX64.deb".
    applicationPackageId = std::string(sessionKind == 1 ? "EndpointCheckApp" : "NetworkAccessApp") + "X64" +
                           (QFileInfo::exists(systemPaths().rpmMarker) ? ".rpm" : ".deb");
}

template <class PackageKind>
void UnixAutoUpdater<PackageKind>::start(const ConnectivityProfile& given)
{
    // Kept for the whole pass, since currentPackage points into this copy.
    profile = given;
    if (sessionKind != 1) {
        UpdateSelf();
        return;
    }
    // A listed OesisInspector is updated in place of PolicyServer.
    if (FindPackage(profile, kOesisInspectorId))
        UpdateOesisInspector();
    else
        UpdatePolicyServer();
}

template <class PackageKind>
void UnixAutoUpdater<PackageKind>::UpdatePolicyServer()
{
    UpdateComponent(kPolicyServerId, kPolicyServerVersionPath);
}

template <class PackageKind>
void UnixAutoUpdater<PackageKind>::UpdateOesisInspector()
{
    UpdateComponent(kOesisInspectorId, kOesisInspectorVersionPath);
}

template <class PackageKind>
void UnixAutoUpdater<PackageKind>::UpdateComponent(const char* id, const char* versionPath)
{
    currentPackage = FindPackage(profile, id);
    if (!currentPackage) {
        Fail(QString("%1 pkg not found in server connectivity profile").arg(id), false);
        return;
    }
    // The stage is set before the download so that FileDownloadSuccess knows which file has
    // arrived.
    m_stage = Stage::VersionFile;
    DownloadPath(versionPath);
}

template <class PackageKind>
void UnixAutoUpdater<PackageKind>::DownloadPath(const QString& path)
{
    QUrl url(gatewayUrl);
    // Only the path is replaced; the gateway's scheme, host and port stay.
    url.setPath(path, QUrl::DecodedMode);
    DownloadFile(url, std::string());
}

template <class PackageKind>
bool UnixAutoUpdater<PackageKind>::ReadFileText(const QString& path, QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    text = QString::fromUtf8(bytes);
    return true;
}

template <class PackageKind>
bool UnixAutoUpdater<PackageKind>::CurrentIsComponent() const
{
    // False for the application package, so the stage checks below apply only to the two
    // components.
    return currentPackage && (currentPackage->id == kPolicyServerId || currentPackage->id == kOesisInspectorId);
}

template <class PackageKind>
void UnixAutoUpdater<PackageKind>::Fail(const QString& message, bool ignore)
{
    EPI_LOG_WARNING("Update pass ended", SEscapeForLog(message.toStdString()));
    emit UpdateFail(message, ignore);
}

template <class PackageKind>
void UnixAutoUpdater<PackageKind>::FileDownloadSuccess(std::string file)
{
    // The base handler runs first, whatever stage follows.
    AutoUpdater::FileDownloadSuccess(file);
    const QString path = QString::fromStdString(file);
    if (CurrentIsComponent() && m_stage == Stage::VersionFile) {
        QString text;
        const bool read = ReadFileText(path, text);
        // The version file is removed whether or not it could be read.
        QFile::remove(path);
        serverVersion = text.trimmed();
        // Installing under a version the daemon would not record makes every later session
        // install again: without a usable server version nothing is installed.
        if (!read || !Usable(serverVersion)) {
            // Passed with ignore set, unlike the other component failures.
            Fail(read ? QString("Server version of %1 is not usable: '%2'")
                            .arg(QString::fromStdString(currentPackage->id), serverVersion)
                      : QString("Failed to read downloaded version of %1").arg(QString::fromStdString(currentPackage->id)),
                 true);
            return;
        }
        // An up-to-date component hands the pass on to the application package.
        if (!ShouldUpdateComponent(currentPackage->id)) {
            EPI_LOG_DETAIL("%1 is up-to-date", currentPackage->id);
            UpdateSelf();
            return;
        }
        m_stage = Stage::SignatureFile;
        DownloadPath(currentPackage->id == kPolicyServerId ? kPolicyServerSignaturePath : kOesisInspectorSignaturePath);
        return;
    }
    if (CurrentIsComponent() && m_stage == Stage::SignatureFile) {
        // Kept in signatureText, because InstallPackage needs it both for the check and for
        // InstallOesisLibs.
        const bool read = ReadFileText(path, signatureText);
        QFile::remove(path);
        if (!read || signatureText.trimmed().isEmpty()) {
            Fail("Failed to read downloaded signature", false);
            return;
        }
        DownloadPackage();
        return;
    }
    // Any other arrival is a package: a component's at Stage::Package, or the application's.
    InstallPackage(path);
}

template <class PackageKind>
void UnixAutoUpdater<PackageKind>::DownloadPackage()
{
    QUrl url(gatewayUrl);
    // The package's source is a path on the gateway, as with the version and signature files.
    url.setPath(QString::fromStdString(currentPackage->source), QUrl::DecodedMode);
    EPI_LOG_DETAIL("Downloading package (ID, pkg)", SEscapeForLog(currentPackage->id), SEscapeForLog(url.toString().toStdString()));
    m_stage = Stage::Package;
    DownloadFile(url, std::string());
}

template <class PackageKind>
bool UnixAutoUpdater<PackageKind>::ShouldUpdateComponent(const std::string& name)
{
    EPChecker checker;
    checker.m_policyServerPath = getPolicyServerPath();
    std::string installed;
    // Only the two components get an installed version; any other name leaves it empty, which
    // counts as needing an update.
    if (name == kOesisInspectorId || name == kPolicyServerId) {
        checker.m_gatewayUrl = gatewayUrl.toString().toStdString();
        checker.m_sessionId = kUpdaterSessionId;
        checker.GetOesisVersion(installed);
    }
    const QString ours = QString::fromStdString(installed);
    // Any version that does not parse means update: an empty installed version returns true here.
    if (ours.isEmpty() || !Usable(ours) || !Usable(serverVersion)) {
        EPI_LOG_WARNING("Failed to get %1 version, updating it", name);
        return true;
    }
    EPI_LOG_DETAIL(formatMessage("%1 version installed (server, our)", name, Dotted(serverVersion), Dotted(ours)));
    return UVersion::isOlder(Parts(ours), Parts(serverVersion));
}

template <class PackageKind>
void UnixAutoUpdater<PackageKind>::UpdateSelf()
{
    currentPackage = FindPackage(profile, applicationPackageId);
    if (!currentPackage) {
        // A missing application package ends the pass with ignore set.
        Fail(QString("Application pkg (%1) not found in server connectivity profile")
                 .arg(QString::fromStdString(applicationPackageId)),
             true);
        return;
    }
    // When it answers false, ShouldUpdateSelf has already emitted the pass's signal, or the
    // updater is gone.
    if (!ShouldUpdateSelf())
        return;
    DownloadPackage();
}

template <class PackageKind>
bool UnixAutoUpdater<PackageKind>::ShouldUpdateSelf()
{
    const QString theirs = QString::fromStdString(currentPackage->version);
    const QString minimum = QString::fromStdString(currentPackage->minVersion);
    if (!Usable(theirs)) {
        EPI_LOG_WARNING("Failed to parse server version '%1'", SEscapeForLog(theirs.toStdString()));
        // The session goes on only when the pass ends with a signal: it goes on with what is
        // installed.
        emit UpdateFail(QString("Failed to parse server version '%1'").arg(theirs), true);
        return false;
    }
    EPI_LOG_DETAIL("Version: our,their,min", Dotted(kOwnVersion), Dotted(theirs), SEscapeForLog(minimum.toStdString()));
    // An own version not older than the server's ends the pass with UpdateSuccess.
    if (!UVersion::isOlder(Parts(kOwnVersion), Parts(theirs))) {
        EPI_LOG_DETAIL("Application is up-to-date");
        emit UpdateSuccess();
        return false;
    }
    const QString offered = Dotted(theirs).toHtmlEscaped();
    // The box belongs to this pass: it ends unanswered if the pass goes meanwhile.
    QPointer<AutoUpdater> self(this);
    const QuestionFor asking(this);
    int answer = QMessageBox::NoButton;
    // The notice is used only when the minimum parses and the own version is below it; otherwise
    // the user gets a yes/no question.
    if (Usable(minimum) && UVersion::isOlder(Parts(kOwnVersion), Parts(minimum))) {
        // A required update: the download follows the notice once the user has closed it.
        answer = showInformation(QObject::tr("Applying software update version %1<br><br><font size='2'>NOTE: This will disconnect all "
                                     "sessions & restart application.<br>NOTE: Please refresh browser after "
                                     "installation</font>")
                                     .arg(offered));
    } else {
        answer = showQuestion(QObject::tr("Software update %1 is available. Do you want to download this update?").arg(offered));
    }
    // A deleted updater returns at once, touching no member and emitting nothing.
    if (!self)
        return false;
    // Only Ok consents: Cancel, and a box nobody answered, leave the update aside.
    if (answer != QMessageBox::Ok) {
        emit UpdateIgnored();
        return false;
    }
    return true;
}

template <class PackageKind>
void UnixAutoUpdater<PackageKind>::InstallPackage(const QString& path)
{
    const bool component = CurrentIsComponent();
    // A component uses the downloaded signature file, and the application the signature field from
    // the profile.
    const QString signature = component ? signatureText : QString::fromStdString(currentPackage->signature);
    const QString id = QString::fromStdString(currentPackage->id);
    if (!VerifySignature(path, signature)) {
        // A file that fails verification is deleted before the failure is reported.
        QFile::remove(path);
        TrayWarning(QObject::tr("Software update failed to verify signature"));
        Fail(QString("Integrity check failed for %1").arg(id), false);
        return;
    }
    if (component) {
        EPChecker checker;
        checker.m_policyServerPath = getPolicyServerPath();
        checker.m_gatewayUrl = gatewayUrl.toString().toStdString();
        checker.m_sessionId = kUpdaterSessionId;
        // The server version is passed in so that the installed version is recorded as what was
        // checked.
        const bool installed = checker.InstallOesisLibs(path.toUtf8().toStdString(), signature.toUtf8().toStdString(),
                                                        serverVersion.toUtf8().toStdString());
        // The package is removed after either result.
        QFile::remove(path);
        if (installed) {
            emit UpdateSuccess();
        } else {
            TrayWarning(QObject::tr("Failed to update"));
            Fail(QString("Failed to update %1").arg(id), false);
        }
        return;
    }
    QString target = path;
    // Reset for each install: ConfirmInstall sets it when it fails on its own and has already
    // called Fail, so InstallIgnored is sent only for a user's refusal.
    m_confirmFailed = false;
    QPointer<AutoUpdater> self(this);
    const bool confirmed = ConfirmInstall(target);
    if (!self)
        return;
    if (!confirmed) {
        if (!m_confirmFailed)
            emit InstallIgnored();
        return;
    }
    // A new installer is made each time, and its signals feed the base class handlers.
    installer.reset(new LinuxInstaller);
    connect(installer.data(), &Installer::Failure, this, &AutoUpdater::InstallFailed);
    connect(installer.data(), &Installer::Success, this, &AutoUpdater::InstallSuccess);
    installer->Install(target.toUtf8().toStdString());
}

template <class PackageKind>
bool UnixAutoUpdater<PackageKind>::ConfirmInstall(QString& path)
{
    QDir folder(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    // mkdir creates only the last folder level; its parent must exist.
    if (!folder.exists() && !QDir().mkdir(folder.absolutePath())) {
        m_confirmFailed = true;
        // On any failure here the downloaded file is removed so it is not left behind.
        QFile::remove(path);
        Fail("Failed to create Downloads directory", false);
        return false;
    }
    // Never over a file of the user's: the package takes a name nobody uses there.
    const QString target = FreeName(folder, QFileInfo(QString::fromStdString(currentPackage->source)).fileName());
    if (!QFile::rename(path, target)) {
        m_confirmFailed = true;
        QFile::remove(path);
        Fail(QString("Failed to rename %1 to %2").arg(path, target), false);
        return false;
    }
    // The caller installs from the new place.
    path = target;
    const QuestionFor asking(this);
    return showQuestion(QObject::tr("Updates downloaded at %1. Do you want to install it? <br><br><font size='2'>NOTE: Please "
                            "install appropriate package manually if native installer fail.<br>NOTE: This will "
                            "disconnect all sessions & restart application.<br>NOTE: Please refresh browser after "
                            "installation<br></font>")
                            .arg(target.toHtmlEscaped())) == QMessageBox::Ok;
}

template <class PackageKind>
void UnixAutoUpdater<PackageKind>::FileDownloadProgress(qint64 total, qint64 totalDownloaded)
{
    AutoUpdater::FileDownloadProgress(total, totalDownloaded);
    // The label is set only once, on the first progress report after it was empty, and only with a
    // current package.
    if (!progressDialog || !progressDialog->labelText().isEmpty() || !currentPackage)
        return;
    // At application launch, OesisInspector gets a general label instead of its id and version.
    if (currentPackage->id == kOesisInspectorId && appLaunch)
        progressDialog->setLabelText(QObject::tr("Updating EndPoint Inspection Components"));
    else
        progressDialog->setLabelText(QObject::tr("Downloading %1 update v%2")
                                         .arg(QString::fromStdString(currentPackage->id),
                                              QString::fromStdString(currentPackage->version)));
}

template <class PackageKind>
void UnixAutoUpdater<PackageKind>::InstallSuccess()
{
    AutoUpdater::InstallSuccess();
    // After a component's install succeeds, the pass goes on to the application package.
    if (CurrentIsComponent())
        UpdateSelf();
}

// Explicit instantiation: this kind is the one built from these definitions.
template class UnixAutoUpdater<MacPackage>;

}  // namespace trelk::qt
