#pragma once
// Small files that someone else may have put in our place ("trelkcorp.conf", the inspector
// version file): a named pipe there must not block the process, a link must not lead it
// elsewhere, and "/dev/zero" or a huge file must not make it read without end.

#include <cstddef>
#include <string>

#include <fcntl.h>

// The most that is read of such a file.
constexpr size_t SMALL_FILE_LIMIT = 64 * 1024;

// Opens path with accessMode (O_RDONLY, or O_RDWR where the caller means to replace the file)
// without blocking and without following a final symbolic link, and reads at most limit
// bytes of it when it is a regular file. False, with errno set, when it cannot be opened
// (ENOENT when missing, ELOOP for a link) or is no regular file (EINVAL). *cut, when
// given, tells whether the file holds more than what was read.
bool SReadSmallFile(const std::string& path, std::string& content, int accessMode = O_RDONLY,
                    size_t limit = SMALL_FILE_LIMIT, bool* cut = nullptr);

// As SReadSmallFile, for a file of the user's own (see SOpenOwnFile): besides a link, a pipe
// or a device, a file with a second link or of another owner is refused too.
bool SReadOwnFile(const std::string& path, std::string& content, size_t limit, bool* cut = nullptr);
