// trelkepi: the endpoint inspector's desktop program. Started by the browser with a launch
// URI, or by the desktop over D-Bus; see CustomQApplication and LinuxService.
#include "DialogQuestions.h"
#include "trelk/TrustedSiteList.h"
#include "trelk/qt/CustomQApplication.h"
#include "trelk/qt/DetachedLaunch.h"
#include "trelk/qt/DownloadFolder.h"
#include "trelk/qt/EndOnSignals.h"
#include "trelk/qt/EventLoopEnd.h"
#include "trelk/qt/FontconfigTeardown.h"
#include "trelk/qt/Helpers.h"
#include "trelk/qt/LaunchArguments.h"
#include "trelk/qt/LinuxService.h"
#include "trelk/qt/LogSite.h"
#include "trelk/qt/ProcessTrimThreshold.h"
#include "trelk/qt/QtOptions.h"
#include "trelk/qt/SessionBusLook.h"
#include "TrelkVersion.h"

#include <QIcon>
#include <QLibrary>
#include <QPixmap>

#include <openssl/crypto.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <strings.h>
#include <utility>
#include <sys/stat.h>

namespace {

/// Loads an OpenSSL library for the life of the process (QLibrary does not unload when it
/// is destroyed), so Qt's network code finds the same one.
void preload(const char* name)
{
    QLibrary library(name, "3");
    if (!library.load())
        std::fprintf(stderr, "Failed to load %s library\n", name);
}

/// Ties the windows to the desktop file (Wayland compositors match on it) and its icon. Only
/// a process that may show windows pays for it. The fallback images are named with their
/// format: a resource name without a suffix makes Qt look up its type and try every image
/// plugin on it, which would load the JPEG and SVG libraries.
void dressWindows(QApplication& app)
{
    QGuiApplication::setDesktopFileName("com.trelk.trelkepi");
    QIcon fallback;
    fallback.addPixmap(QPixmap(":TrayIcon", "PNG"));
    fallback.addPixmap(QPixmap(":TrayIcon@2x", "PNG"));
    app.setWindowIcon(QIcon::fromTheme("com.trelk.trelkepi", fallback));
}

/// Whether this process is the detached copy a start made to run its launch (DetachedLaunch.h).
bool isDetachedCopy(int argc, char** argv)
{
    return argc == 2 && std::strcmp(argv[1], trelk::qt::kLaunchFromStandardInput) == 0;
}

/// Whether a command line's first argument asks for the cleanup (any letter case).
bool isCleanupOption(const char* argument)
{
    return strcasecmp(argument, "--cleanup") == 0;
}

bool isCleanupCommand(const QStringList& arguments)
{
    return arguments.size() > 1 && arguments.at(1).compare("--cleanup", Qt::CaseInsensitive) == 0;
}

/// The program's first argument, past Qt's own options (QtOptions.h); null when there is none.
const char* firstArgument(int argc, char** argv)
{
    const int first = trelk::qt::firstArgumentPastQtOptions(argc, argv);
    return first < argc ? argv[first] : nullptr;
}

/// The status of a start whose first argument is an option answered on the terminal alone:
/// --help and --version, or a "--" option that neither the program nor Qt knows (a launch URI
/// never begins with '-'; Qt's own options, in either form, are left to Qt). None for any other
/// start. These need no display, no log and no bus, so they come before everything that does.
std::optional<int> answerOption(const char* option)
{
    if (option == nullptr)
        return std::nullopt;
    if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
        std::printf("Usage: trelkepi [launch-uri]\n"
                    "       trelkepi --cleanup [user]\n"
                    "       trelkepi --help | --version\n"
                    "The endpoint inspection client that a browser starts through the trelk-epi and trelk-vpn\n"
                    "URL schemes; see trelkepi(1).\n");
        return 0;
    }
    if (std::strcmp(option, "--version") == 0) {
        std::printf("trelkepi %s\n", TRELK_VERSION_TEXT);
        return 0;
    }
    if (std::strncmp(option, "--", 2) != 0 || isCleanupOption(option) ||
        std::strcmp(option, trelk::qt::kLaunchFromStandardInput) == 0)
        return std::nullopt;
    std::fprintf(stderr, "trelkepi: unknown option %s (see trelkepi --help)\n", option);
    return 1;
}

/// The variables that name the display the application object connects to, those that are set;
/// Qt's -platform option, where given, comes on top.
std::string displayVariables()
{
    std::string named;
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            named += (named.empty() ? "" : " ") + std::string(name) + "=" + value;
    }
    return named.empty() ? "none named" : named;
}

}  // namespace

