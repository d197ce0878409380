/*
 * Removes one URL scheme's entries from browser preference files in a user's home folder. The user
 * is first asked to close matching browser processes. Then the ".config/google-chrome" tree has
 * its "Local State" and "Default/Preferences" JSON edited under "excluded_schemes", and each
 * profile under ".mozilla/firefox" has handlers.json and mimeTypes.rdf edited. Files are opened
 * relative to folder descriptors through UserTree, which refuses symbolic links and other owners'
 * files when the target user is not the effective user. Each file is read up to a size limit,
 * edited in memory and rewritten only when it changed, keeping its mode and owner. Per-file errors
 * are gathered into one exception.
 */
#include "trelk/qt/BrowserPreferencesCleanup.h"

#include "IUErrorLog.h"
#include "UCatch.h"
#include "UException.h"
#include "UFileReplace.h"
#include "UUserEnvironment.h"
#include "trelk/qt/MessageBox.h"
#include "trelk/qt/ModalQuestion.h"
#include "trelk/qt/PreferenceEdits.h"

#include <QCoreApplication>
#include <QPushButton>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trelk {
namespace qt {

namespace {

// Uses getpwnam_r with a 16 KiB buffer. It returns false on a call error, including a buffer too
// small for the entry, or when no such user exists. A null pw_dir gives an empty home.
bool PasswordLookup(const std::string& name, UserHome& found)
{
    struct passwd entry;
    struct passwd* result = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result)
        return false;
    found.home = entry.pw_dir ? entry.pw_dir : "";
    found.uid = entry.pw_uid;
    found.gid = entry.pw_gid;
    return true;
}

// A function-local static, so a lookup installed with setUserLookup applies to every later call in
// the process.
UserLookup& CurrentLookup()
{
    static UserLookup lookup = PasswordLookup;
    return lookup;
}

std::string ErrorText(int error)
{
    return std::strerror(error);
}

// A path as the error texts quote it: in double quotes, with a double quote or an ampersand
// inside preceded by an ampersand.
std::string Quoted(const std::string& path)
{
    // For example, the path a"b&c becomes "a&"b&&c", with the outer quotes added.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '&')
            quoted += '&';
        quoted += c;
    }
    return quoted + "\"";
}

// A move-only owner of one file descriptor, with -1 meaning none. A move leaves the source at -1,
// so each descriptor is closed exactly once.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Descriptor(Descriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        // The self-move check keeps the object from closing the descriptor it is about to keep.
        if (this != &other) {
            if (m_fd >= 0)
                close(m_fd);
            m_fd = other.m_fd;
            other.m_fd = -1;
        }
        return *this;
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The home folder of the user whose files are cleaned. For another user than the one this
// process runs as, folders and files are opened one component at a time without following
// symbolic links, and only files that user owns are accepted.
class UserTree
{
public:
    explicit UserTree(const std::string& user)
    {
        // getHomeFolder throws when the user lookup fails, so the second lookup below is reached
        // only after the same lookup has already succeeded once.
        m_home = getHomeFolder(user);
        if (user.empty()) {
            m_uid = geteuid();
        } else {
            UserHome found;
            CurrentLookup()(user, found);
            m_uid = found.uid;
        }
        // Strict mode holds when the target uid differs from the effective uid, for example a root
        // process cleaning another user's files. For the process's own user, links are followed.
        m_strict = m_uid != geteuid();
    }

    const std::string& Home() const { return m_home; }

