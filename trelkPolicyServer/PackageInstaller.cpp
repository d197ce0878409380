#include "PackageInstaller.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "CSignature.h"
#include "IUErrorLog.h"
#include "MergedLinks.h"
#include "ULogEscape.h"
#include "TarArchive.h"
#include "TrelkDownload.h"
#include "UFormatter.h"
#include "USmallFile.h"
#include "UVersion.h"
#include "trelk/system/UniqueFd.h"
#include "m_strings.h"

namespace fs = boost::filesystem;

namespace {

const char* const INSTALL =
    "bool PackageInstaller::install(const std::string&, const std::string&, const std::string&, const std::string&, "
    "const std::string&)";
const char* const EXPAND = "bool PackageInstaller::expandTarArchive(const std::string&, const std::string&)";
const char* const SET_PERMISSIONS = "void PackageInstaller::setFilePermissions(boost::filesystem::path, uint32_t)";
const char* const WRITE_METADATA = "bool PackageInstaller::WriteMetadataToFile(const std::string&, const std::string&)";

// Four numbers, as in 4.3.1200.0.
constexpr unsigned long kVersionElements = 4;

// "label, value", as the log lines of the installer read.
template <class Value>
UFormatter labelled(const char* label, const Value& value)
{
    return formatMessage("%1", label, value);
}

std::string errorText(int error)
{
    return std::strerror(error);
}

// What a guarded step logs when it throws.
struct StepFailure
{
    const char* function;    // the log line's function field
    const char* label;       // what failed, first in the line
    std::string subject;     // the file or folder: the line's value when the failure has no text
    bool subjectBeforeText;  // whether the subject also comes before the failure's own text
};

// The installer's catch ladder: answers what body answers, or false once the failure is
// logged at error level ("label, text" for a std::exception, "label, subject" otherwise).
template <class Body>
bool guarded(const StepFailure& failure, Body&& body)
{
    try {
        return body();
    } catch (const std::exception& error) {
        const std::string text = SEscapeForLog(error.what());
        const std::string subject = SEscapeForLog(failure.subject);
        if (failure.subjectBeforeText)
            ULOG_AT(ulog::kError, "", failure.function, formatMessage("%1", failure.label, subject.c_str(), text.c_str()));
        else
            ULOG_AT(ulog::kError, "", failure.function, labelled(failure.label, text.c_str()));
    } catch (...) {
        ULOG_AT(ulog::kError, "", failure.function, labelled(failure.label, SEscapeForLog(failure.subject).c_str()));
    }
    return false;
}

// Opens path for reading without following it into a named pipe or device: only a regular
// file is answered.
UniqueFd openRegular(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info;
    if (fd.valid() && (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))) {
        fd.reset();
        errno = EINVAL;
    }
    return fd;
}

// Copies the size bytes of from; false (EFBIG) when from yields more, as a pseudo-file does.
bool copyAll(int from, int to, uint64_t size)
{
    char buffer[65536];
    uint64_t copied = 0;
    for (;;) {
        // One byte past the size is asked for too, to see whether the file ends there.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, size - copied + 1));
        const ssize_t n = ::read(from, buffer, want);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        copied += static_cast<uint64_t>(n);
        if (copied > size) {
            errno = EFBIG;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (written < 0 && errno != EINTR)
                return false;
            done += written > 0 ? written : 0;
        }
    }
}

// A file nobody else can name or open: unnamed (O_TMPFILE) where the file system allows it,
// else created 0600 in a fresh 0700 folder and unlinked at once.
UniqueFd privateFile()
{
    const std::string folder = static_cast<const char*>(SGetTempFolder());
    UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.valid())
        return fd;
    std::string pattern = folder + "/trelk-package-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return fd;
    const std::string path = pattern + "/package";
    fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    ::unlink(path.c_str());
    ::rmdir(pattern.c_str());
    return fd;
}

// A private copy of the regular file at path, of at most MAX_DOWNLOAD_SIZE bytes and at most
// the size it states; invalid, with errno (EFBIG past either), when it cannot be made.
UniqueFd privateCopy(const std::string& path)
{
    UniqueFd source = openRegular(path);
    if (!source.valid())
        return source;
    struct stat info;
    if (::fstat(source.get(), &info) != 0)
        return UniqueFd();
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size > MAX_DOWNLOAD_SIZE) {
        errno = EFBIG;
        return UniqueFd();
    }
    UniqueFd copy = privateFile();
    if (!copy.valid() || !copyAll(source.get(), copy.get(), size)) {
        const int error = errno;
        copy.reset();
        errno = error;
    }
    return copy;
}