int main(int argc, char** argv)
{
    // First: the launch URI leaves the command line before anything else runs; everything
    // after reads the copy. It lives as long as the application object, which may be kept.
    static trelk::qt::LaunchArguments arguments(argc, argv);
    const char* first = firstArgument(arguments.argc(), arguments.argv());
    if (const std::optional<int> answered = answerOption(first))
        return *answered;
    const bool cleanup = first != nullptr && isCleanupOption(first);
    // A launch, which never runs when the start cannot: any other first argument.
    const bool holdsLaunch = first != nullptr && !cleanup;
    // Before any thread starts, so that every thread inherits the ending signals blocked: only
    // the thread that reads them takes them (EndOnSignals.h).
    trelk::qt::holdEndingSignals();
    // A copy that a start made to run its launch: the URI comes on standard input instead.
    const bool detachedCopy = isDetachedCopy(argc, argv);
    if (detachedCopy) {
        trelk::qt::nameDetachedCopy(argv[0]);
        const std::optional<std::string> uri = trelk::qt::readLaunchFromStandardInput();
        if (!uri) {
            std::fprintf(stderr, "trelkepi: no launch URI on standard input\n");
            return 1;
        }
        arguments.replaceFirst(*uri);
    }
    preload("crypto");
    preload("ssl");
    // OpenSSL's teardown at exit frees every table Qt's set-up made it build, longer than all
    // else a second start does on its way out; the memory goes with the process anyway.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    umask(077);
    trelk::qt::raiseProcessTrimThreshold();
    // A daemon that ends while a request is written must fail the write, not end us.
    std::signal(SIGPIPE, SIG_IGN);

    const std::string folder = trelk::qt::userFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "trelkepi: no home folder (HOME is unset and the user has none)\n");
        return 1;
    }
    trelk::qt::setupLogs(folder + "/epi.log", "epi");
    using trelk::qt::LaunchHandOver;
    using trelk::qt::ServiceClaim;
    using trelk::qt::SessionManager;
    const auto statusOf = [](ServiceClaim claim) { return claim == ServiceClaim::End ? 0 : 1; };
    // Before the application object, which may connect to the session bus already, and waits on
    // the display, stalled maybe where the launcher found it so. The cleanup needs no bus: none
    // is looked for, or started on the display, for it. Where no bus was found, nothing connects:
    // the start ends as it does without a bus, and at once.
    if (!cleanup) {
        if (const std::optional<std::string> noSessionBus = trelk::qt::findSessionBus()) {
            const int status = statusOf(
                trelk::qt::endWithoutSessionBus(QString::fromStdString(*noSessionBus), holdsLaunch));
            trelk::qt::ordinaryEndDone();
            return status;
        }
    }

    // The application object connects to the display and waits for its answer without a bound:
    // a display that does not answer (its server stopped) holds the start there, with this line
    // its last.
    EPI_LOG_DETAIL("Connecting to the display (%1), waiting for as long as it takes to answer", displayVariables());
    auto app = std::make_unique<trelk::qt::CustomQApplication>(arguments.argc(), arguments.argv(), "trelk-epi");
    app->customQApplicationStart();
    app->setQuitOnLastWindowClosed(false);
    app->loadLocalization();
    app->setApplicationName("Trelk Endpoint Inspector");
    trelk::sl::TrustedSiteList::Instance(folder.c_str(), "trusted_sites.xml");
    trelk::qt::installDialogQuestions();
    // That Qt release crashes when the application object is destroyed at exit.
    const bool keepApplication = QString(qVersion()) == "5.6.1";

    int status = 0;
    if (isCleanupCommand(app->arguments())) {
        // The cleanup needs no bus, and must work while an instance runs.
        dressWindows(*app);
        status = app->handleCommandLine().second;
    } else if (const LaunchHandOver handOver = detachedCopy ? LaunchHandOver::RunHere : trelk::qt::handLaunchToBus(*app);
               handOver != LaunchHandOver::RunHere) {
        status = handOver == LaunchHandOver::HandedOver ? 0 : 1;
    } else if (const ServiceClaim claim = trelk::qt::setupDBusService(
                   *app, detachedCopy ? trelk::qt::WhenNameTaken::End : trelk::qt::WhenNameTaken::HandOver);
               claim != ServiceClaim::Instance) {
        status = statusOf(claim);
    } else {
        // A logout ends the instance with SIGTERM or SIGHUP: its ordinary end runs all the same,
        // from the first launch's question on, which such a signal leaves unanswered.
        trelk::qt::endEventLoopOnSignals();
        // The start that made this copy waits for what becomes of its launch, told as the
        // instance tells a start that handed one over.
        SessionManager::LaunchAnswer answer;
        if (detachedCopy) {
            trelk::qt::confirmLaunchOwned();
            answer = &trelk::qt::answerDetachedStart;
        }
        dressWindows(*app);
        const auto [endNow, code] = app->handleCommandLine(std::move(answer));
        // Ended during the first launch, the program ends with the signal's status, in order.
        status = endNow && !trelk::qt::eventLoopEnding() ? code : trelk::qt::execEventLoop();
    }

    if (keepApplication) {
        (void)app.release();
    } else {
        trelk::qt::dropFontConfigurationBeforeExit();
        app.reset();
    }
    // The folder goes while the forced end still bounds the end; from then on an ending signal
    // changes nothing.
    trelk::qt::DownloadFolder::process().remove();
    trelk::qt::ordinaryEndDone();
    return status;
}
