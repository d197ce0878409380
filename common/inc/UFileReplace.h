#pragma once
// Whole-file replacement that never leaves a half-written file behind: the new content goes
// into a temporary file beside the old one, is flushed, given its owner and mode, and is then
// renamed over the old name. A reader sees the old content or the new, never a mix; a failure
// leaves the old file as it was and removes the temporary file.

#include <string>
#include <sys/types.h>

struct UFileReplaceOptions
{
    mode_t mode = 0600;      ///< permissions of the new file (not subject to the umask)
    bool setOwner = false;   ///< give the new file uid/gid (needs the right to do so)
    uid_t uid = 0;
    gid_t gid = 0;
};

/// Replaces (or creates) `name` inside the open folder `dirFd` with `content`. `name` is one
/// path component; a symbolic link at that name is replaced, never followed. Answers 0 on
/// success, otherwise the C library's error number of the step that failed.
int SReplaceFileAt(int dirFd, const std::string& name, const std::string& content,
                   const UFileReplaceOptions& options);

/// The same for a path: its folder is opened (following links, as the path says) and the
/// last component replaced.
int SReplaceFile(const std::string& path, const std::string& content, const UFileReplaceOptions& options);
