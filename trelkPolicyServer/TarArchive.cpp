#include "TarArchive.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "trelk/system/UniqueFd.h"

namespace {

// Most of tar's listing kept in memory (a member a line), and of its messages.
constexpr size_t kMaxListing = 64u << 20;
constexpr size_t kMaxMessages = 16u << 10;

// Where tar looks for the compressors it runs (gzip, xz, ...): the system's folders only, never
// the PATH of whoever started a daemon that may run as root.
const char kTarPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// The whole environment of tar and the compressors it runs: nothing of the caller's (TAR_OPTIONS,
// GZIP, XZ_OPT and the like change what they do), the C locale so that the listing's words are
// fixed, and the fixed system PATH.
std::vector<std::string> tarEnvironment()
{
    return {"LC_ALL=C", kTarPath};
}

// Splits a path at "/" into its elements, without empty ones and ".".
std::vector<std::string> elements(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(path);
    while (std::getline(stream, part, '/'))
        if (!part.empty() && part != ".")
            parts.push_back(part);
    return parts;
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string path;
    for (const std::string& part : parts)
        path += (path.empty() ? "" : "/") + part;
    return path;
}

// The most symbolic links the kernel follows in one lookup of a path: every link on the way
// counts, the first one and those inside or after it alike; one more fails with ELOOP. A count
// of nesting alone would let a link that names the next one twice ("l1 -> l2/l2") double the
// work at each link of a chain.
constexpr int kMaxLinksFollowed = 40;

// Resolves target, relative to the folder path (elements below the archive's top), through the
// symbolic links listed so far, the way the system will once they are extracted; path ends
// as the resolved place and followed counts the links taken. False when it leaves the archive,
// is absolute or takes more links than the kernel follows.
bool resolveInside(std::vector<std::string>& path, const std::string& target, const TarArchive::Links& links,
                   int& followed)
{
    if (target.empty() || target[0] == '/')
        return false;
    for (const std::string& part : elements(target)) {
        if (part == "..") {
            if (path.empty())
                return false;
            path.pop_back();
            continue;
        }
        path.push_back(part);
        const auto link = links.find(joined(path));
        if (link != links.end()) {
            path.pop_back();
            if (++followed > kMaxLinksFollowed || !resolveInside(path, link->second, links, followed))
                return false;
        }
    }
    return true;
}

// Whether a member's own name passes through a listed link on its way (tar would then
// write wherever that link leads).
bool passesThroughLink(const std::string& name, const TarArchive::Links& links)
{
    std::vector<std::string> parts = elements(name);
    while (!parts.empty()) {
        parts.pop_back();
        if (!parts.empty() && links.count(joined(parts)))
            return true;
    }
    return false;
}

bool isPlainRelative(const std::string& name)
{
    if (name.empty() || name[0] == '/')
        return false;
    for (const std::string& part : elements(name))
        if (part == "..")
            return false;
    return true;
}

// Reads one C-quoted text ("..." with backslash escapes) starting at pos; moves pos past it.
bool unquote(const std::string& line, size_t& pos, std::string& text)
{
    if (pos >= line.size() || line[pos] != '"')
        return false;
    text.clear();
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c != '\\') {
            text += c;
            continue;
        }
        if (++pos >= line.size())
            return false;
        c = line[pos];
        if (c >= '0' && c <= '7') {
            int value = 0;
            for (int digits = 0; digits < 3 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7'; ++digits)
                value = value * 8 + (line[pos++] - '0');
            --pos;
            text += static_cast<char>(value);
            continue;
        }
        // Pairs of the letter after the backslash and the byte it stands for. memchr, not
        // strchr: a NUL byte after the backslash would find the table's terminator.
        static const char escapes[] = "a\ab\bf\fn\nr\rt\tv\v";
        const char* found = static_cast<const char*>(std::memchr(escapes, c, sizeof escapes - 1));
        text += (found && (found - escapes) % 2 == 0) ? found[1] : c;
    }
    return false;
}

// Reads a pipe into text until it ends; bytes past limit are dropped and reported.
bool drain(int fd, std::string& text, size_t limit, bool& full)
{
    char buffer[16384];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return false;
    const size_t room = limit > text.size() ? limit - text.size() : 0;
    text.append(buffer, std::min(room, static_cast<size_t>(n)));
    full = full || static_cast<size_t>(n) > room;
    return true;
}

} // namespace

TarArchive::TarArchive(std::string tarProgram, int archiveFd) : m_tar(std::move(tarProgram)), m_fd(archiveFd)
{
}

