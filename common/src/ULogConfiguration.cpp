#include "ULogConfiguration.h"

#include "IUErrorLog.h"
#include "UFileReplace.h"
#include "UFormatter.h"
#include "USmallFile.h"
#include "UUserEnvironment.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kUserFolderName[] = "/.TrelkCorp";
const char kConfigFileName[] = "/trelkcorp.conf";

const char kSizeKey[] = "log_file_size";
// The size is read from the 15th character, so one separator such as "=" follows the key.
const size_t kSizeValueOffset = 14;
const char kDefaultLevelKey[] = "default_log_level=";
const char kModuleLevelSuffix[] = "_log_level=";

// Lines are read in pieces of at most 255 characters, each compared from its first character.
const int kPieceBufferSize = 256;

const mode_t kNewFolderMode = 0700;
const mode_t kUserFolderMode = 0750;
const mode_t kUserFileMode = 0600;
const mode_t kRootFileMode = 0644;

std::string UserFolderPath()
{
    return SGetUserFolderPath("", kUserFolderName);
}

std::string ConfigPath()
{
    return UserFolderPath() + kConfigFileName;
}

bool StartsWith(const char* piece, const char* key, size_t keyLength)
{
    return std::strncmp(piece, key, keyLength) == 0;
}

// A decimal int as scanf's "%d" reads it (leading blanks, optional sign); a value outside
// the int range counts as no number.
bool ParseNumber(const char* text, int& value)
{
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    const char* digits = (*text == '+' || *text == '-') ? text + 1 : text;
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return false;
    errno = 0;
    long long parsed = std::strtoll(text, nullptr, 10);
    if (errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

// Calls onPiece(piece) for each piece of the text until it answers false. A piece ends after
// a line feed or at kPieceBufferSize - 1 bytes; a zero byte ends what the piece shows.
template <class OnPiece>
void ForEachPiece(const std::string& text, OnPiece onPiece)
{
    char piece[kPieceBufferSize];
    for (size_t start = 0; start < text.size();) {
        size_t length = std::min(text.size() - start, sizeof piece - 1);
        const void* lineEnd = std::memchr(text.data() + start, '\n', length);
        if (lineEnd)
            length = static_cast<const char*>(lineEnd) - (text.data() + start) + 1;
        std::memcpy(piece, text.data() + start, length);
        piece[length] = '\0';
        start += length;
        if (!onPiece(static_cast<const char*>(piece)))
            break;
    }
}

// The configuration file's text: false when it cannot be read. A named pipe, a link or an
// endless file in its place is not read (see SReadSmallFile).
bool ReadConfig(std::string& text)
{
    return SReadSmallFile(ConfigPath(), text);
}

// The number at valueOffset of the first piece that begins with key; the fallback when
// there is no such piece or no number there.
int FirstValue(const std::string& file, const char* key, size_t valueOffset, int fallback)
{
    int value = fallback;
    const size_t keyLength = std::strlen(key);
    ForEachPiece(file, [&](const char* piece) {
        if (!StartsWith(piece, key, keyLength))
            return true;
        // A piece too short to reach the value holds no number.
        if (std::strlen(piece) < valueOffset || !ParseNumber(piece + valueOffset, value))
            value = fallback;
        return false;
    });
    return value;
}

// Makes the per-user folder when it is missing; a folder made here goes to the owner of home
// (the effective user's when home cannot be read).
void CreateUserFolder(const std::string& folder, const std::string& home)
{
    struct stat existing;
    if (stat(folder.c_str(), &existing) == 0 && !S_ISFIFO(existing.st_mode))
        return;
    // Only a folder made here is given away: an existing one (or whatever else sits there)
    // keeps its owner and mode.
    if (mkdir(folder.c_str(), kNewFolderMode) != 0)
        return;
    // Owner and mode go through a descriptor of the folder itself: had it been swapped for a
    // symbolic link or another folder in the meantime, the open or the owner test fails and
    // nothing is handed over.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat made;
    if (fstat(fd, &made) == 0 && S_ISDIR(made.st_mode) && made.st_uid == geteuid()) {
        UUserEnvironment& env = SGetUserEnvironment();
        uid_t owner = env.GetEffectiveUid();
        gid_t group = env.GetEffectiveGid();
        struct stat homeStatus;
        if (stat(home.c_str(), &homeStatus) == 0) {
            owner = homeStatus.st_uid;
            group = homeStatus.st_gid;
        }
        // Not handed over, the folder stays the effective user's; it is still usable, so the
        // mode is set all the same.
        if (fchown(fd, owner, group) != 0)
            ULOG_WARNING("CreateUserFolder", formatMessage("Cannot hand %1 to uid %2, gid %3 (error: %4)",
                                                           folder.c_str(), owner, group, errno));
        (void)fchmod(fd, kUserFolderMode);
    }
    close(fd);
}

// Replaces the file at path whole: a reader sees the old contents or the new, never a mix.
void ReplaceFile(const std::string& path, const std::string& content)
{
    UFileReplaceOptions options;
    options.mode = SGetUserFileMode();
    (void)SReplaceFile(path, content, options);
}

std::string Template(int level)
{
    char valueLine[64];
    std::snprintf(valueLine, sizeof valueLine, "default_log_level=%d\n\n", level);
    std::string text;
    text += "##########################################################################\n";
    text += "# This file contain TrelkCorp client components settings\n";
    text += "# \n";
    text += "# \n";
    text += "# BASIC     31   Value use to provide basic logs which include user friendly messages, warnings, and errors.\n";
    text += "#                Valid values are in the range 0 to 31, the highest setting is 31.\n";
    text += "# EXTENDED  63   Set to provide extended log level.\n";
    text += "#                Valid values are in the range of 32 to 63, the highest setting is 63.\n";
    text += "##########################################################################\n\n";
    text += "\n\n";
    text += "# default log level for all trelk components\n";
    text += valueLine;
    text += "\n\n";
    text += "# varnel core log level. This setting is used to override the default log level set by default_log_level setting for varnel component\n";
    text += "#varnel_log_level=63\n\n";
    text += "\n\n";
    text += "# varnel NPAPI plugin log level. This setting is used to override the default log level set by default_log_level setting for varnel NPAPI plugin\n";
    text += "#varnel_plugin_log_level=63\n\n";
    text += "\n\n";
    text += "# endpoint secutity NPAPI plugin. This setting is used to override the default log level set by default_log_level setting for endpoint secutity NPAPI plugin\n";
    text += "#eps_plugin_log_level=63\n\n";
    text += "\n\n";
    text += "# SolvaneClient. This setting is used to override the default log level set by default_log_level setting for SolvaneClient application\n";
    text += "#solvane_client_log_level=63\n\n";
    return text;
}

// The file's contents with the first default-level line replaced, or one appended.
std::string WithDefaultLevel(const std::string& file, int level)
{
    char valueLine[64];
    std::snprintf(valueLine, sizeof valueLine, "default_log_level=%d\n", level);
    const size_t keyLength = sizeof kDefaultLevelKey - 1;
    std::string content;
    bool replaced = false;
    bool skippingRestOfLine = false;
    ForEachPiece(file, [&](const char* piece) {
        size_t length = std::strlen(piece);
        bool endsLine = length > 0 && piece[length - 1] == '\n';
        if (skippingRestOfLine) {
            skippingRestOfLine = !endsLine;
        } else if (!replaced && StartsWith(piece, kDefaultLevelKey, keyLength)) {
            content += valueLine;
            replaced = true;
            skippingRestOfLine = !endsLine;
        } else {
            content.append(piece, length);
        }
        return true;
    });
    if (!replaced) {
        content += '\n';
        content += valueLine;
    }
    return content;
}

} // namespace

std::string SGetUserFolderPath(const char* below, const char* withoutHome)
{
    std::string home;
    if (!SGetHomeFolder(home))
        return withoutHome;
    return home + kUserFolderName + below;
}

CString SGetUserFolder(bool create)
{
    std::string home;
    if (!SGetHomeFolder(home))
        home.clear();
    const std::string folder = home + kUserFolderName;
    if (create)
        CreateUserFolder(folder, home);
    return CString(folder.c_str());
}

bool SPrepareUserFolder(std::string& folder)
{
    std::string home;
    if (!SGetHomeFolder(home))
        return false;
    folder = home + kUserFolderName;
    CreateUserFolder(folder, home);
    return true;
}

int SGetLogFileSize()
{
    std::string file;
    if (!ReadConfig(file))
        return LOG_CONFIG_DEFAULT_FILE_SIZE;
    return FirstValue(file, kSizeKey, kSizeValueOffset, LOG_CONFIG_DEFAULT_FILE_SIZE);
}

int SGetLogLevel(const char* module)
{
    std::string file;
    if (!ReadConfig(file)) {
        SSetDefaultLogLevel(module, LOG_CONFIG_DEFAULT_LEVEL);
        return LOG_CONFIG_DEFAULT_LEVEL;
    }
    std::string moduleKey;
    if (module != nullptr)
        moduleKey = std::string(module) + kModuleLevelSuffix;
    const size_t defaultKeyLength = sizeof kDefaultLevelKey - 1;
    int defaultLevel = LOG_CONFIG_DEFAULT_LEVEL;
    int moduleLevel = 0;
    bool hasModuleLevel = false;
    ForEachPiece(file, [&](const char* piece) {
        if (StartsWith(piece, kDefaultLevelKey, defaultKeyLength)) {
            if (!ParseNumber(piece + defaultKeyLength, defaultLevel))
                defaultLevel = LOG_CONFIG_DEFAULT_LEVEL;
        }
        if (module != nullptr && StartsWith(piece, moduleKey.c_str(), moduleKey.size()))
            hasModuleLevel = ParseNumber(piece + moduleKey.size(), moduleLevel);
        return true;
    });
    return hasModuleLevel ? moduleLevel : defaultLevel;
}

int SGetDefaultLogLevel()
{
    std::string file;
    if (!ReadConfig(file)) {
        SWriteLogConfiguration(LOG_CONFIG_DEFAULT_LEVEL);
        return LOG_CONFIG_DEFAULT_LEVEL;
    }
    return FirstValue(file, kDefaultLevelKey, sizeof kDefaultLevelKey - 1, LOG_CONFIG_DEFAULT_LEVEL);
}

void SSetDefaultLogLevel(const char* /*module*/, int level)
{
    SWriteLogConfiguration(level);
}

void SWriteLogConfiguration(int level)
{
    if (SGetUserEnvironment().GetEffectiveUid() == 0)
        return;
    std::string path = std::string(SGetUserFolder(true)) + kConfigFileName;
    // Opened for writing too, so that a file the user made read-only stays as it is.
    std::string file;
    bool cut = false;
    if (SReadSmallFile(path, file, O_RDWR, SMALL_FILE_LIMIT, &cut)) {
        // Rewriting what was read of a larger file would lose the rest of it.
        if (!cut)
            ReplaceFile(path, WithDefaultLevel(file, level));
        return;
    }
    // The template only ever fills a missing file: one that exists but cannot be opened (or
    // is no regular file) is the user's business and stays as it is.
    if (errno == ENOENT)
        ReplaceFile(path, Template(level));
}

unsigned SGetUserFileMode()
{
    return SGetUserEnvironment().GetEffectiveUid() == 0 ? kRootFileMode : kUserFileMode;
}

void SSetUserFileModeFd(int fd)
{
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        (void)fchmod(fd, SGetUserFileMode());
}

void SSetUserFileMode(const char* path)
{
    if (path == nullptr)
        return;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    SSetUserFileModeFd(fd);
    close(fd);
}
