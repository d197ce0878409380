#include "MergedLinks.h"

#include <set>

#include <boost/filesystem.hpp>

#include "TarArchive.h"

namespace fs = boost::filesystem;

namespace {

// The symbolic links below root by their path inside it, with their targets; root's entry
// named skipped is not entered.
TarArchive::Links linksBelow(const fs::path& root, const fs::path& skipped)
{
    TarArchive::Links links;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        if (it.depth() == 0 && it->path().filename() == skipped) {
            it.disable_recursion_pending();
            continue;
        }
        if (fs::is_symlink(it->symlink_status()))
            links[it->path().lexically_relative(root).generic_string()] = fs::read_symlink(it->path()).string();
    }
    return links;
}

} // namespace

bool MergedLinksStayInside(const fs::path& staged, const fs::path& folder, std::string& reason)
{
    const TarArchive::Links before = linksBelow(folder, staged.filename());
    TarArchive::Links after = before;
    std::set<std::string> ours;
    for (fs::recursive_directory_iterator it(staged), end; it != end; ++it) {
        const std::string inside = it->path().lexically_relative(staged).generic_string();
        const fs::file_status status = it->symlink_status();
        if (!fs::is_directory(status) && fs::is_directory(fs::symlink_status(folder / inside))) {
            reason = "a folder is in the way: " + inside;
            return false;
        }
        // Whatever the package puts at a path replaces the link there (a folder: a link is no
        // folder to merge into).
        after.erase(inside);
        if (fs::is_symlink(status)) {
            after[inside] = fs::read_symlink(it->path()).string();
            ours.insert(inside);
        }
    }
    for (const auto& link : after) {
        const bool mustStay = ours.count(link.first) || TarArchive::LinkStaysInside(link.first, link.second, before);
        if (mustStay && !TarArchive::LinkStaysInside(link.first, link.second, after)) {
            reason = "refused member: " + link.first + " -> " + link.second + " (with the links already installed)";
            return false;
        }
    }
    return true;
}
