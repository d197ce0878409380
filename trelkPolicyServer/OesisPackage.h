#pragma once

#include <string>

// The inspector package as the pipe commands see it: the inspectors folder of the real user
// ("/opt/trelk/Inspectors" for root, "<home>/.TrelkCorp/Inspectors" for others), its version
// file and the installation of a signed package into it.

// The folder; false when the user has no home folder (neither HOME nor a password entry).
bool GetInspectorsFolder(std::string& folder);

// The first line of the version file; false when there is none, it cannot be read, its first
// line is empty or the user has no inspectors folder.
bool ReadInspectorVersion(std::string& version);

// Verifies and unpacks the package into the folder, then sets the modes of the folder's
// contents (also after a failed installation). False when nothing was installed, also when
// the user has no inspectors folder.
bool InstallOesisPackage(const std::string& packagePath, const std::string& signature, const std::string& version);
