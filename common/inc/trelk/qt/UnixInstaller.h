#pragma once
// Installers of a downloaded application package. The updater builds a LinuxInstaller once the
// user agreed to install: it starts the system's package command and ends the program so that
// the new version can replace it. TarArchiveInstaller and PKGInstaller are built by nothing.
// Commands always run with an argument list, never through a shell.

#include <QObject>
#include <QString>

#include <string>

namespace trelk {
namespace qt {

class Installer : public QObject
{
    Q_OBJECT

public:
    /// Starts installing the package at path; the outcome is Success, Failure or the end of
    /// the program.
    virtual void Install(std::string path) = 0;

signals:
    void Success();
    void Failure(QString error);
};

class LinuxInstaller : public Installer
{
    Q_OBJECT

public:
    /// How long the package command may run before the program quits regardless.
    static constexpr int kCommandWaitMs = 30000;

    /// "pkcon install-local -y -v <path>" where the system takes ".rpm" packages, else
    /// "xdg-open <path>"; its output goes to "trelkinstall.log" in the per-user folder. A
    /// missing package or a command that fails is reported through Failure and the program
    /// keeps running; otherwise the program quits (a command still running after the wait is
    /// left to finish).
    void Install(std::string path) override;

    /// Shortens the wait (tests).
    void setCommandWait(int ms) { m_waitMs = ms; }

private:
    int m_waitMs = kCommandWaitMs;
};

class TarArchiveInstaller : public Installer
{
    Q_OBJECT

public:
    explicit TarArchiveInstaller(const QString& installFolder);

    void Install(std::string path) override;
    /// Unpacks the archive into the folder (made with its parents when missing). What tar
    /// writes to its standard output and error goes to the program's log (its first 1024
    /// bytes), never to the program's own standard error.
    bool UnTar(const QString& path, const QString& folder);
    /// The first of "/bin/tar", "/usr/bin/tar", "/usr/local/bin/tar" that exists, or empty.
    static QString FindTarUtility();

private:
    QString m_installFolder;
    QString m_lastPackage;
};

class PKGInstaller : public Installer
{
    Q_OBJECT

public:
    void Install(std::string path) override;
};

/// Whether the macOS assessment tool accepts the package as signed by the maker.
bool checkNotarization(const QString& path);

}  // namespace qt
}  // namespace trelk
