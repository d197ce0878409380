/*
 * Turns a launch URL, from the command line or from a file-open event, into a session through
 * m_sessionManager, or runs a browser-preferences cleanup instead. Every launch path
 * (handleCommandLine, CreateSession, event) clears m_noRequestReceived first.
 * customQApplicationStart arms a one-shot timer whose quitIfNoSession ends the event loop only if
 * that flag is still set and no session exists. customQApplicationStart also ends the process when
 * the running Qt is older than kLowestQtVersion. loadLocalization installs translation catalogues
 * from resources for locales other than English.
 */
#include "trelk/qt/CustomQApplication.h"

#include "trelk/qt/BrowserPreferencesCleanup.h"
#include "trelk/qt/EventLoopEnd.h"
#include "trelk/qt/Helpers.h"
#include "trelk/qt/LogSite.h"
#include "trelk/qt/MessageBox.h"

#include "UVersion.h"

#include <QFileOpenEvent>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

namespace trelk {
namespace qt {

// Shared by every instance; true only while event() is inside CreateAndLaunchSession.
bool CustomQApplication::s_launchInProgress = false;

CustomQApplication::CustomQApplication(int& argc, char** argv, const QString& scheme)
    : QApplication(argc, argv), m_sessionManager(nullptr), m_scheme(scheme)
{
}

CustomQApplication::~CustomQApplication() = default;

std::pair<bool, int> CustomQApplication::handleCommandLine(SessionManager::LaunchAnswer answer)
{
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2)
        return {false, 0};

    m_noRequestReceived = false;
    // Matched case-insensitively and only as the first argument; the user is optional and empty
    // when absent.
    if (arguments.at(1).compare("--cleanup", Qt::CaseInsensitive) == 0) {
        logTlsLibraries();
        const QString user = arguments.size() > 2 ? arguments.at(2) : QString();
        if (cleanupBrowserPreferences(user))
            return {true, 0};
        reportRefusal(QStringLiteral("Browser preferences cleanup failed"));
        return {true, 1};
    }
    // TolerantMode accepts URLs with small errors; answer is moved in and so used once.
    if (m_sessionManager.CreateAndLaunchSession(QUrl(arguments.at(1), QUrl::TolerantMode), std::move(answer)))
        return {false, 0};
    reportRefusal(m_sessionManager.LastRefusal());
    return {true, 1};
}

// An empty reason prints as "Launch refused"; the text goes to stderr as UTF-8.
void reportRefusal(const QString& reason)
{
    const QString line = reason.isEmpty() ? QStringLiteral("Launch refused") : reason;
    std::fprintf(stderr, "trelkepi: %s\n", line.toUtf8().constData());
}

bool CustomQApplication::CreateSession(const QString& url)
{
    m_noRequestReceived = false;
    return m_sessionManager.CreateAndLaunchSession(QUrl(url, QUrl::TolerantMode));
}

// Both must hold: a request that came and whose session later ended leaves the flag cleared, so no
// quit happens here.
void CustomQApplication::quitIfNoSession()
{
    if (m_sessionManager.SessionCount() == 0 && m_noRequestReceived) {
        EPI_LOG_DETAIL("Qutting application because no valid session exist");
        endEventLoop(0);
    }
}

// Only FileOpen is handled here; an empty URL is swallowed without a launch, and the launch result
// is not reported.
bool CustomQApplication::event(QEvent* e)
{
    if (e->type() != QEvent::FileOpen)
        return QApplication::event(e);

    const QUrl url = static_cast<QFileOpenEvent*>(e)->url();
    if (url.isEmpty())
        return true;
    // A launch that asks the user something runs a nested event loop, in which a second
    // quick start of the browser's handler would otherwise launch the same URI again.
    if (s_launchInProgress) {
        EPI_LOG_DETAIL("User have ran application second time really quick. Ignoring this event to allow "
                       "original run request to complete");
        return true;
    }
    s_launchInProgress = true;
    m_noRequestReceived = false;
    m_sessionManager.CreateAndLaunchSession(url);
    s_launchInProgress = false;
    return true;
}

bool CustomQApplication::cleanupBrowserPreferences(const QString& user)
{
    return trelk::qt::cleanupBrowserPreferences(m_scheme, user);
}

// Answers UVersion::isOlder on both strings parsed to three components; when either cannot be
// parsed it logs and answers false, so the start goes on.
bool isQtVersionLower(const QString& current, const QString& lowest)
{
    const CString currentText = toString(current);
    const CString lowestText = toString(lowest);
    if (!UVersion::isValid(currentText, 3) || !UVersion::isValid(lowestText, 3)) {
        EPI_LOG_ERROR(formatMessage("version parsing failed, still continue...", current, lowest));
        return false;
    }
    return UVersion::isOlder(UVersion::parseComponents(currentText, 3), UVersion::parseComponents(lowestText, 3));
}

void CustomQApplication::customQApplicationStart()
{
    // Armed before the Qt check, so it runs whenever the start returns normally.
    QTimer::singleShot(kNoRequestDelayMs, this, &CustomQApplication::quitIfNoSession);

    const QString current = qVersion();
    const QString lowest = kLowestQtVersion;
    if (!isQtVersionLower(current, lowest))
        return;
    EPI_LOG_ERROR(formatMessage("QT version is lower (current, expected). Quit Application", current, lowest));
    showCritical(QCoreApplication::translate("QObject", "QT version is lower than expected. Current=%1, "
                                                        "Expected=%2 or above. Quitting application")
                     .arg(current, lowest));
    // Exits from inside the start rather than returning to the event loop.
    std::exit(1);
}

void CustomQApplication::loadLocalization()
{
    // English is the catalogues' source language.
    const QString locale = QLocale::system().name();
    // For example "en_US" returns here, while "de_DE" loads catalogues.
    if (locale.startsWith("en_", Qt::CaseInsensitive))
        return;

    // An empty prefix loads the program's own catalogue, named by the locale alone, e.g.
    // ":/de_DE"; then "qt_de_DE" and "qtbase_de_DE".
    loadTranslationFile(QString());
    loadTranslationFile("qt_");
    loadTranslationFile("qtbase_");

    // If "Help" comes back untranslated the catalogues likely did not take; this only logs.
    const QString help = QCoreApplication::translate("QObject", "Help");
    if (help == "Help")
        EPI_LOG_WARNING("Translation self-test failed: QObject::tr(Help)='%1', locale=%2", help, locale);
}

// Each translator is parented to the application and installed even when loading failed; both
// failures are logged together.
void CustomQApplication::loadTranslationFile(const QString& prefix)
{
    const QString locale = QLocale::system().name();
    auto* translator = new QTranslator(this);
    const bool loaded = translator->load(prefix + locale, ":/");
    const bool installed = installTranslator(translator);
    if (!loaded || !installed)
        EPI_LOG_WARNING("Translator error: locale:'%1', file '%2', from: ':/'... %3/%4", locale, prefix,
                        loaded ? "loaded" : "failed to load", installed ? "installed" : "failed to install");
}

}  // namespace qt
}  // namespace trelk
