// The harness's listening socket: a loopback TCP socket or an AF_UNIX SOCK_SEQPACKET socket,
// and the owner check of every peer that connects to it.
#pragma once

#include <sys/types.h>

#include <string>

#include "HarnessOptions.h"

class LocalListener
{
public:
    LocalListener() = default;
    ~LocalListener();
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    // Binds and listens as the options say; false with `error` set on failure. A seqpacket
    // path's folder is made with mode 0700 when missing, and refused unless it and every
    // folder above it are real folders (no symbolic link on the way) of this user or root
    // that neither group nor others may write, but for a folder above it that is root's and
    // sticky (a folder of its own inside /tmp is accepted, /tmp itself is not); a stale
    // socket at the path is replaced.
    bool open(const HarnessOptions& options, std::string& error);
    // "tcp:127.0.0.1:PORT" with the bound port, or "seqpacket:PATH".
    std::string address() const;

    // Accepts the next peer (close-on-exec). Its owner's uid goes to `peerUid` ((uid_t)-1
    // when it cannot be found). -1 when accept fails. With `stopFd`, the wait for the peer
    // also watches that descriptor, and its becoming readable ends it: -1 with errno EINTR.
    int accept(uid_t& peerUid, int stopFd = -1);
    // Whether a peer of that uid may use the tunnel: the harness's own user, or root.
    static bool allowed(uid_t peerUid);

private:
    // The uid that owns the TCP socket at the other end of `fd`, from /proc/net/tcp.
    static uid_t tcpPeerUid(int fd);

    HarnessOptions::Kind m_kind = HarnessOptions::Kind::Tcp;
    int m_fd = -1;
    std::string m_host;
    unsigned short m_port = 0;
    std::string m_path;
};
