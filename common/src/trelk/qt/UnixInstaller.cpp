#include "trelk/qt/UnixInstaller.h"

#include "ULogConfiguration.h"
#include "UOwnFile.h"
#include "ULogEscape.h"
#include "trelk/qt/EndOnSignals.h"
#include "trelk/qt/EventLoopEnd.h"
#include "trelk/qt/LogSite.h"
#include "trelk/qt/SystemPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace trelk {
namespace qt {

namespace {

const char kInstallLogName[] = "trelkinstall.log";
// The maker's signing identity that a macOS package must carry.
const char kSigningIdentity[] = "Developer ID Installer: TrelkCorp";

// The package command's log in the per-user folder, opened like the program's logs: a link
// or a file with other hard links in its place is neither emptied nor written through.
int OpenInstallLog()
{
    const std::string path = std::string(SGetUserFolder(true)) + "/" + kInstallLogName;
    struct stat status;
    return SOpenOwnFile(path.c_str(), O_WRONLY | O_CREAT, 0600, true, status);
}

// Starts the program (found on PATH) with the arguments, standard output and error into fd.
pid_t Spawn(const std::vector<std::string>& command, int fd, int& error)
{
    std::vector<char*> argv;
    for (const std::string& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    giveChildTheStartSignals(attributes);
    pid_t pid = -1;
    error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// Reads fd to its end: the first keep bytes are kept, the rest read and dropped, so that the
// writer never waits on a full pipe.
std::string ReadToEnd(int fd, size_t keep)
{
    std::string kept;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return kept;
        kept.append(buffer, std::min(static_cast<size_t>(n), keep - std::min(keep, kept.size())));
    }
}

}  // namespace

void LinuxInstaller::Install(std::string path)
{
    const QString package = QString::fromUtf8(path.c_str());
    if (!QFileInfo::exists(package)) {
        emit Failure(QString("Installation file (%1) doesn't exist").arg(package));
        return;
    }
    std::vector<std::string> command;
    if (QFileInfo::exists(systemPaths().rpmMarker))
        command = {"pkcon", "install-local", "-y", "-v", path};
    else
        command = {"xdg-open", path};
    std::string line;
    for (const std::string& argument : command)
        line += (line.empty() ? "" : " ") + argument;
    EPI_LOG_DETAIL("Executing command", SEscapeForLog(line));

    const int log = OpenInstallLog();
    int error = 0;
    const pid_t pid = Spawn(command, log, error);
    if (log >= 0)
        close(log);
    if (pid < 0) {
        emit Failure(QString("Cannot start the installation command (%1): %2")
                         .arg(QString::fromStdString(command[0]), QString::fromLocal8Bit(std::strerror(error))));
        return;
    }

    int status = 0;
    pid_t done = 0;
    for (int waited = 0; waited <= m_waitMs; waited += 50) {
        done = waitpid(pid, &status, WNOHANG);
        if (done != 0)
            break;
        QThread::msleep(50);
    }
    if (done == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        EPI_LOG_ERROR("Installation command failed", code);
        emit Failure(QString("Installation command (%1) failed with status %2")
                         .arg(QString::fromStdString(command[0]))
                         .arg(code));
        return;
    }
    // Finished well, or still running: it is left to finish on its own.
    EPI_LOG_DETAIL("Quitting main application instance after auto-update");
    endEventLoop(0);
}

TarArchiveInstaller::TarArchiveInstaller(const QString& installFolder)
    : m_installFolder(installFolder)
{
}

void TarArchiveInstaller::Install(std::string path)
{
    const QString package = QString::fromUtf8(path.c_str());
    EPI_LOG_DETAIL("Installing filename", SEscapeForLog(path));
    m_lastPackage = package;
    if (UnTar(package, m_installFolder))
        emit Success();
    else
        emit Failure("Failed to unpack package");
}

QString TarArchiveInstaller::FindTarUtility()
{
    for (const char* candidate : {"/bin/tar", "/usr/bin/tar", "/usr/local/bin/tar"}) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return QString();
}

bool TarArchiveInstaller::UnTar(const QString& path, const QString& folder)
{
    EPI_LOG_DETAIL("filename, location", SEscapeForLog(path.toStdString()), SEscapeForLog(folder.toStdString()));
    const QString tar = FindTarUtility();
    if (tar.isEmpty()) {
        EPI_LOG_ERROR("Cannot search 'tar' utility");
        return false;
    }
    if (!QDir(folder).exists()) {
        EPI_LOG_DETAIL("Install dir doesn't exist, creating");
        if (!QDir().mkpath(folder)) {
            EPI_LOG_ERROR("Cannot create install dir");
            return false;
        }
    }
    // Started as every child of the program is (Spawn), with the signal mask the program was
    // started with. QProcess would not give it that: Qt starts its children with clone (forkfd),
    // which runs no pthread_atfork handler, so a child of QProcess keeps the ending signals
    // blocked as every thread here has them: a SIGTERM or SIGHUP sent to it would stay pending
    // unless it unblocked them itself (as a shell does).
    // What tar says goes to the program's log, not to the program's standard error (a terminal,
    // or a launcher's log, that is not ours).
    int messages[2] = {-1, -1};
    if (pipe2(messages, O_CLOEXEC) != 0) {
        EPI_LOG_ERROR("Cannot make a pipe for the 'tar' utility's messages", errno);
        return false;
    }
    int error = 0;
    const pid_t pid = Spawn({tar.toLocal8Bit().toStdString(), "-C", folder.toLocal8Bit().toStdString(), "-xf",
                             path.toLocal8Bit().toStdString()},
                            messages[1], error);
    close(messages[1]);
    // One byte past what a log value keeps, so that the line shows the cut.
    const std::string said = pid > 0 ? ReadToEnd(messages[0], LOG_VALUE_MAX_LENGTH + 1) : std::string();
    close(messages[0]);
    int status = 0;
    pid_t done = -1;
    if (pid > 0) {
        do
            done = waitpid(pid, &status, 0);
        while (done < 0 && errno == EINTR);
    }
    const bool unpacked = done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!said.empty()) {
        if (unpacked)
            EPI_LOG_WARNING("The 'tar' utility said", SEscapeForLog(said));
        else
            EPI_LOG_ERROR("The 'tar' utility said", SEscapeForLog(said));
    }
    if (!unpacked) {
        EPI_LOG_ERROR("Failed to unpack package");
        return false;
    }
    EPI_LOG_DETAIL("Succesfully un-archived");
    return true;
}

void PKGInstaller::Install(std::string path)
{
    QString package = QString::fromUtf8(path.c_str());
    const QFileInfo info(package);
    if (info.suffix() != "pkg") {
        const QString renamed = info.absolutePath() + "/" + info.completeBaseName() + "_" + info.suffix() + ".pkg";
        QFile::remove(renamed);
        if (!QFile::rename(package, renamed)) {
            emit Failure(QString("Failed to rename %1 to %2").arg(package, renamed));
            return;
        }
        package = renamed;
    }
    EPI_LOG_DETAIL("Installation starting (pkg file, cmd)", package, "open");
    if (QProcess::startDetached("open", {package})) {
        EPI_LOG_DETAIL("Quitting main application instance for auto-update");
        endEventLoop(0);
        emit Success();
    } else {
        emit Failure("Couldn't launch installer");
    }
}

bool checkNotarization(const QString& path)
{
    QProcess tool;
    tool.start("spctl", {"-a", "-vvv", "-t", "install", path});
    if (!tool.waitForFinished(30000)) {
        EPI_LOG_ERROR("Error: Verifying the package information");
        return false;
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return false;
    const QByteArray output = tool.readAllStandardOutput() + tool.readAllStandardError();
    return output.contains(kSigningIdentity);
}

}  // namespace qt
}  // namespace trelk
