#pragma once
// The program's one application object. Every launch request ends in the session manager's
// launch entry: the command line of this start, the hand-over of a second start and the
// desktop's Open call (LinuxService.h), and URL-open events.

#include "trelk/qt/SessionManager.h"

#include <QApplication>
#include <QString>
#include <QUrl>

#include <utility>

namespace trelk {
namespace qt {

class CustomQApplication : public QApplication
{
    Q_OBJECT
public:
    /// Delay of the check that ends a start which received no request.
    static constexpr int kNoRequestDelayMs = 10000;
    /// The lowest Qt run-time version the program accepts.
    static constexpr const char* kLowestQtVersion = "5.5.1";

    CustomQApplication(int& argc, char** argv, const QString& scheme);
    ~CustomQApplication() override;

    /// Runs the command line: {true, status} when the program is to end now with that
    /// status, {false, 0} when it goes on into the event loop. A launch's outcome goes to
    /// answer too, when given (SessionManager::LaunchAnswer).
    std::pair<bool, int> handleCommandLine(SessionManager::LaunchAnswer answer = {});
    /// Installs the translators of the system locale (none for English locales).
    void loadLocalization();
    /// Installs a translator for prefix + locale name from ":/".
    void loadTranslationFile(const QString& prefix);
    /// Removes this program's scheme from the browsers of `user` (empty: the current user).
    bool cleanupBrowserPreferences(const QString& user);

    /// The launch entry of every route.
    SessionManager& sessionManager() { return m_sessionManager; }
    /// Marks that a launch request (or the cleanup command) arrived.
    void requestReceived() { m_noRequestReceived = false; }

    bool event(QEvent* e) override;

public slots:
    /// The hand-over of a second start: the session manager's answer.
    bool CreateSession(const QString& url);
    /// Ends the program with 0 when no request arrived and no session lives.
    void quitIfNoSession();
    /// Arms the no-request check and ends the process with 1 under a too old Qt.
    void customQApplicationStart();

private:
    SessionManager m_sessionManager;
    QString m_scheme;
    bool m_noRequestReceived = true;

    /// True while a launch that came as a URL-open event runs.
    static bool s_launchInProgress;
};

/// One line "trelkepi: <reason>" on standard error, telling whoever started the program why it
/// ends without doing what its command line asked; an empty reason reads "Launch refused".
void reportRefusal(const QString& reason);

/// Whether the Qt version `current` is below `lowest`, both of three components compared as
/// numbers; false (after an error line) when either does not parse.
bool isQtVersionLower(const QString& current, const QString& lowest);

}  // namespace qt
}  // namespace trelk