    // The folder below home at `relative` ("a/b"), or an invalid descriptor with errno set.
    Descriptor OpenFolder(const std::string& relative) const
    {
        // The home folder itself is opened with an ordinary open, which may follow links. Only the
        // components below it go through OpenAt.
        Descriptor current(open(m_home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        size_t begin = 0;
        while (current.valid() && begin < relative.size()) {
            size_t slash = relative.find('/', begin);
            if (slash == std::string::npos)
                slash = relative.size();
            const std::string component = relative.substr(begin, slash - begin);
            begin = slash + 1;
            // Empty components, as in "a//b" or from a trailing slash, are skipped.
            if (component.empty())
                continue;
            const int next = OpenAt(current.get(), component, O_RDONLY | O_DIRECTORY);
            // errno is saved because assigning to `current` closes the previous descriptor, and
            // that close may change errno. It is restored so the caller sees the error from
            // openat.
            const int error = errno;
            current = Descriptor(next);
            errno = error;
        }
        return current;
    }

    int OpenAt(int folder, const std::string& name, int flags) const
    {
        // In strict mode O_NOFOLLOW makes an open of a symbolic link fail with ELOOP.
        return openat(folder, name.c_str(), flags | O_CLOEXEC | (m_strict ? O_NOFOLLOW : 0));
    }

    bool Strict() const { return m_strict; }
    uid_t Uid() const { return m_uid; }

private:
    std::string m_home;
    uid_t m_uid = 0;
    bool m_strict = false;
};

// `status` is taken by fstat on the same descriptor that is read. writeWholeFile later reuses it
// to restore the owner and mode.
struct FileContent {
    std::string text;
    struct stat status;
};

// Reads `name` in `folder`; false when there is no such file (nothing to clean). Throws for
// every other problem: a link not followed, a file of another owner, a file over the limit.
bool readFileLimited(const UserTree& tree, int folder, const std::string& name, const std::string& path,
                     long long limit, FileContent& content)
{
    // O_NONBLOCK keeps an open of a FIFO from blocking before the regular-file check below rejects
    // it.
    Descriptor fd(tree.OpenAt(folder, name, O_RDONLY | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno == ENOENT)
            return false;
        // In strict mode ELOOP means the final component is a link that O_NOFOLLOW refused.
        if (errno == ELOOP && tree.Strict())
            throw std::runtime_error("File " + Quoted(path) + " is a symbolic link, not followed");
        throw std::runtime_error("File " + Quoted(path) + " cannot be opened: " + ErrorText(errno));
    }
    if (fstat(fd.get(), &content.status) != 0)
        throw std::runtime_error("File " + Quoted(path) + ": " + ErrorText(errno));
    if (!S_ISREG(content.status.st_mode))
        throw std::runtime_error("File " + Quoted(path) + " is not a regular file");
    if (tree.Strict() && content.status.st_uid != tree.Uid())
        throw std::runtime_error("File " + Quoted(path) + " does not belong to the user, not edited");
    // The size is checked against fstat here and again as data arrives, because the file can grow
    // between the two.
    if (content.status.st_size > limit)
        throw std::runtime_error("File " + Quoted(path) + " is too big (more than " + std::to_string(limit) +
                                 " bytes)");
    content.text.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("File " + Quoted(path) + " cannot be read: " + ErrorText(errno));
        }
        if (got == 0)
            break;
        content.text.append(buffer, static_cast<size_t>(got));
        // Reading stops by throwing once the text passes the limit. At most one more buffer than
        // the limit has then been held.
        if (static_cast<long long>(content.text.size()) > limit)
            throw std::runtime_error("File " + Quoted(path) + " is too big (more than " + std::to_string(limit) +
                                     " bytes)");
    }
    return true;
}

// Replaces the file with the text, keeping its owner and mode.
void writeWholeFile(const std::string& text, int folder, const std::string& name, const std::string& path,
                    const struct stat& original)
{
    UFileReplaceOptions options;
    // Only the permission bits are kept, including setuid, setgid and sticky. The file type bits
    // are dropped.
    options.mode = original.st_mode & 07777;
    // The owner is set only when the original owner or group differs from the process's effective
    // ids, for example when root rewrites another user's file.
    options.setOwner = original.st_uid != geteuid() || original.st_gid != getegid();
    options.uid = original.st_uid;
    options.gid = original.st_gid;
    const int error = SReplaceFileAt(folder, name, text, options);
    // SReplaceFileAt returns an error number, which is then passed to strerror.
    if (error != 0)
        throw std::runtime_error("File " + Quoted(path) + " cannot be written: " + ErrorText(error));
}

// Applies the edit for every scheme and writes the file when anything changed. False when the
// file is missing: nothing to clean.
bool editPreferenceFile(const UserTree& tree, int folder, const std::string& name, const std::string& path,
                        const std::vector<std::string>& schemes, const PreferenceEdit& edit)
{
    FileContent content;
    if (!readFileLimited(tree, folder, name, path, kPreferenceFileLimit, content))
        return false;
    bool changed = false;
    try {
        for (const std::string& scheme : schemes)
            changed = edit(content.text, scheme) || changed;
    } catch (const std::runtime_error& e) {
        // Errors from an edit are raised again with the file's quoted path in front.
        throw std::runtime_error("File " + Quoted(path) + ": " + e.what());
    }
    // A file the edits left unchanged is not rewritten, so its timestamps and inode stay as they
    // were.
    if (changed)
        writeWholeFile(content.text, folder, name, path, content.status);
    return true;
}

PreferenceEdit JsonEdit(const std::string& key)
{
    // The key is captured by value, so the edit stays valid after the caller's string is gone.
    return [key](std::string& text, const std::string& scheme) { return removeJsonSchemeEntry(text, scheme, key); };
}

// A Firefox profile's two files, `folder` being the profile's path with its final "/".
void cleanupHandlersJson(const UserTree& tree, int profile, const std::string& folder,
                         const std::vector<std::string>& schemes)
{
    editPreferenceFile(tree, profile, "handlers.json", folder + "handlers.json", schemes, JsonEdit("schemes"));
}

