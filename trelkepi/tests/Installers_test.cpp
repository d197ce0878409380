// The package installers with stand-in package commands first on PATH that record their
// argument vectors.
#include "trelk/qt/EndOnSignals.h"
#include "trelk/qt/SystemPaths.h"
#include "trelk/qt/UnixInstaller.h"

#include "TestUserEnvironment.h"
#include "support/CapturingErrorLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace trelk::qt;

class InstallersTest : public ScratchHomeTest
{
protected:
    void SetUp() override
    {
        ScratchHomeTest::SetUp();
        // Keeps a copy of the global paths so TearDown can restore them after this test moves the
        // rpm marker.
        m_paths = systemPaths();
        // The marker now lives in the scratch home and is absent by default, so the installer uses
        // xdg-open unless a test writes this file (see RpmSystemsUsePkcon).
        systemPaths().rpmMarker = QString::fromStdString(home + "/marker.rpm");
        m_bin = home + "/bin";
        mkdir(m_bin.c_str(), 0755);
        m_oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (m_bin + ":" + m_oldPath).c_str(), 1);
        // The spaces in both the folder and the file name check that the path reaches the command
        // as one argument, unsplit.
        m_package = home + "/my downloads/trelk epi.deb";
        mkdir((home + "/my downloads").c_str(), 0755);
        WriteFile(m_package, "package");
    }
    void TearDown() override
    {
        setenv("PATH", m_oldPath.c_str(), 1);
        systemPaths() = m_paths;
        ScratchHomeTest::TearDown();
    }

    // A stand-in command that writes one argument per line and a line of output, then exits
    // with the status.
    void StandIn(const std::string& name, int status) const
    {
        // The loop's output is redirected as a whole, so the file is rewritten on each run and
        // holds exactly one line per argument. The "installing" line goes to standard output,
        // which the installer writes to its log.
        const std::string path = m_bin + "/" + name;
        WriteFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + home + "/" + name +
                            ".args'\necho installing\nexit " + std::to_string(status) + "\n");
        chmod(path.c_str(), 0755);
    }

    // Runs Install inside a running event loop: 0 when the installer ended it (quit), 7 when
    // it returned and the loop went on.
    int RunInstall(LinuxInstaller& installer)
    {
        // Install runs inside the loop because on success it quits the application. The second
        // timer is queued only after Install returns. If Install already called quit, exec returns
        // 0 before that timer fires; otherwise the timer ends the loop with 7.
        QTimer::singleShot(0, [&] {
            installer.Install(m_package);
            QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
        });
        return QCoreApplication::exec();
    }

    SystemPaths m_paths;
    std::string m_bin;
    std::string m_oldPath;
    std::string m_package;
};

TEST_F(InstallersTest, OpensThePackageAsOneArgumentAndQuits)
{
    StandIn("xdg-open", 0);
    LinuxInstaller installer;
    QSignalSpy failure(&installer, &Installer::Failure);
    // A single line equal to the path proves the spaced path arrived as exactly one argument.
    EXPECT_EQ(RunInstall(installer), 0) << "the program quits after the command";
    EXPECT_EQ(failure.count(), 0);
    EXPECT_EQ(ReadFile(home + "/xdg-open.args"), m_package + "\n");
    // The command's output lands in trelkinstall.log in the program's folder, created with
    // owner-only permissions (0600).
    EXPECT_EQ(ReadFile(Folder() + "/trelkinstall.log"), "installing\n");
    EXPECT_EQ(ModeOf(Folder() + "/trelkinstall.log"), 0600u);
}

TEST_F(InstallersTest, RpmSystemsUsePkcon)
{
    // An empty marker file is enough to switch the installer to pkcon with install-local, -y and
    // -v ahead of the package path.
    WriteFile(systemPaths().rpmMarker.toStdString(), "");
    StandIn("pkcon", 0);
    LinuxInstaller installer;
    EXPECT_EQ(RunInstall(installer), 0);
    EXPECT_EQ(ReadFile(home + "/pkcon.args"), "install-local\n-y\n-v\n" + m_package + "\n");
}

