#pragma once
// The per-user folder ("/.TrelkCorp" under the home folder) and the log configuration file
// "trelkcorp.conf" in it, which both programs share.
//
// Reading never creates anything. Every failure is silent and leaves the defaults in force
// (level 63, size limit 5 MiB). Nothing is cached: every call reads the file again.
// No locking: two processes may both write the template when it is missing; each write
// replaces the file whole, so neither leaves a half-written file.

#include <string>

#include "String.h"

// Default log level when the file names none.
constexpr int LOG_CONFIG_DEFAULT_LEVEL = 63;
// Default size limit of a log file in bytes.
constexpr int LOG_CONFIG_DEFAULT_FILE_SIZE = 0x500000;

// The per-user folder followed by below ("<home>/.TrelkCorp" + below), or withoutHome when the
// user has no home folder (SGetHomeFolder). The one rule for every folder under it: the
// per-user folder itself, the daemon's log folder and the inspectors folder, each with its
// own fallback.
std::string SGetUserFolderPath(const char* below, const char* withoutHome);

// The per-user folder path ("/.TrelkCorp" without a home folder). With create set, a missing folder is made (mode 0700, given the
// home folder's owner and group through its descriptor, then mode 0750); an existing folder
// keeps its owner and mode.
CString SGetUserFolder(bool create);

// The per-user folder into folder, made as SGetUserFolder(true) makes it; false, with nothing
// made and folder untouched, when the user has no home folder. The home folder is looked up once.
bool SPrepareUserFolder(std::string& folder);

// "log_file_size" from the configuration file: the first such line counts.
int SGetLogFileSize();

// The level of the module (module name + "_log_level="), else "default_log_level=", else 63;
// the last matching line counts. A null module reads the default only. When the file cannot
// be read, writes the template (see SWriteLogConfiguration) and answers 63.
int SGetLogLevel(const char* module);

// The first "default_log_level=" value, else 63; writes the template when the file cannot be read.
int SGetDefaultLogLevel();

// Stores the level as the default level; the module is not used.
void SSetDefaultLogLevel(const char* module, int level);

// Stores the level as the default level: rewrites the first "default_log_level=" line (or
// appends one), or writes the commented template when the file is missing. An existing file
// is replaced whole through a temporary file in the same folder. Does nothing as root.
void SWriteLogConfiguration(int level);

// Mode 0600, or 0644 when the effective user is root. A symbolic link or anything but a
// regular file is left alone. The descriptor form is what the writers use.
void SSetUserFileMode(const char* path);
void SSetUserFileModeFd(int fd);

// The mode SSetUserFileMode gives.
unsigned SGetUserFileMode();
