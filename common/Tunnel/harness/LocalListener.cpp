#include "LocalListener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

constexpr int kBacklog = 8;
constexpr const char* kTcpTable = "/proc/net/tcp";

std::string systemError(const char* what)
{
    return std::string(what) + ": " + strerror(errno);
}

// "0100007F:1F90" as /proc/net/tcp writes an IPv4 endpoint.
std::string procEndpoint(const sockaddr_in& address)
{
    char text[32];
    snprintf(text, sizeof text, "%08X:%04X", address.sin_addr.s_addr, ntohs(address.sin_port));
    return text;
}

// Whether one folder on the way, open as `fd` and named `path` in messages, keeps others
// out: a folder of this user or root that neither its group nor others may write. Above the
// socket's own folder (`above`), a shared folder of root with the sticky bit (/tmp) keeps
// others out too: whoever may write it can still rename or remove only what is their own.
bool keepsOthersOut(int fd, const std::string& path, bool above, std::string& error)
{
    struct stat status{};
    if (fstat(fd, &status) != 0) {
        error = systemError("fstat");
        return false;
    }
    if (status.st_uid != getuid() && status.st_uid != 0) {
        error = "LISTEN folder " + path + " belongs to another user";
        return false;
    }
    const bool stickyOfRoot = status.st_uid == 0 && (status.st_mode & S_ISVTX) != 0;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(above && stickyOfRoot)) {
        error = "LISTEN folder " + path + " may be written by its group or others";
        return false;
    }
    return true;
}

// Whether others could replace the socket in `folder`: the folder and every folder above it
// up to the root must be real folders (no symbolic link anywhere on the way) that keep
// others out, as OpenSSH asks of the folders above its keys. Whoever may write a folder on
// the way may rename it and put a path of their own in its place, and so capture the
// client's connection. The socket's own folder is the last of `folder`, or, when `made` (it
// is to be made inside `folder`), one below it: every folder walked is then above it. A
// shared sticky folder of root may only be above the socket's folder, as tmux keeps its
// sockets in a private folder inside /tmp.
bool folderIsSafe(const std::string& folder, bool made, std::string& error)
{
    std::string path = folder;
    if (path.empty() || path[0] != '/') {
        // The working folder as the system knows it: its real path, whose folders are walked too.
        char* cwd = getcwd(nullptr, 0);
        if (cwd == nullptr) {
            error = systemError("getcwd");
            return false;
        }
        path = std::string(cwd) + "/" + path;
        free(cwd);
    }
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = systemError("LISTEN folder /");
        return false;
    }
    std::vector<std::string> parts;
    std::istringstream names(path);
    for (std::string part; std::getline(names, part, '/');)
        if (!part.empty() && part != ".")
            parts.push_back(part);
    bool safe = keepsOthersOut(fd, "/", made || !parts.empty(), error);
    std::string walked;
    for (size_t i = 0; safe && i < parts.size(); ++i) {
        const std::string& part = parts[i];
        walked += "/" + part;
        if (part == "..") {
            error = "LISTEN folder " + folder + " climbs out of a folder (..)";
            safe = false;
            break;
        }
        // One step at a time, never through a link: the folder looked at is the one used.
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
        if (fd < 0) {
            error = systemError(("LISTEN folder " + walked + " is not a real folder").c_str());
            return false;
        }
        safe = keepsOthersOut(fd, walked, made || i + 1 < parts.size(), error);
    }
    ::close(fd);
    return safe;
}

}  // namespace

LocalListener::~LocalListener()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_kind == HarnessOptions::Kind::SeqPacket && !m_path.empty())
        unlink(m_path.c_str());
}

bool LocalListener::open(const HarnessOptions& options, std::string& error)
{
    m_kind = options.kind;
    if (options.kind == HarnessOptions::Kind::Tcp) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) {
            error = systemError("socket");
            return false;
        }
        const int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(options.port);
        inet_pton(AF_INET, options.host.c_str(), &address.sin_addr);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            error = systemError("bind");
            return false;
        }
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_host = options.host;
        m_port = ntohs(address.sin_port);
    } else {
        const std::string folder = options.path.find('/') == std::string::npos
                                       ? std::string(".")
                                       : options.path.substr(0, options.path.rfind('/'));
        const std::string checked = folder.empty() ? std::string("/") : folder;
        struct stat existing{};
        if (lstat(checked.c_str(), &existing) != 0) {
            // Made only where nobody else may change the way to it.
            const size_t slash = checked.rfind('/');
            const std::string parent =
                slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : checked.substr(0, slash);
            if (!folderIsSafe(parent, true, error))
                return false;
            if (mkdir(checked.c_str(), 0700) != 0 && errno != EEXIST) {
                error = systemError("mkdir");
                return false;
            }
        }
        if (!folderIsSafe(checked, false, error))
            return false;
        struct stat status{};
        if (lstat(options.path.c_str(), &status) == 0) {
            if (!S_ISSOCK(status.st_mode)) {
                error = "LISTEN path exists and is not a socket";
                return false;
            }
            unlink(options.path.c_str());
        }
        m_fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (m_fd < 0) {
            error = systemError("socket");
            return false;
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, options.path.c_str(), options.path.size());
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            error = systemError("bind");
            return false;
        }
        m_path = options.path;
    }
    if (listen(m_fd, kBacklog) != 0) {
        error = systemError("listen");
        return false;
    }
    return true;
}

std::string LocalListener::address() const
{
    if (m_kind == HarnessOptions::Kind::Tcp)
        return "tcp:" + m_host + ":" + std::to_string(m_port);
    return "seqpacket:" + m_path;
}

int LocalListener::accept(uid_t& peerUid, int stopFd)
{
    int fd = -1;
    if (stopFd >= 0) {
        // The stop ends the wait; accept itself then never blocks.
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        int ready;
        do {
            ready = poll(fds, 2, -1);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0)
            return -1;
        if (fds[1].revents != 0) {
            errno = EINTR;
            return -1;
        }
    }
    do {
        fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    peerUid = static_cast<uid_t>(-1);
    if (m_kind == HarnessOptions::Kind::SeqPacket) {
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0)
            peerUid = credentials.uid;
    } else {
        peerUid = tcpPeerUid(fd);
    }
    return fd;
}

bool LocalListener::allowed(uid_t peerUid)
{
    return peerUid != static_cast<uid_t>(-1) && (peerUid == 0 || peerUid == getuid());
}

uid_t LocalListener::tcpPeerUid(int fd)
{
    // A loopback peer's socket is in this namespace's table with the endpoints swapped:
    // its local address is our remote one and the other way round.
    sockaddr_in local{};
    sockaddr_in remote{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return static_cast<uid_t>(-1);
    length = sizeof remote;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length) != 0)
        return static_cast<uid_t>(-1);
    const std::string peerLocal = procEndpoint(remote);
    const std::string peerRemote = procEndpoint(local);
    std::ifstream table(kTcpTable);
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, state, queues, timer, retransmits;
        unsigned long uid = 0;
        if (!(fields >> slot >> localAddress >> remoteAddress >> state >> queues >> timer >> retransmits >> uid))
            continue;
        if (localAddress == peerLocal && remoteAddress == peerRemote)
            return static_cast<uid_t>(uid);
    }
    return static_cast<uid_t>(-1);
}