// Removes its folder, with everything in it, when it goes.
class PrivateFolder {
public:
    explicit PrivateFolder(const std::string& parent)
    {
        std::string pattern = parent + "/.install-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw fs::filesystem_error("cannot create the unpacking folder", fs::path(parent),
                                       boost::system::error_code(errno, boost::system::generic_category()));
        m_path = pattern;
    }
    ~PrivateFolder()
    {
        boost::system::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

bool isBelow(const fs::path& path, const fs::path& root)
{
    const fs::path relative = path.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

// Where a link on the unpacked tree leads, with every link on the way followed as the system
// follows them; empty when it cannot be resolved (a loop, for one).
fs::path resolvedTarget(const fs::path& link)
{
    boost::system::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    if (error || target.is_absolute())
        return fs::path();
    const fs::path resolved = fs::weakly_canonical(link.parent_path() / target, error);
    return error ? fs::path() : resolved;
}

// What tar left must be plain files, folders and links that stay inside; checked on the
// unpacked tree as well as on the listing, so that nothing tar does on its own slips through.
// Links are resolved on the tree itself, so a chain of links that each look inside on paper
// but lead outside together is refused; a file with more names than the tree holds is a
// hard link to something outside.
bool treeIsSafe(const fs::path& root, std::string& reason)
{
    const fs::path top = fs::canonical(root);
    // Per file with several names: the names it has, and those found in the tree.
    std::map<std::pair<dev_t, ino_t>, std::pair<nlink_t, nlink_t>> names;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        const fs::file_status status = it->symlink_status();
        const std::string inside = it->path().lexically_relative(root).string();
        if (fs::is_directory(status))
            continue;
        if (fs::is_regular_file(status)) {
            struct stat info;
            if (::lstat(it->path().c_str(), &info) != 0)
                throw fs::filesystem_error("cannot examine a member", it->path(),
                                           boost::system::error_code(errno, boost::system::generic_category()));
            if (info.st_nlink > 1) {
                auto& counted = names[{info.st_dev, info.st_ino}];
                counted.first = info.st_nlink;
                ++counted.second;
            }
            continue;
        }
        if (fs::is_symlink(status) && isBelow(resolvedTarget(it->path()), top))
            continue;
        reason = "refused member: " + inside;
        return false;
    }
    for (const auto& file : names) {
        if (file.second.second < file.second.first) {
            reason = "refused member: a hard link to a file outside the package";
            return false;
        }
    }
    return true;
}

// Moves every entry of from into to, merging folders that exist in both; files and links in
// to are replaced (each replacement is atomic). Throws fs::filesystem_error.
void moveInto(const fs::path& from, const fs::path& to)
{
    for (fs::directory_iterator it(from), end; it != end; ++it) {
        const fs::path target = to / it->path().filename();
        const fs::file_status existing = fs::symlink_status(target);
        if (fs::is_directory(it->symlink_status())) {
            if (fs::is_directory(existing)) {
                moveInto(it->path(), target);
                continue;
            }
            if (fs::exists(existing))
                fs::remove(target);
        } else if (fs::is_directory(existing)) {
            throw fs::filesystem_error("a folder is in the way", target,
                                       boost::system::error_code(EISDIR, boost::system::generic_category()));
        }
        fs::rename(it->path(), target);
    }
}

std::string findTar()
{
    for (const std::string& candidate : PackageInstaller::TestHooks().tarPrograms) {
        boost::system::error_code error;
        if (fs::exists(candidate, error))
            return candidate;
    }
    return std::string();
}

// Unpacks the archive on fd into folder. beforeChange runs once the archive has been vetted
// and unpacked privately, right before the folder's contents change.
bool expand(int fd, const std::string& packagePath, const std::string& folder,
            const std::function<void()>& beforeChange)
{
    const StepFailure failure{EXPAND, "Could not expand tar file", packagePath, false};
    std::unique_ptr<PrivateFolder> staging;
    const bool unpacked = guarded(failure, [&] {
        const std::string tar = findTar();
        if (tar.empty()) {
            ULOG_AT(ulog::kError, "", EXPAND, "Could not get tar util path");
            return false;
        }
        if (!fs::is_directory(folder) && !fs::create_directories(folder)) {
            ULOG_AT(ulog::kError, "", EXPAND, "Could not create installation directory");
            return false;
        }
        for (const fs::path& path : {fs::path(folder + "/.."), fs::path(folder)}) {
            fs::permissions(path, fs::perms(0755) | fs::add_perms);
            fs::permissions(path, fs::perms(0022) | fs::remove_perms);
        }

        // Same file system as the folder, so that the result moves into place by renaming.
        staging.reset(new PrivateFolder(folder));
        const TarArchive archive(tar, fd);
        std::string reason;
        if (!archive.Vet(reason) || !archive.ExtractTo(staging->path().string(), reason) ||
            !treeIsSafe(staging->path(), reason) || !MergedLinksStayInside(staging->path(), folder, reason)) {
            ULOG_AT(ulog::kError, "", EXPAND, labelled("Failed to expand the package", SEscapeForLog(reason).c_str()));
            return false;
        }
        return true;
    });
    if (!unpacked)
        return false;

    if (beforeChange)
        beforeChange(); // outside the catch: its file-system errors end the command
    return guarded(failure, [&] {
        moveInto(staging->path(), folder);
        return true;
    });
}

} // namespace