int TarArchive::Run(const char* const* arguments, std::string* output, std::string& messages) const
{
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return -1;
    UniqueFd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        return -1;
    UniqueFd errRead(errPipe[0]), errWrite(errPipe[1]);
    UniqueFd null(output ? -1 : ::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!output && !null.valid())
        return -1;
    // tar reopens the archive by name; its descriptor offset is ours too.
    if (::lseek(m_fd, 0, SEEK_SET) != 0)
        return -1;

    std::vector<std::string> environment = tarEnvironment();
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, m_fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output ? outWrite.get() : null.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, m_tar.c_str(), &actions, nullptr, const_cast<char* const*>(arguments),
                                      envp.data());
    posix_spawn_file_actions_destroy(&actions);
    outWrite.reset();
    errWrite.reset();
    if (spawned != 0) {
        messages = std::string("cannot start ") + m_tar + ": " + std::strerror(spawned);
        return -1;
    }

    std::string ignored;
    bool outputFull = false, messagesFull = false;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[2] = {{outOpen ? outRead.get() : -1, POLLIN, 0}, {errOpen ? errRead.get() : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            outOpen = drain(outRead.get(), output ? *output : ignored, kMaxListing, outputFull);
        if (fds[1].revents)
            errOpen = drain(errRead.get(), messages, kMaxMessages, messagesFull);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    if (outputFull) {
        messages = "the archive's listing is too long";
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool TarArchive::LinkStaysInside(const std::string& link, const std::string& target, const Links& links)
{
    std::vector<std::string> path = elements(link);
    if (path.empty())
        return false;
    path.pop_back(); // relative to the folder holding the link
    int followed = 1; // the link itself
    return resolveInside(path, target, links, followed);
}

bool TarArchive::IsSafeMember(char type, const std::string& name, const std::string& target, Links& links)
{
    if (!isPlainRelative(name) || passesThroughLink(name, links))
        return false;
    // A member replaces whatever the name held before, a link too.
    links.erase(joined(elements(name)));
    switch (type) {
    case '-':
    case 'd':
        return true;
    case 'h':
        // Names another member, by a path that must not pass through a link either.
        return isPlainRelative(target) && !passesThroughLink(target, links) && !links.count(joined(elements(target)));
    case 'l':
        if (!LinkStaysInside(name, target, links))
            return false;
        links[joined(elements(name))] = target;
        return true;
    default:
        return false; // devices, pipes, sockets, volume labels and the like
    }
}

bool TarArchive::Vet(std::string& reason) const
{
    const char* const arguments[] = {m_tar.c_str(),          "--list", "--verbose", "--absolute-names",
                                     "--quoting-style=c",    "--numeric-owner", "--file", "/dev/stdin",
                                     nullptr};
    std::string listing;
    return Run(arguments, &listing, reason) == 0 && VetListing(listing, reason);
}

bool TarArchive::VetListing(const std::string& listing, std::string& reason)
{
    // Lines look like: lrwxrwxrwx 0/0 0 2024-01-01 12:00 "name" -> "target"
    // (hard links: "name" link to "target"). Nothing before the name holds a double quote.
    std::istringstream lines(listing);
    std::string line;
    Links links;
    while (std::getline(lines, line)) {
        size_t pos = line.find('"');
        std::string name, target;
        bool parsed = !line.empty() && unquote(line, pos, name);
        const char type = line.empty() ? '?' : line[0];
        const char* joint = type == 'l' ? " -> " : type == 'h' ? " link to " : nullptr;
        if (parsed && joint) {
            parsed = line.compare(pos, std::strlen(joint), joint) == 0;
            pos += std::strlen(joint);
            parsed = parsed && unquote(line, pos, target);
        }
        if (!parsed || !IsSafeMember(type, name, target, links)) {
            reason = "refused member: " + line;
            return false;
        }
    }
    // A link listed later may change where an earlier one leads: every link once more,
    // against the whole tree.
    for (const auto& link : links) {
        if (!LinkStaysInside(link.first, link.second, links)) {
            reason = "refused member: " + link.first + " -> " + link.second;
            return false;
        }
    }
    return true;
}

bool TarArchive::ExtractTo(const std::string& folder, std::string& reason) const
{
    const char* const arguments[] = {m_tar.c_str(), "--extract", "--no-same-owner", "--no-same-permissions",
                                     "--directory", folder.c_str(), "--file", "/dev/stdin", nullptr};
    return Run(arguments, nullptr, reason) == 0;
}
