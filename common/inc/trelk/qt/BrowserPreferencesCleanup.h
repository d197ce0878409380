#pragma once
// Takes the program's URL scheme out of the preference files of Chrome ("Local State",
// "Default/Preferences") and Firefox (each profile's "handlers.json" and "mimeTypes.rdf") in
// the home folder of the current or a named user, once the user has closed the browsers.
//
// Files are edited in place of their old selves atomically, with their owner and mode kept.
// Cleaning another user's files (as root), nothing below that user's home folder is reached
// through a symbolic link and only files that user owns are edited.

#include "trelk/system/ProcessMatcher.h"

#include <QString>

#include <functional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

namespace trelk {
namespace qt {

/// Runs the whole cleanup for `scheme` (e.g. "trelk-epi") and `user` (empty: the current
/// user). True when every step succeeded; failures are logged.
bool cleanupBrowserPreferences(const QString& scheme, const QString& user);

/// Asks the user, as long as Chrome or Firefox runs, to close them (Retry) or give up (No).
/// True when no browser runs (any more), false when the user declined or left the question
/// unanswered.
bool askToCloseBrowsers();

/// The running processes named "chrome" or "firefox" (letter case aside).
std::vector<ProcessInfo> listRunningBrowsers();

/// Files larger than this are not edited (50 MiB).
constexpr long long kPreferenceFileLimit = 52428800;

/// Whose files are cleaned.
struct UserHome {
    std::string home;
    uid_t uid = 0;
    gid_t gid = 0;
};
/// Finds a user's home folder by name; false for a name it does not know.
using UserLookup = std::function<bool(const std::string& name, UserHome& found)>;
/// Replaces the password-database lookup (tests); an empty one restores it. Answers the old.
UserLookup setUserLookup(UserLookup lookup);

/// HOME for the current user (an empty name), else the named user's home folder. Throws
/// std::runtime_error when HOME is unset or the user is unknown ("failed to get home folder
/// for user: " + name).
std::string getHomeFolder(const std::string& user);

/// One edit of a preference text for one scheme; answers whether it changed the text.
using PreferenceEdit = std::function<bool(std::string& text, const std::string& scheme)>;

/// Edits the Chrome / Firefox files; throw std::runtime_error with every problem found.
void cleanupChromePreferences(const std::vector<std::string>& schemes, const std::string& user);
void cleanupFirefoxPreferences(const std::vector<std::string>& schemes, const std::string& user);

/// "Multiple issues occured during operation: #1:<message>; #2:<message>; ..."
std::string formatIssues(const std::vector<std::runtime_error>& issues);

}  // namespace qt
}  // namespace trelk
