#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

// Mode selectors of PackageInstaller::setFilePermissions.
enum InspectorModes : uint32_t {
    INSPECTOR_MODES_ROOT = 0, // rwxr-xr-x: the super-user's shared folder
    INSPECTOR_MODES_USER = 1, // rwx------: a user's own folder (any other value counts as this)
};

// Installs a signed inspector package (a tar archive, compressed or not) into an inspectors
// folder. The package is copied into a private unnamed file first; that copy is verified and
// unpacked, so a package replaced after its verification is never installed. tar runs without
// a shell, reads the copy, unpacks into a fresh private folder inside the inspectors folder,
// and only an archive whose members are all plain files, folders, hard links and symbolic
// links that stay inside it, also beside the links already in the folder, is moved into
// place. A refused package leaves the folder, its version file included, as it was.
//
// Every operation stands alone; the class has no state. Failures are logged and answered;
// only the file-system errors of testing the package path and of removing the old version
// file leave install() as exceptions.
class PackageInstaller {
public:
    // Verifies the package with the built-in certificate, unpacks it into folder and, when the
    // archive brought no versionFileName, writes version into it. True when the archive was
    // unpacked (whether or not the version file could be written).
    static bool install(const std::string& packagePath, const std::string& signature, const std::string& version,
                        const std::string& folder, const std::string& versionFileName);

    // Unpacks the archive at packagePath into folder (created when missing, and made
    // reachable: the folder and its parent get rwxr-xr-x added and group/other write removed).
    // No signature is checked here.
    static bool expandTarArchive(const std::string& packagePath, const std::string& folder);

    // Adds, then removes, the permission bits of the selector (InspectorModes) on everything
    // below folder (not the folder itself; links are neither entered nor followed, so their
    // targets keep their modes). The first error ends the walk; nothing leaves this function.
    static void setFilePermissions(boost::filesystem::path folder, uint32_t modeSelector);

    // Writes version (exactly four numbers, as UVersion checks them) into filePath without a
    // line end. False, logged, for another version text or a file that cannot be written.
    static bool WriteMetadataToFile(const std::string& version, const std::string& filePath);

    // Seams for tests; the defaults serve the daemon.
    struct Hooks {
        // tar candidates, the first that exists is used.
        std::vector<std::string> tarPrograms{"/bin/tar", "/usr/bin/tar", "/usr/local/bin/tar"};
        // Called after the signature is verified and before anything is unpacked.
        std::function<void()> afterVerification;
    };
    static Hooks& TestHooks();
};

// The first line (up to, not including, the first line feed) of folder + "/" + fileName,
// read as SReadSmallFile reads (no link followed, a regular file only, at most 64 KiB).
// False when the file is missing, unreadable or no regular file, or its first line is empty.
bool ReadFirstLine(const std::string& folder, const std::string& fileName, std::string& line);