// Three failures are run in turn on the same installer, and each emits Failure and leaves the loop
// running (result 7). This shows that one failure does not stop the next install.
TEST_F(InstallersTest, FailuresAreReportedAndTheProgramKeepsRunning)
{
    StandIn("xdg-open", 3);
    LinuxInstaller installer;
    QSignalSpy failure(&installer, &Installer::Failure);
    EXPECT_EQ(RunInstall(installer), 7);
    ASSERT_EQ(failure.count(), 1);
    EXPECT_EQ(failure.first().at(0).toString(), "Installation command (xdg-open) failed with status 3");

    ASSERT_EQ(unlink((m_bin + "/xdg-open").c_str()), 0);
    setenv("PATH", m_bin.c_str(), 1);
    EXPECT_EQ(RunInstall(installer), 7);
    ASSERT_EQ(failure.count(), 2);
    EXPECT_EQ(failure.last().at(0).toString(),
              "Cannot start the installation command (xdg-open): " + QString::fromLocal8Bit(strerror(ENOENT)));

    // xdg-open is still missing here, yet the failure names the missing file. This shows the
    // package's existence is checked before the command is started.
    ASSERT_EQ(unlink(m_package.c_str()), 0);
    EXPECT_EQ(RunInstall(installer), 7);
    ASSERT_EQ(failure.count(), 3);
    EXPECT_EQ(failure.last().at(0).toString(), QString::fromStdString("Installation file (" + m_package + ") doesn't exist"));
}

TEST_F(InstallersTest, LogIsNeitherEmptiedNorWrittenThroughALink)
{
    StandIn("xdg-open", 0);
    // The folder must exist before a link can be planted where the log will be.
    mkdir(Folder().c_str(), 0700);
    const std::string log = Folder() + "/trelkinstall.log";
    const std::string target = home + "/elsewhere";
    // symlink and link both take (const char*, const char*) and return int, so both fit one list
    // of function pointers. Each round plants a different kind of link at the log path.
    for (auto plant : {&symlink, &link}) {
        // This removes the previous round's link, so the next plant call doesn't fail with EEXIST.
        unlink(log.c_str());
        WriteFile(target, "kept");
        ASSERT_EQ(plant(target.c_str(), log.c_str()), 0);
        LinuxInstaller installer;
        EXPECT_EQ(RunInstall(installer), 0);
        // "kept" unchanged means the target was neither truncated nor appended to through the
        // link.
        EXPECT_EQ(ReadFile(target), "kept");
    }
}

TEST_F(InstallersTest, CommandStillRunningIsLeftToFinish)
{
    const std::string path = m_bin + "/xdg-open";
    WriteFile(path, "#!/bin/sh\nsleep 1\necho late > '" + home + "/late'\n");
    chmod(path.c_str(), 0755);
    LinuxInstaller installer;
    // This wait is far shorter than the script's one-second sleep, so Install quits while the
    // command is still running.
    installer.setCommandWait(100);
    EXPECT_EQ(RunInstall(installer), 0);
    EXPECT_FALSE(Exists(home + "/late"));
    // Polling for up to 50 × 100 ms = 5 s gives the script time to finish. The file appearing
    // afterwards proves the command was not killed when the program quit.
    for (int i = 0; i < 50 && !Exists(home + "/late"); ++i)
        usleep(100000);
    EXPECT_EQ(ReadFile(home + "/late"), "late\n") << "not killed";
}

