#include "OesisPackage.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <unistd.h>

#include "IUErrorLog.h"
#include "InstallFolderLock.h"
#include "OesisChecker.h"
#include "PackageInstaller.h"
#include "PolicyServerCommand.h"
#include "UFormatter.h"
#include "ULogConfiguration.h"
#include "ULogEscape.h"

namespace {

const char kInstallFunction[] =
    "bool InstallOesisPackage(const std::string&, const std::string&, const std::string&)";

// The desktop program gives an install command 60 seconds in all: an installation waits for
// another one into the same folder at most half of that, which leaves it the other half.
constexpr std::chrono::seconds kInstallTurnWait{30};

} // namespace

std::string GetUserInspectorsFolder()
{
    // Without a home folder there is none: a relative or root-level folder is no user's own.
    return SGetUserFolderPath("/Inspectors", "");
}

bool GetInspectorsFolder(std::string& folder)
{
    folder = getuid() == 0 ? std::string(ROOT_INSPECTORS_FOLDER) : GetUserInspectorsFolder();
    return !folder.empty();
}

bool ReadInspectorVersion(std::string& version)
{
    std::string folder;
    return GetInspectorsFolder(folder) && ReadFirstLine(folder, INSPECTOR_VERSION_FILE, version);
}

bool InstallOesisPackage(const std::string& packagePath, const std::string& signature, const std::string& version)
{
    std::string folder;
    // Without a home folder there is nowhere to install to; a relative folder would land in
    // whatever the working directory is.
    if (!GetInspectorsFolder(folder))
        return false;
    // One installation at a time, from the vetting of the package against the folder to the
    // last mode set: another one's links moved in meanwhile would escape the vetting, and its
    // unpacking folder would come and go under the walks. Without the turn nothing is
    // touched, modes neither: whoever holds it sets them.
    InstallFolderLock turn;
    switch (turn.Acquire(folder, kInstallTurnWait)) {
    case InstallFolderLock::Outcome::HELD:
        break;
    case InstallFolderLock::Outcome::BUSY:
        ULOG_AT(ulog::kError, "", kInstallFunction,
                formatMessage("%1", "Another installation is under way, quit install", SEscapeForLog(folder).c_str()));
        return false;
    case InstallFolderLock::Outcome::FAILED: {
        const std::string reason = std::strerror(errno);
        ULOG_AT(ulog::kError, "", kInstallFunction,
                formatMessage("%1", "Could not lock the installation folder",
                              SEscapeForLog(InstallFolderLock::PathFor(folder)).c_str(), reason.c_str()));
        return false;
    }
    }
    const bool installed = PackageInstaller::install(packagePath, signature, version, folder, INSPECTOR_VERSION_FILE);
    // The modes are set also after a failed installation: a partial unpack must not stay open.
    PackageInstaller::setFilePermissions(folder, getuid() == 0 ? INSPECTOR_MODES_ROOT : INSPECTOR_MODES_USER);
    return installed;
}

boost::shared_ptr<DynamicLib> GetInspectorLibrary(int interfaceVersion)
{
    static boost::shared_ptr<DynamicLib> version3;
    static boost::shared_ptr<DynamicLib> version4;
    boost::shared_ptr<DynamicLib>& library = interfaceVersion == 4 ? version4 : version3;
    if (!library)
        library = OesisChecker::GetInspectorFileName(interfaceVersion); // a failed load keeps nothing
    return library;
}
