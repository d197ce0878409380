#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "DynamicLib.h"

// The inspector package as the pipe commands see it: the inspectors folder of the real user
// ("/opt/trelk/Inspectors" for root, "<home>/.TrelkCorp/Inspectors" for others), its version
// file, the installation of a signed package into it, and the inspector libraries loaded
// from it.

// HOME (also when empty), else the real user's password-entry home, followed by
// "/.TrelkCorp/Inspectors". Empty when there is no home folder at all.
std::string GetUserInspectorsFolder();

// The folder; false when the user has no home folder (neither HOME nor a password entry).
bool GetInspectorsFolder(std::string& folder);

// The inspector library of the interface version (3 or 4), loaded from the folder on first
// use and kept until the process ends. Throws UException when it cannot be loaded (and keeps
// nothing, so a later check tries again). Single-threaded, as the daemon is.
boost::shared_ptr<DynamicLib> GetInspectorLibrary(int interfaceVersion);

// The first line of the version file; false when there is none, it cannot be read, its first
// line is empty or the user has no inspectors folder.
bool ReadInspectorVersion(std::string& version);

// Verifies and unpacks the package into the folder, then sets the modes of the folder's
// contents (also after a failed installation). Installations into one folder take turns
// (InstallFolderLock): one waits up to 30 seconds for another to end, then gives up. False
// when nothing was installed, also when the user has no inspectors folder and when the turn
// did not come (then the modes are left to the installation that holds it).
bool InstallOesisPackage(const std::string& packagePath, const std::string& signature, const std::string& version);
