#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

// Whether moving the unpacked tree staged into folder (files and links replace what is there,
// folders merge) keeps every symbolic link of the result inside folder. A link is followed
// through the links of the result, those already in folder included: links that stay inside
// each on its own may lead outside together, once a later package puts one beside another.
// The package's links must stay inside; a link already there must stay inside when it did so
// before. Refused too: a file or link of the package where folder has a folder (the move
// could not put it in place). False with the reason when refused. staged may lie inside
// folder (it is left out). Throws boost::filesystem's errors.
bool MergedLinksStayInside(const boost::filesystem::path& staged, const boost::filesystem::path& folder,
                           std::string& reason);
