#pragma once
// The gateway sites the user has agreed to, kept in "trusted_sites.xml" in the per-user
// folder: sites allowed always, and sites allowed for one gateway session (keyed by the last
// 8 characters of its session id). Addresses and session keys are opaque texts compared
// without regard to letter case. Main thread only; not synchronised.

#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <ctime>
#include <string>

namespace trelk {
namespace sl {

class TrustedSiteList
{
public:
    /// Age after which a session-allowed site is dropped at start-up (3 days).
    static constexpr long long kSessionLifetimeSeconds = 259200;
    /// The largest file read; a longer one counts as unreadable (1 MiB).
    static constexpr size_t kFileSizeLimit = 1024 * 1024;
    /// The deepest nesting of elements read; a file nested deeper counts as unreadable. The
    /// list's own elements go 3 deep ("sessions", "session", "site"), and a file may carry
    /// more beneath them (a hand edit, a later version's field). The bound only keeps the
    /// reader's recursion, one call chain per level, far from the end of the stack.
    static constexpr size_t kMaxNesting = 256;

    /// The process-wide list, built from folder + "/" + fileName on the first call; later
    /// calls ignore their arguments.
    static boost::shared_ptr<TrustedSiteList> Instance(const char* folder, const char* fileName);

    /// Loads the file at path. A missing file gives an empty list holding only the version;
    /// a file that cannot be read as XML does too, one whose elements nest deeper than
    /// kMaxNesting, and anything but a regular file of the user's with one link and at most
    /// kFileSizeLimit bytes (no link is followed, a pipe is not waited on). An unreadable
    /// regular file is kept as path + ".bak" at the first write. Otherwise sessions older than
    /// the lifetime are purged (and the file rewritten when any was).
    explicit TrustedSiteList(const char* path);

    bool IsTrusted(const std::string& site, const std::string& sessionKey) const;
    bool IsSiteTrusted(const std::string& site) const;
    bool IsSessionTrusted(const std::string& site, const std::string& sessionKey) const;

    /// Record the site as always allowed / allowed for this session, and write the file.
    /// Nothing happens when the site (or pair) is already listed.
    void AddSite(const std::string& site);
    void AddSession(const std::string& site, const std::string& sessionKey);

    /// Writes the whole file atomically (mode 0600). A failure is logged; the old file stays
    /// whole and the change lives on in memory only.
    void Save();

    /// Drops sessions older than maxAgeSeconds; rewrites the file only when one expired.
    void PurgeSessions(long long maxAgeSeconds);

private:
    std::string m_path;
    boost::property_tree::ptree m_tree;
    // The file on disk could not be read: keep it as .bak before overwriting it.
    bool m_backupBeforeWrite = false;
};

}  // namespace sl
}  // namespace trelk