PackageInstaller::Hooks& PackageInstaller::TestHooks()
{
    static Hooks hooks;
    return hooks;
}

bool PackageInstaller::install(const std::string& packagePath, const std::string& signature,
                               const std::string& version, const std::string& folder,
                               const std::string& versionFileName)
{
    if (!fs::exists(fs::path(packagePath)) || signature.empty()) {
        ULOG_AT(ulog::kError, "", INSTALL, "Not a valid file or signature");
        return false;
    }
    // Verify and unpack one private copy: whatever happens to the path afterwards is not read.
    UniqueFd package = privateCopy(packagePath);
    if (!package.valid()) {
        ULOG_AT(ulog::kError, "", INSTALL,
                formatMessage("%1", "Could not read the package", SEscapeForLog(packagePath).c_str(), errorText(errno).c_str()));
        return false;
    }
    CSignature verifier;
    if (!verifier.VerifyFileSignature(package.get(), signature)) {
        ULOG_AT(ulog::kError, "", INSTALL, labelled("Signature verification fails", SEscapeForLog(signature).c_str()));
        return false;
    }
    if (TestHooks().afterVerification)
        TestHooks().afterVerification();

    const fs::path versionFile = folder + "/" + versionFileName;
    // The old version file goes right before the folder changes, so that an installation
    // that fails half-way shows no version; a refused archive keeps it.
    const bool result = expand(package.get(), packagePath, folder, [&versionFile] {
        if (fs::exists(versionFile))
            fs::remove(versionFile);
    });
    if (result && !fs::exists(versionFile))
        WriteMetadataToFile(version, versionFile.string());
    return result;
}

bool PackageInstaller::expandTarArchive(const std::string& packagePath, const std::string& folder)
{
    UniqueFd package = openRegular(packagePath);
    if (!package.valid()) {
        ULOG_AT(ulog::kError, "", EXPAND, labelled("Could not expand tar file", SEscapeForLog(packagePath).c_str()));
        return false;
    }
    return expand(package.get(), packagePath, folder, nullptr);
}

void PackageInstaller::setFilePermissions(fs::path folder, uint32_t modeSelector)
{
    const bool shared = modeSelector == INSPECTOR_MODES_ROOT;
    const fs::perms added = shared ? fs::perms(0755) : fs::perms(0700);
    const fs::perms removed = shared ? fs::perms(0022) : fs::perms(0077);
    (void)guarded({SET_PERMISSIONS, "Could not set file permissions", folder.string(), false}, [&] {
        for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
            // Never through a link: its target may be anything, anywhere.
            if (fs::is_symlink(it->symlink_status()))
                continue;
            fs::permissions(it->path(), added | fs::add_perms);
            fs::permissions(it->path(), removed | fs::remove_perms);
        }
        return true;
    });
}

bool PackageInstaller::WriteMetadataToFile(const std::string& version, const std::string& filePath)
{
    return guarded({WRITE_METADATA, "Failed to update:", filePath, true}, [&] {
        if (!UVersion::isValid(CString(version.c_str()), kVersionElements)) {
            ULOG_AT(ulog::kDetail, "", WRITE_METADATA, labelled("Invalid version:", SEscapeForLog(version).c_str()));
            return false;
        }
        UniqueFd file(::open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
        if (!file.valid()) {
            ULOG_AT(ulog::kDetail, "", WRITE_METADATA, labelled("Could not update", SEscapeForLog(filePath).c_str()));
            return false;
        }
        for (size_t done = 0; done < version.size();) {
            const ssize_t written = ::write(file.get(), version.data() + done, version.size() - done);
            if (written < 0 && errno != EINTR)
                throw std::runtime_error(errorText(errno));
            done += written > 0 ? static_cast<size_t>(written) : 0;
        }
        if (::close(file.release()) != 0)
            throw std::runtime_error(errorText(errno));
        return true;
    });
}

bool ReadFirstLine(const std::string& folder, const std::string& fileName, std::string& line)
{
    std::string text;
    line.clear();
    if (!SReadSmallFile(folder + "/" + fileName, text))
        return false;
    line = text.substr(0, text.find('\n'));
    return !line.empty();
}
