// The desktop program's end of one exchange with a freshly started trelkPolicyServer: the
// process with its two pipes, and the request frames (PolicyServerCommand.h) written and read
// over them with a deadline.
//
// Every transfer blocks the calling thread until it completes, fails, or the exchange's
// deadline passes; a daemon still running at the deadline is killed. The pipes are closed
// when the PolicyServerPipe goes; the process is never waited for in place: ChildReaper
// collects it by its pid when it ends (a recurring daemon lives on by itself).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "DaemonEnvironment.h"

namespace trelk::qt {

/// Largest reply text the client accepts; a longer announced length fails the exchange.
constexpr uint32_t kMaxPolicyServerReplyLength = 1024 * 1024;

/// File name of the daemon in the program's own folder.
constexpr const char* kPolicyServerFileName = "trelkPolicyServer";

using Clock = std::chrono::steady_clock;

/// The request context of one exchange.
struct PolicyServerRequest {
    std::string gatewayUrl;
    std::string sessionId;
    std::string nonce;
};

/// Whether the daemon would read the request at all: it drops one whose fields are over its
/// limits (PolicyServerCommand.h) without a reply, so such a request is never sent.
bool checkRequestFits(uint32_t header, const std::string& nonce, const std::string& data);
bool installRequestFits(const std::string& packagePath, const std::string& signature, const std::string& version);

/// The three parent ends spawnWithPipes returns, and the child's pid.
struct SpawnedProcess {
    int stdinWrite = -1;
    int stdoutRead = -1;
    int stderrRead = -1;
    pid_t pid = -1;
};

/// The values a started daemon gets in its environment.
struct ChildVariables {
    std::string pinnedSha256;              // PINNED_CERT_VARIABLE unless empty
    std::optional<std::string> sessionId;  // SESSION_ID_VARIABLE when given
};

/// Starts path with the arguments, standard input, output and error on new pipes, and the
/// program's environment without PINNED_CERT_VARIABLE and SESSION_ID_VARIABLE, plus the
/// variables' values. Throws trelk::SystemError.
SpawnedProcess spawnWithPipes(const std::string& path, const std::vector<std::string>& arguments,
                              const ChildVariables& variables);

/// True when path names the same file as trelkPolicyServer in the application folder; false
/// when only one of the two exists. Throws boost::filesystem's error when neither exists.
bool isAppDirPolicyServer(const std::string& path);

/// Complete transfers on a blocking or non-blocking descriptor, resumed after EINTR from the
/// bytes already moved. False when the peer closed, an error occurred or the deadline passed;
/// zero bytes always succeed.
bool writeAll(int fd, const void* buffer, size_t length, Clock::time_point deadline);
bool readAll(int fd, void* buffer, size_t length, Clock::time_point deadline);

/// One started daemon for one exchange ("run", gateway URL, "-"; the session id in its
/// environment).
class PolicyServerPipe
{
public:
    using Descriptor = boost::asio::posix::stream_descriptor;

    /// Starts the daemon; the exchange must be over before deadline. Throws trelk::SystemError.
    PolicyServerPipe(const std::string& path, const PolicyServerRequest& request, const std::string& pinnedSha256,
                     Clock::time_point deadline);
    /// Runs an exchange over descriptors the caller opened (it keeps no process); takes
    /// ownership of both.
    PolicyServerPipe(int writeFd, int readFd, Clock::time_point deadline);
    /// Closes the reader, then the writer; kills the daemon when the exchange failed, and hands
    /// its pid to ChildReaper.
    ~PolicyServerPipe();
    PolicyServerPipe(const PolicyServerPipe&) = delete;
    PolicyServerPipe& operator=(const PolicyServerPipe&) = delete;

    const PolicyServerRequest& request() const { return m_request; }
    pid_t pid() const { return m_pid; }

    bool write(const void* data, size_t length);
    bool writeNumber(uint32_t value) { return write(&value, sizeof(value)); }
    bool writeString(const std::string& bytes);
    bool read(void* data, size_t length);
    bool readNumber(uint32_t& value);
    /// A counted reply: its length (at most kMaxPolicyServerReplyLength), then its bytes.
    bool readString(std::string& bytes);

    /// Marks the exchange as failed: the daemon is killed when the pipe goes.
    void fail() { m_failed = true; }
    bool failed() const { return m_failed; }

private:
    boost::asio::io_context m_io;  // owns the descriptors only; never run
    PolicyServerRequest m_request;
    std::string m_path;
    std::shared_ptr<Descriptor> m_reader;
    std::shared_ptr<Descriptor> m_writer;
    pid_t m_pid = -1;
    Clock::time_point m_deadline;
    bool m_failed = false;
};

/// Outcome of one frame exchange: whether the whole reply arrived, and its status.
struct ExchangeResult {
    bool complete = false;
    uint32_t status = 0;
    bool succeeded() const { return complete && status == 1; }
};

/// The check frame; the reply text goes to reply only when it arrived whole.
ExchangeResult sendCheckRequest(uint32_t header, const std::string& data, std::string& reply, PolicyServerPipe& pipe);
/// The version frame (command 2 or 3).
ExchangeResult sendVersionRequest(PolicyServerPipe& pipe, std::string& reply, uint32_t command);
/// The install frame (command 4).
ExchangeResult sendInstallRequest(const std::string& packagePath, const std::string& signature,
                                  const std::string& version, PolicyServerPipe& pipe, uint32_t command);

}  // namespace trelk::qt
