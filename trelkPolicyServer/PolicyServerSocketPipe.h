#pragma once

#include <string>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/shared_ptr.hpp>

#include "PolicyServerActions.h"

// The command handler on a local stream socket in the file system instead of standard input
// and output: same frames, limits, watchdog times and errors. It keeps accepting: every
// connection may carry one command, each command re-arms the watchdog with its own time, and
// the process ends when the watchdog expires with no connection in between (or as the
// recurring state decides). Connections are served one after another on the loop's thread.
//
// Only the daemon's own user may talk to it: the socket file is made with mode 0600 (bound
// under a 0177 umask, so it never exists with wider rights) and a connection whose peer runs as
// another user (SO_PEERCRED) is closed unread and logged.
//
// No command line of the daemon builds it; "run" always serves the pipes.
class PolicyServerSocketPipe
    : public PolicyServerActions<boost::shared_ptr<boost::asio::local::stream_protocol::socket> > {
public:
    // The watchdog armed by Run, before the first connection.
    static constexpr int WATCHDOG_SOCKET_START_SECONDS = 5;
    static constexpr size_t MAX_SOCKET_PATH_LENGTH = 107;
    static constexpr size_t SESSION_ID_PATH_OFFSET = 24;

    // Listens on "/tmp/trelkEps" followed by the session identifier from its 25th character
    // on. Throws std::out_of_range ("basic_string::substr") for an identifier shorter than 24
    // characters, std::invalid_argument when that part holds a "/" (it would lead out of /tmp),
    // boost::system::system_error for a path over 107 bytes (file name too long) or a failed
    // "open", "set_option", "bind" or "listen". A stale socket file at the path is replaced;
    // any other kind of file is left alone (the bind then fails). Nothing is left at the path
    // when the constructor throws.
    explicit PolicyServerSocketPipe(const VemraSession& session);
    // Closes the listening socket and removes its file.
    ~PolicyServerSocketPipe();

    // Starts accepting, arms the watchdog (5 seconds) and runs the loop until it stops.
    // Exceptions of the command handler (a peer that closes before its command: end of file)
    // leave it.
    void Run();
    // Accepts the next connection into a fresh socket, which becomes both streams.
    void StartAccept();
    // Serves the accepted connection's one command, then accepts again. A failed accept is
    // logged and ends the accepting (the watchdog then ends the process).
    void OnPipeAccept(const boost::system::error_code& error);

    const std::string& GetSocketPath() const { return m_socketPath; }

private:
    // Whether the accepted peer runs as this process's effective user.
    bool PeerIsOwnUser();

    std::string m_socketPath;
    boost::asio::local::stream_protocol::acceptor m_acceptor;
};
