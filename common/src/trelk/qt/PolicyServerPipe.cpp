/*
 * Runs the policy server daemon as a child process and talks to it over its standard input and
 * output. spawnWithPipes starts the child with three close-on-exec pipes and an environment that
 * carries the pinned certificate hash and session identifier. PolicyServerPipe makes both ends
 * non-blocking and does every read and write against one deadline. The first failed transfer marks
 * the pipe failed for good, and each later call returns false. The send functions each write a
 * command number, then fixed numbers and length-prefixed strings, and read back a status number.
 * On destruction, a failed child is killed and every child is handed to ChildReaper to be reaped.
 */
#include "trelk/qt/PolicyServerPipe.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include <QCoreApplication>

#include "CheckerType.h"
#include "IUErrorLog.h"
#include "PolicyServerCommand.h"
#include "trelk/SystemError.h"
#include "trelk/qt/ChildReaper.h"
#include "trelk/qt/EndOnSignals.h"

// The process environment that childEnvironment copies from.
extern char** environ;

namespace trelk::qt {

namespace {

// Closes the descriptors it holds unless released.
class FdSet
{
public:
    ~FdSet()
    {
        for (int fd : m_fds)
            if (fd >= 0)
                close(fd);
    }
    // The returned reference to the new slot, which starts at -1, is valid only until the next
    // add; assign it before calling add again.
    int& add() { return m_fds.emplace_back(-1); }
    // Forgets the descriptors without closing them; whoever received them now owns them.
    void release() { m_fds.clear(); }

private:
    std::vector<int> m_fds;
};

// Milliseconds left before deadline, rounded up so that poll never spins on a sub-millisecond
// remainder; 0 once it has passed.
int msLeft(Clock::time_point deadline)
{
    // With 2.3 ms left this gives 3, and a deadline in the past gives 0, so poll returns at once.
    // Large values are capped at 2^30 so they fit an int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits until fd is ready for events; false on a time-out or a poll error.
bool waitReady(int fd, short events, Clock::time_point deadline)
{
    // Retries when a signal interrupts poll, each time with the time that is left then.
    for (;;) {
        pollfd item = {fd, events, 0};
        const int left = msLeft(deadline);
        const int ready = poll(&item, 1, left);
        if (ready > 0)
            return true;  // readable, writable, hung up or in error: the transfer tells which
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// Moves length bytes in chunks. After 4 of 10 bytes, the next call asks for 6 at offset 4. It
// returns false on end of file, on an error other than EINTR or EAGAIN, or when the deadline
// passes while waiting. The descriptor must be non-blocking, or waitReady and the deadline are
// never reached.
template <class Transfer>
bool transferAll(int fd, size_t length, short events, Clock::time_point deadline, Transfer transfer)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t moved = transfer(fd, done, length - done);
        if (moved > 0) {
            done += static_cast<size_t>(moved);
            continue;
        }
        if (moved == 0)
            return false;  // end of file: the daemon closed its end
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitReady(fd, events, deadline))
            return false;
    }
    return true;
}

// If F_GETFL fails, the descriptor keeps its flags.
void setNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Matches "NAME=value" but not "NAMEX=value", because the character after the name must be '='.
bool isVariable(const char* entry, const char* name)
{
    const size_t length = std::strlen(name);
    return std::strncmp(entry, name, length) == 0 && entry[length] == '=';
}

// The program's own environment without the variables that carry this exchange's values,
// then those values: they are never taken from whoever started the program.
std::vector<std::string> childEnvironment(const ChildVariables& variables)
{
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry)
        if (!isVariable(*entry, PINNED_CERT_VARIABLE) && !isVariable(*entry, SESSION_ID_VARIABLE))
            env.emplace_back(*entry);
    if (!variables.pinnedSha256.empty())
        env.push_back(std::string(PINNED_CERT_VARIABLE) + "=" + variables.pinnedSha256);
    if (variables.sessionId)
        env.push_back(std::string(SESSION_ID_VARIABLE) + "=" + *variables.sessionId);
    return env;
}

// The pointers point into texts, so texts must outlive them and stay unchanged. The trailing null
// ends the list as posix_spawn requires.
std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

// The nonce is limited only for recurring checks, because only those send it.
bool checkRequestFits(uint32_t header, const std::string& nonce, const std::string& data)
{
    return data.size() <= MAX_CHECK_FIELD_LENGTH &&
           ((header & CHECK_RECURRING) == 0 || nonce.size() <= MAX_CHECK_FIELD_LENGTH);
}

bool installRequestFits(const std::string& packagePath, const std::string& signature, const std::string& version)
{
    return packagePath.size() <= MAX_PACKAGE_PATH_LENGTH && signature.size() <= MAX_PACKAGE_FIELD_LENGTH &&
           version.size() <= MAX_PACKAGE_FIELD_LENGTH;
}

SpawnedProcess spawnWithPipes(const std::string& path, const std::vector<std::string>& arguments,
                              const ChildVariables& variables)
{
    // The child's argv[0] is the path it is started from.
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = childEnvironment(variables);

    // If a later pipe2 or posix_spawn throws, the descriptors created so far are closed here.
    FdSet fds;
    int input[2], output[2], error[2];
    // The input pipe feeds the child's standard input; the output and error pipes carry its
    // standard output and error back.
    for (int* ends : {input, output, error}) {
        if (pipe2(ends, O_CLOEXEC) != 0)
            throw SystemError("pipe() returned an error", errno);
        int& readEnd = fds.add();
        readEnd = ends[0];
        int& writeEnd = fds.add();
        writeEnd = ends[1];
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, error[1], 2);
    // The pipes were made close-on-exec: the child keeps only its 0, 1 and 2.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    giveChildTheStartSignals(attributes);
    pid_t pid = -1;
    std::vector<char*> argp = pointersTo(argv);
    std::vector<char*> envp = pointersTo(env);
    // posix_spawn returns its error number rather than setting errno, so rc is what the exception
    // carries.
    const int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argp.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw SystemError("Failed to launch process " + path, rc);

    // The parent closes the child's ends. It then releases the set so that its own three ends
    // survive, owned by the returned value.
    close(input[0]);
    close(output[1]);
    close(error[1]);
    fds.release();
    return SpawnedProcess{input[1], output[0], error[0], pid};
}

// Compares by file identity, so a different spelling of the path to the same file in the
// application's directory still matches.
bool isAppDirPolicyServer(const std::string& path)
{
    const std::string own = QCoreApplication::applicationDirPath().toStdString() + "/" + kPolicyServerFileName;
    return boost::filesystem::equivalent(path, own);
}

bool writeAll(int fd, const void* buffer, size_t length, Clock::time_point deadline)
{
    const char* bytes = static_cast<const char*>(buffer);
    return transferAll(fd, length, POLLOUT, deadline, [bytes](int f, size_t done, size_t left) {
        return ::write(f, bytes + done, left);
    });
}

bool readAll(int fd, void* buffer, size_t length, Clock::time_point deadline)
{
    char* bytes = static_cast<char*>(buffer);
    return transferAll(fd, length, POLLIN, deadline, [bytes](int f, size_t done, size_t left) {
        return ::read(f, bytes + done, left);
    });
}

PolicyServerPipe::PolicyServerPipe(const std::string& path, const PolicyServerRequest& request,
                                   const std::string& pinnedSha256, Clock::time_point deadline)
    : m_request(request), m_path(path), m_deadline(deadline)
{
    if (g_pErrorLog)
        g_pErrorLog->WriteLine("0,,,, Starting Policyserver...\n");
    // The identifier goes through the child's environment, which only its user can read; a
    // command line is open to every local user.
    const SpawnedProcess child = spawnWithPipes(path, {"run", m_request.gatewayUrl, SESSION_ID_FROM_ENVIRONMENT},
                                                {pinnedSha256, m_request.sessionId});
    m_pid = child.pid;
    // Nothing reads what the daemon writes to its standard error.
    close(child.stderrRead);
    // Non-blocking ends let a stalled daemon surface as EAGAIN, so the transfer waits in poll and
    // honours m_deadline.
    setNonBlocking(child.stdinWrite);
    setNonBlocking(child.stdoutRead);
    m_reader = std::make_shared<Descriptor>(m_io, child.stdoutRead);
    m_writer = std::make_shared<Descriptor>(m_io, child.stdinWrite);
}

// Wraps descriptors the caller already holds; no child is started here.
PolicyServerPipe::PolicyServerPipe(int writeFd, int readFd, Clock::time_point deadline) : m_deadline(deadline)
{
    setNonBlocking(writeFd);
    setNonBlocking(readFd);
    m_reader = std::make_shared<Descriptor>(m_io, readFd);
    m_writer = std::make_shared<Descriptor>(m_io, writeFd);
}

// Closing the descriptors first gives a waiting daemon end of file before it is killed or reaped.
PolicyServerPipe::~PolicyServerPipe()
{
    boost::system::error_code ignored;
    m_reader->close(ignored);
    m_writer->close(ignored);
    if (m_pid <= 0)
        return;
    // A daemon that failed its exchange may still be waiting or writing: it has nothing more
    // to give, and must not hold its slot until its own watchdog.
    if (m_failed)
        kill(m_pid, SIGKILL);
    ChildReaper::instance().adopt(m_pid);
}

// After any failure, later writes send nothing, so a half-written request is never followed by
// more bytes.
bool PolicyServerPipe::write(const void* data, size_t length)
{
    if (m_failed)
        return false;
    if (!writeAll(m_writer->native_handle(), data, length, m_deadline))
        m_failed = true;
    return !m_failed;
}

// Sends the byte count as a number, then the bytes: "abc" goes out as 3 followed by three bytes.
bool PolicyServerPipe::writeString(const std::string& bytes)
{
    return writeNumber(static_cast<uint32_t>(bytes.size())) && write(bytes.data(), bytes.size());
}

bool PolicyServerPipe::read(void* data, size_t length)
{
    if (m_failed)
        return false;
    if (!readAll(m_reader->native_handle(), data, length, m_deadline))
        m_failed = true;
    return !m_failed;
}

bool PolicyServerPipe::readNumber(uint32_t& value)
{
    return read(&value, sizeof(value));
}

// A length over kMaxPolicyServerReplyLength fails the pipe before any memory is allocated. The
// text is read into a temporary, so bytes is left unchanged on failure.
bool PolicyServerPipe::readString(std::string& bytes)
{
    uint32_t length = 0;
    if (!readNumber(length))
        return false;
    if (length > kMaxPolicyServerReplyLength) {
        m_failed = true;
        return false;
    }
    std::string text(length, '\0');
    if (!read(text.data(), text.size()))
        return false;
    bytes.swap(text);
    return true;
}

// Writes CMD_CHECK, the header, the nonce for recurring checks, and the data, then reads a status
// and a reply string. complete is set only once the whole reply has arrived. An oversized request
// fails the pipe without writing, so its destructor kills the daemon.
ExchangeResult sendCheckRequest(uint32_t header, const std::string& data, std::string& reply, PolicyServerPipe& pipe)
{
    ExchangeResult result;
    const bool recurring = (header & CHECK_RECURRING) != 0;
    if (!checkRequestFits(header, pipe.request().nonce, data)) {
        pipe.fail();
        return result;
    }
    if (!pipe.writeNumber(CMD_CHECK) || !pipe.writeNumber(header) ||
        (recurring && !pipe.writeString(pipe.request().nonce)) || !pipe.writeString(data))
        return result;
    std::string text;
    if (!pipe.readNumber(result.status) || !pipe.readString(text))
        return result;
    reply.swap(text);
    result.complete = true;
    return result;
}

// Writes only the command number; the daemon answers with a status and a string.
ExchangeResult sendVersionRequest(PolicyServerPipe& pipe, std::string& reply, uint32_t command)
{
    ExchangeResult result;
    std::string text;
    if (!pipe.writeNumber(command) || !pipe.readNumber(result.status) || !pipe.readString(text))
        return result;
    reply.swap(text);
    result.complete = true;
    return result;
}

// Writes the command, then the package path, signature and version as strings; the reply is a
// status number only.
ExchangeResult sendInstallRequest(const std::string& packagePath, const std::string& signature,
                                  const std::string& version, PolicyServerPipe& pipe, uint32_t command)
{
    ExchangeResult result;
    if (!installRequestFits(packagePath, signature, version)) {
        pipe.fail();
        return result;
    }
    if (!pipe.writeNumber(command) || !pipe.writeString(packagePath) || !pipe.writeString(signature) ||
        !pipe.writeString(version) || !pipe.readNumber(result.status))
        return result;
    result.complete = true;
    return result;
}

}  // namespace trelk::qt