void cleanupMimeTypesRdf(const UserTree& tree, int profile, const std::string& folder,
                         const std::vector<std::string>& schemes)
{
    editPreferenceFile(tree, profile, "mimeTypes.rdf", folder + "mimeTypes.rdf", schemes, removeRdfSchemeEntries);
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    // For example, EndsWith("abc Crash Reports", "Crash Reports") is true.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void WriteRecord(const char* text)
{
    // Records are dropped when no error log is set.
    if (g_pErrorLog)
        g_pErrorLog->WriteTextAlways((std::string(text) + "\n").c_str());
}

// The catch sequence's site for the cleanup's steps: the application object's file label.
UCatchSite Site(const char* label, int line)
{
    return UCatchSite{label, "cleanupBrowserPreferences", "/CustomQApplication", line};
}

}  // namespace

// An empty lookup restores the default getpwnam_r lookup. The previous lookup is returned so a
// caller can put it back.
UserLookup setUserLookup(UserLookup lookup)
{
    UserLookup previous = CurrentLookup();
    CurrentLookup() = lookup ? std::move(lookup) : UserLookup(PasswordLookup);
    return previous;
}

std::string getHomeFolder(const std::string& user)
{
    // HOME must be set even when a user is named. For a named user, the home comes from the lookup
    // and not from HOME.
    std::string home;
    if (!SGetUserEnvironment().GetHomeVariable(home))
        throw std::runtime_error("HOME is not set");
    if (user.empty())
        return home;
    UserHome found;
    if (!CurrentLookup()(user, found))
        throw std::runtime_error("failed to get home folder for user: " + user);
    return found.home;
}

std::string formatIssues(const std::vector<std::runtime_error>& issues)
{
    // For example, issues "a" and "b" give "...operation: #1:a; #2:b; ".
    std::string text = "Multiple issues occured during operation: ";
    for (size_t i = 0; i < issues.size(); ++i)
        text += "#" + std::to_string(i + 1) + ":" + issues[i].what() + "; ";
    return text;
}

void cleanupChromePreferences(const std::vector<std::string>& schemes, const std::string& user)
{
    const UserTree tree(user);
    const std::string relative = ".config/google-chrome";
    const std::string base = tree.Home() + "/" + relative + "/";
    std::vector<std::runtime_error> issues;
    Descriptor chrome = tree.OpenFolder(relative);
    // OpenFolder leaves errno from the failing open. ENOENT at any level means there is nothing to
    // clean.
    if (!chrome.valid()) {
        if (errno == ENOENT)
            return;
        throw std::runtime_error("Folder " + Quoted(base) + " cannot be opened: " + ErrorText(errno));
    }
    // Chrome without "Local State" has never run for this user: nothing of it to clean.
    try {
        // A missing "Local State" ends the cleanup at once. A failing one is recorded, and the
        // Default profile is still tried.
        if (!editPreferenceFile(tree, chrome.get(), "Local State", base + "Local State", schemes,
                                JsonEdit("excluded_schemes")))
            return;
    } catch (const std::runtime_error& e) {
        issues.push_back(e);
    }
    try {
        Descriptor profile(tree.OpenAt(chrome.get(), "Default", O_RDONLY | O_DIRECTORY));
        if (profile.valid())
            editPreferenceFile(tree, profile.get(), "Preferences", base + "Default/Preferences", schemes,
                               JsonEdit("excluded_schemes"));
        else if (errno != ENOENT)
            throw std::runtime_error("Folder " + Quoted(base + "Default") + " cannot be opened: " + ErrorText(errno));
    } catch (const std::runtime_error& e) {
        issues.push_back(e);
    }
    // Both issues are combined into one exception only after both steps have run.
    if (!issues.empty())
        throw std::runtime_error(formatIssues(issues));
}

