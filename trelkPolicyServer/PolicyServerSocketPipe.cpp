/*
 * Serves the command handler over a listening local socket. The constructor derives the path from
 * the session, clears a stale socket file and binds under a restrictive umask, and any failure
 * there closes and removes what was made. Run queues an accept and runs the loop. Each accepted
 * socket becomes both m_in and m_out, its peer's user is checked, and the next accept is queued,
 * so the loop alternates between serving one connection and accepting.
 */
#include "PolicyServerSocketPipe.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include <boost/asio/error.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>

#include "IUErrorLog.h"
#include "UFormatter.h"

namespace {

const char kSocketPrefix[] = "/tmp/trelkEps";
const int kListenBacklog = 128;

// Removes the file at the path when it is a socket: a stale one from an earlier run. Anything
// else stays (a name in /tmp is no licence to delete what another user put there).
void RemoveStaleSocket(const std::string& path)
{
    struct stat status;
    // lstat does not follow a link, so a symbolic link at the path is never removed, even one that
    // points at a socket.
    if (::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
        ::unlink(path.c_str());
}

std::string SocketPath(const VemraSession& session)
{
    const std::string id(session.m_sessionId.c_str(), session.m_sessionId.size());
    // Example: a 40-character identifier leaves its last 16 characters, while an identifier of
    // exactly 24 leaves an empty tail and the bare prefix as the path.
    const std::string tail = id.substr(PolicyServerSocketPipe::SESSION_ID_PATH_OFFSET);
    if (tail.find('/') != std::string::npos || tail.find('\0') != std::string::npos)
        throw std::invalid_argument("session identifier unfit for a socket path");
    return kSocketPrefix + tail;
}

void Check(const boost::system::error_code& error, const char* step)
{
    if (error)
        throw boost::system::system_error(error, step);
}

}  // namespace

PolicyServerSocketPipe::PolicyServerSocketPipe(const VemraSession& session)
    : PolicyServerActions(session), m_socketPath(SocketPath(session)), m_acceptor(m_ioContext)
{
    RemoveStaleSocket(m_socketPath);
    try {
        // 107 leaves room for the terminating NUL in the 108-byte path of a Unix socket address.
        if (m_socketPath.size() > MAX_SOCKET_PATH_LENGTH)
            throw boost::system::system_error(
                boost::system::error_code(ENAMETOOLONG, boost::system::system_category()));
        using boost::asio::local::stream_protocol;
        boost::system::error_code error;
        m_acceptor.open(stream_protocol(), error);
        Check(error, "open");
        m_acceptor.set_option(stream_protocol::acceptor::reuse_address(true), error);
        Check(error, "set_option");
        // The file is born with mode 0600: no moment in which another user could connect.
        const mode_t previous = ::umask(0177);
        m_acceptor.bind(stream_protocol::endpoint(m_socketPath), error);
        ::umask(previous);
        Check(error, "bind");
        m_acceptor.listen(kListenBacklog, error);
        Check(error, "listen");
    } catch (...) {
        boost::system::error_code ignored;
        m_acceptor.close(ignored);
        // A path over the limit was never bound, so there is nothing of this object's to remove.
        if (m_socketPath.size() <= MAX_SOCKET_PATH_LENGTH)
            RemoveStaleSocket(m_socketPath);
        throw;
    }
}

PolicyServerSocketPipe::~PolicyServerSocketPipe()
{
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    RemoveStaleSocket(m_socketPath);
}

void PolicyServerSocketPipe::Run()
{
    StartAccept();
    RestartWatchdog(WATCHDOG_SOCKET_START_SECONDS);
    m_ioContext.run();
}

void PolicyServerSocketPipe::StartAccept()
{
    auto socket = boost::make_shared<boost::asio::local::stream_protocol::socket>(m_ioContext);
    m_in = socket;
    m_out = socket;
    // The handler captures this, so the object must outlive the loop's run.
    m_acceptor.async_accept(*socket, [this](const boost::system::error_code& error) { OnPipeAccept(error); });
}

bool PolicyServerSocketPipe::PeerIsOwnUser()
{
    ucred peer{};
    socklen_t length = sizeof peer;
    // A failed query refuses the peer rather than letting it through.
    if (::getsockopt(m_in->native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return false;
    if (peer.uid == ::geteuid())
        return true;
    ULOG_AT(ulog::kError, "", "PolicyServer::OnPipeAccept",
            formatMessage("%1, %2", "Client of another user refused, uid", static_cast<unsigned>(peer.uid)));
    return false;
}

void PolicyServerSocketPipe::OnPipeAccept(const boost::system::error_code& error)
{
    // Returning without StartAccept leaves no accept pending, so the loop only keeps the work
    // already queued.
    if (error) {
        ULOG_AT(ulog::kError, "", "PolicyServer::OnPipeAccept",
                formatMessage("%1, %2", "Failed to accept client", error.value()));
        return;
    }
    if (PeerIsOwnUser())
        OnDataAvailable(error);
    else
        m_in->close();
    StartAccept();
}
