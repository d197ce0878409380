#pragma once
// Files the program keeps in the user's own folders (its logs, the trusted-site list, the
// install log). Someone with a hand in that folder may have put a link, a named pipe or a
// second hard link to another file in their place: none of these is read or written through.

#include <sys/stat.h>
#include <sys/types.h>

// Opens path with flags (O_CREAT creates it with mode) without following a final symbolic
// link and without blocking on a named pipe, and refuses anything but a regular file with
// one link that belongs to this process's user. Truncates it, when asked, only once it has
// passed those checks. Answers a blocking descriptor and its status, or -1 with errno set
// (ELOOP for a link, EINVAL for no regular file, EMLINK for more links, EPERM for another
// owner).
int SOpenOwnFile(const char* path, int flags, mode_t mode, bool truncate, struct stat& status);