void cleanupFirefoxPreferences(const std::vector<std::string>& schemes, const std::string& user)
{
    const UserTree tree(user);
    const std::string relative = ".mozilla/firefox";
    const std::string base = tree.Home() + "/" + relative + "/";
    Descriptor firefox = tree.OpenFolder(relative);
    if (!firefox.valid()) {
        if (errno == ENOENT)
            return;
        throw std::runtime_error("One or multiple errors occured during cleanup: Folder " + Quoted(base) +
                                 " cannot be opened: " + ErrorText(errno) + "; ");
    }
    std::vector<std::string> profiles;
    {
        // fdopendir takes ownership of the descriptor it gets, and closedir closes it. The
        // duplicate keeps `firefox` open for the fstatat and openat calls below.
        DIR* listing = fdopendir(dup(firefox.get()));
        if (!listing)
            throw std::runtime_error("One or multiple errors occured during cleanup: Folder " + Quoted(base) +
                                     " cannot be listed: " + ErrorText(errno) + "; ");
        // A dup shares the file offset of its source, so the listing is rewound to start at the
        // beginning.
        rewinddir(listing);
        while (dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            // Names ending in "Crash Reports" are never treated as profiles.
            if (name == "." || name == ".." || EndsWith(name, "Crash Reports"))
                continue;
            profiles.push_back(name);
        }
        closedir(listing);
    }

    std::string errors;
    for (const std::string& name : profiles) {
        // A profile is a real folder (never a link) that holds "prefs.js".
        struct stat status;
        // AT_SYMLINK_NOFOLLOW skips a link to a folder even outside strict mode.
        if (fstatat(firefox.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode))
            continue;
        Descriptor profile(tree.OpenAt(firefox.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        // A folder without "prefs.js", or one that cannot be opened, is passed over without an
        // error.
        if (!profile.valid() || fstatat(profile.get(), "prefs.js", &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const std::string folder = base + name + "/";
        // Each file has its own try, so one failure stops neither the other file nor the remaining
        // profiles.
        try {
            cleanupHandlersJson(tree, profile.get(), folder, schemes);
        } catch (const std::runtime_error& e) {
            errors += std::string(e.what()) + "; ";
        }
        try {
            cleanupMimeTypesRdf(tree, profile.get(), folder, schemes);
        } catch (const std::runtime_error& e) {
            errors += std::string(e.what()) + "; ";
        }
    }
    if (!errors.empty())
        throw std::runtime_error("One or multiple errors occured during cleanup: " + errors);
}

std::vector<ProcessInfo> listRunningBrowsers()
{
    system::ProcessMatcher chrome;
    chrome.pattern = "chrome";
    chrome.matchMethod = 5;
    chrome.nameOnly = 1;
    chrome.caseInsensitive = true;
    chrome.fnmatchFlags = FNM_CASEFOLD | FNM_NOESCAPE;
    // The second matcher copies every setting of the first and changes only the pattern.
    system::ProcessMatcher firefox = chrome;
    firefox.pattern = "firefox";

    std::vector<ProcessInfo> browsers;
    // Matching processes are moved out of the temporary list instead of copied.
    for (ProcessInfo& process : system::listProcesses()) {
        if (chrome(process) || firefox(process))
            browsers.push_back(std::move(process));
    }
    return browsers;
}

bool askToCloseBrowsers()
{
    // Each Retry lists the processes again. The loop ends when none are left, which returns true,
    // or when the user answers anything other than Retry, which returns false.
    for (;;) {
        const std::vector<ProcessInfo> browsers = listRunningBrowsers();
        if (browsers.empty())
            return true;
        QString message = QCoreApplication::translate(
            "QObject",
            "Do you want to perform browser preferences cleanup? Please close all running instances of Firefox "
            "and Chrome browsers to continue:");
        message += "<ul>";
        for (const ProcessInfo& process : browsers)
            message += "<li>" + QString::fromUtf8(process.command.c_str()).toHtmlEscaped() + "</li>";
        message += "</ul>";

        MessageBox box;
        box.setWindowTitle(QCoreApplication::applicationName());
        box.setTextFormat(Qt::RichText);
        box.setText(message);
        box.addButton(QMessageBox::Retry);
        box.addButton(QMessageBox::No);
        if (askUser(box) != QMessageBox::Retry)
            return false;
    }
}

bool cleanupBrowserPreferences(const QString& scheme, const QString& user)
{
    // The question: a break, or a UException with code 0, lets the cleanup go on.
    try {
        if (!askToCloseBrowsers())
            return false;
    } catch (...) {
        if (UCatchCurrent(Site("Failed to list running processes", __LINE__), nullptr) != 0)
            return false;
    }

    // The edits take a list of schemes, and here it holds just the one given.
    const std::vector<std::string> schemes{scheme.toUtf8().toStdString()};
    const std::string userName = user.toUtf8().toStdString();

    int code = 0;
    WriteRecord("Performing Chrome preferences cleanup");
    try {
        cleanupChromePreferences(schemes, userName);
        WriteRecord("Done!");
        code = 0;
    } catch (...) {
        // A failed Chrome step does not stop the Firefox step. The returned code is that of the
        // last step that failed.
        code = UCatchCurrent(Site("Failed to cleanup chrome profile", __LINE__), nullptr);
    }

    WriteRecord("Performing Firefox preferences cleanup");
    try {
        cleanupFirefoxPreferences(schemes, userName);
        WriteRecord("Done!");
    } catch (const UBreakException&) {
    } catch (...) {
        code = UCatchCurrent(Site("Failed to cleanup firefox profile", __LINE__), nullptr);
    }
    return code == 0;
}

}  // namespace qt
}  // namespace trelk
