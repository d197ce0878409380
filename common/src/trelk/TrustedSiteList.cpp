/*
 * Records which sites the user trusts, for good or for one session, in an XML property tree
 * mirrored to one file. Instance builds a single shared list on its first call; the constructor
 * loads the file, or starts a fresh tree holding only a version, and drops expired sessions.
 * IsTrusted accepts a site listed under "sites" or a site and session key pair listed under
 * "sessions". AddSite and AddSession append to the tree and rewrite the whole file through Save,
 * which first moves an unreadable earlier file aside to ".bak".
 */
#include "trelk/TrustedSiteList.h"

#include "IUErrorLog.h"
#include "UFileReplace.h"
#include "UFormatter.h"
#include "USmallFile.h"
#include "UUserEnvironment.h"
#include "trelk/XmlElementDepth.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <sys/stat.h>

namespace pt = boost::property_tree;

namespace trelk {
namespace sl {

namespace {

const char kVersion[] = "version";
const char kSites[] = "sites";
const char kSite[] = "site";
const char kSessions[] = "sessions";
const char kSession[] = "session";
const char kSessionId[] = "sessionid";
const char kCreated[] = "created";

bool SameText(const std::string& a, const std::string& b)
{
    // Case-insensitive, so "Example.com" matches "example.com".
    return boost::algorithm::iequals(a, b);
}

long long Now()
{
    struct timeval now;
    // Whole seconds from the user environment's clock, stored as a session's "created" value and
    // compared against it.
    SGetUserEnvironment().GetTime(now);
    return static_cast<long long>(now.tv_sec);
}

}  // namespace

boost::shared_ptr<TrustedSiteList> TrustedSiteList::Instance(const char* folder, const char* fileName)
{
    // Built once: folder and fileName count only on the first call, and later calls get the same
    // list whatever they pass.
    static boost::shared_ptr<TrustedSiteList> instance;
    if (!instance) {
        std::string path = std::string(folder ? folder : "") + "/" + (fileName ? fileName : "");
        instance.reset(new TrustedSiteList(path.c_str()));
    }
    return instance;
}

TrustedSiteList::TrustedSiteList(const char* path)
    : m_path(path ? path : "")
{
    // Read as the log is opened: a pipe, a link to a device or an endless file put in the
    // list's place is unreadable, not waited on.
    std::string text;
    // A cut read counts as unreadable, just like a failed one.
    bool cut = false;
    bool loaded = false;
    // The reader descends once per open element: a file nested deeper than the bound is
    // unreadable, before the reader's recursion can overflow the stack.
    if (SReadOwnFile(m_path, text, kFileSizeLimit, &cut) && !cut && SXmlDepthWithin(text, kMaxNesting)) {
        std::istringstream in(text);
        try {
            pt::read_xml(in, m_tree, 0);
            loaded = true;
        } catch (const pt::xml_parser_error&) {
            // A parse error leaves no half-read tree behind.
            m_tree.clear();
        }
    }
    if (!loaded) {
        struct stat existing;
        // Only an existing regular file, not followed through a link, is kept aside as ".bak" on
        // the first save; a missing file needs no backup.
        m_backupBeforeWrite = lstat(m_path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
        m_tree.put(kVersion, "1.0");
        return;
    }
    // Expired sessions are dropped only from a file that loaded, and this may save the file at
    // once.
    PurgeSessions(kSessionLifetimeSeconds);
}

bool TrustedSiteList::IsTrusted(const std::string& site, const std::string& sessionKey) const
{
    return IsSessionTrusted(site, sessionKey) || IsSiteTrusted(site);
}

bool TrustedSiteList::IsSiteTrusted(const std::string& site) const
{
    // Each child of "sites" is compared by its text, whatever its element name.
    auto sites = m_tree.get_child_optional(kSites);
    if (!sites)
        return false;
    for (const auto& child : *sites) {
        if (SameText(child.second.data(), site))
            return true;
    }
    return false;
}

bool TrustedSiteList::IsSessionTrusted(const std::string& site, const std::string& sessionKey) const
{
    auto sessions = m_tree.get_child_optional(kSessions);
    if (!sessions)
        return false;
    for (const auto& child : *sessions) {
        auto listedSite = child.second.get_optional<std::string>(kSite);
        auto listedKey = child.second.get_optional<std::string>(kSessionId);
        // An entry counts only when both its site and its session id are present and match.
        if (listedSite && listedKey && SameText(*listedSite, site) && SameText(*listedKey, sessionKey))
            return true;
    }
    return false;
}

void TrustedSiteList::AddSite(const std::string& site)
{
    // A site already listed leaves the file untouched.
    if (IsSiteTrusted(site))
        return;
    auto sites = m_tree.get_child_optional(kSites);
    // The "sites" node is created at the end of the tree on first use.
    pt::ptree& parent = sites ? *sites : m_tree.push_back(pt::ptree::value_type(kSites, pt::ptree()))->second;
    parent.push_back(pt::ptree::value_type(kSite, pt::ptree(site)));
    Save();
}

void TrustedSiteList::AddSession(const std::string& site, const std::string& sessionKey)
{
    if (IsSessionTrusted(site, sessionKey))
        return;
    pt::ptree session;
    session.push_back(pt::ptree::value_type(kSite, pt::ptree(site)));
    session.push_back(pt::ptree::value_type(kSessionId, pt::ptree(sessionKey)));
    // The creation time lets PurgeSessions expire the entry later.
    session.push_back(pt::ptree::value_type(kCreated, pt::ptree(std::to_string(Now()))));
    auto sessions = m_tree.get_child_optional(kSessions);
    pt::ptree& parent =
        sessions ? *sessions : m_tree.push_back(pt::ptree::value_type(kSessions, pt::ptree()))->second;
    parent.push_back(pt::ptree::value_type(kSession, session));
    Save();
}

void TrustedSiteList::Save()
{
    std::ostringstream text;
    // No indentation, UTF-8 declared; the whole tree is written each time.
    pt::write_xml(text, m_tree, pt::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    if (m_backupBeforeWrite) {
        std::string backup = m_path + ".bak";
        // A missing file (ENOENT) is fine; any other rename failure leaves the flag set, so the
        // next Save tries again, and nothing is written this time.
        if (rename(m_path.c_str(), backup.c_str()) != 0 && errno != ENOENT) {
            // Losing the unreadable file is worse than not recording the answer on disk.
            ULOG_ERROR("void trelk::sl::TrustedSiteList::Save()",
                       formatMessage("Cannot keep the unreadable trusted-site file, path=%1, error=%2",
                                     backup.c_str(), strerror(errno)));
            return;
        }
        // Only the first successful save after loading an unreadable file makes a backup.
        m_backupBeforeWrite = false;
    }
    UFileReplaceOptions options;
    options.mode = 0600;
    // Written with mode 0600; a failure is logged, not thrown, and the tree in memory keeps the
    // change.
    int error = SReplaceFile(m_path, text.str(), options);
    if (error != 0) {
        ULOG_ERROR("void trelk::sl::TrustedSiteList::Save()",
                   formatMessage("Cannot write the trusted-site file, path=%1, error=%2", m_path.c_str(),
                                 strerror(error)));
    }
}

void TrustedSiteList::PurgeSessions(long long maxAgeSeconds)
{
    auto sessions = m_tree.get_child_optional(kSessions);
    if (!sessions)
        return;
    const long long now = Now();
    pt::ptree surviving;
    bool expired = false;
    for (const auto& child : *sessions) {
        // Sessions without a readable "created" never reach surviving, so they vanish, but only
        // when some other session expired and the list is rebuilt.
        auto created = child.second.get_optional<long long>(kCreated);
        if (!created)
            continue;
        long long age;
        // A "created" so far back that the age does not fit is as expired as can be; one so
        // far ahead lies in the future like any other.
        if (__builtin_sub_overflow(now, *created, &age))
            age = *created < 0 ? maxAgeSeconds + 1 : 0;
        // For example now 1000, created 100 and maxAgeSeconds 600 give age 900, so the session
        // expires.
        if (age > maxAgeSeconds)
            expired = true;
        else
            surviving.push_back(pt::ptree::value_type(kSession, child.second));
    }
    if (!expired)
        return;
    // The rebuilt "sessions" node goes to the end of the tree, and the file is saved only when
    // something expired.
    m_tree.erase(kSessions);
    m_tree.push_back(pt::ptree::value_type(kSessions, surviving));
    Save();
}

}  // namespace sl
}  // namespace trelk