TEST_F(InstallersTest, TheCommandStartsWithTheSignalsThatTheProgramStartedWith)
{
    // The program holds the ending signals blocked in every thread and ignores SIGPIPE for
    // itself (as this test's main does): its command gets neither. The command reads its own
    // mask through exec: a shell that waits for a child it started blocks every signal for
    // moments of its own, which a child reading the shell's mask may catch.
    ASSERT_TRUE(holdEndingSignals());
    const std::string path = m_bin + "/xdg-open";
    WriteFile(path, "#!/bin/sh\nexec grep -E '^Sig(Blk|Ign):' /proc/self/status > '" + home + "/signals'\n");
    chmod(path.c_str(), 0755);
    LinuxInstaller installer;
    EXPECT_EQ(RunInstall(installer), 0);
    // Both masks start as all ones, so a parse that fills neither one fails the bit checks.
    unsigned long long blocked = ~0ULL;
    unsigned long long ignored = ~0ULL;
    // The space in the format also skips the newline between the two status lines, and each mask
    // is read as hexadecimal.
    ASSERT_EQ(std::sscanf(ReadFile(home + "/signals").c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2);
    // In /proc masks signal n sits at bit n−1; for example, SIGTERM (15) is bit 14.
    for (const int number : {SIGTERM, SIGHUP, SIGINT})
        EXPECT_EQ(blocked & (1ULL << (number - 1)), 0u) << "signal " << number << " blocked";
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << "SIGPIPE ignored";
}

TEST_F(InstallersTest, TarArchiveUnpacksIntoANewFolder)
{
    const std::string source = home + "/src";
    mkdir(source.c_str(), 0755);
    WriteFile(source + "/a file", "content");
    const std::string archive = home + "/pack age.tar";
    // The archive is built with the system's tar, with the source folder and archive name quoted
    // because they contain spaces.
    ASSERT_EQ(std::system(("tar -C '" + source + "' -cf '" + archive + "' 'a file'").c_str()), 0);
    // The destination contains spaces and a shell substitution. The file must land under that
    // literal name, so the path is not read by a shell.
    TarArchiveInstaller installer(QString::fromStdString(home + "/new/dir $(touch x)"));
    QSignalSpy success(&installer, &Installer::Success);
    QSignalSpy failure(&installer, &Installer::Failure);
    // This Install finishes before returning: the signal counts are read right away, with no event
    // loop.
    installer.Install(archive);
    EXPECT_EQ(success.count(), 1);
    EXPECT_EQ(ReadFile(home + "/new/dir $(touch x)/a file"), "content");
    EXPECT_FALSE(TarArchiveInstaller::FindTarUtility().isEmpty());
}

TEST_F(InstallersTest, WhatTarSaysGoesToTheLogNotToStandardError)
{
    // The program's standard error is a file here, read after the install.
    const std::string errors = home + "/stderr";
    // A duplicate of the real standard error, kept so it can be put back after the install.
    const int saved = dup(STDERR_FILENO);
    // O_CLOEXEC covers only this descriptor. The copy that dup2 places on descriptor 2 does not
    // keep the flag, so a child that wrote to an inherited standard error would fill this file.
    const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(saved, 0);
    ASSERT_GE(file, 0);
    ASSERT_EQ(dup2(file, STDERR_FILENO), STDERR_FILENO);
    close(file);
    // The capturing log is made after the redirect, so the tar output the installer logs is
    // collected here.
    CapturingErrorLog log;
    TarArchiveInstaller installer(QString::fromStdString(home + "/unpacked"));
    QSignalSpy failure(&installer, &Installer::Failure);
    installer.Install(home + "/missing.tar");
    // Standard error is restored before any assertion, so gtest's own messages go to the real
    // stream.
    dup2(saved, STDERR_FILENO);
    close(saved);
    ASSERT_EQ(failure.count(), 1);
    EXPECT_EQ(failure.first().at(0).toString(), "Failed to unpack package");
    // An empty file while the log holds tar's words proves that tar's standard error was captured,
    // not inherited.
    EXPECT_EQ(ReadFile(errors), "");
    EXPECT_THAT(log.lines(), testing::Contains(testing::AllOf(testing::HasSubstr("The 'tar' utility said, "),
                                                              testing::HasSubstr(home + "/missing.tar"))));
}

}  // namespace
