#include "OesisPackage.h"

#include <unistd.h>

#include "OesisChecker.h"
#include "PackageInstaller.h"
#include "PolicyServerCommand.h"
#include "ULogConfiguration.h"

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
