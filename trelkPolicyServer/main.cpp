// trelkPolicyServer: answers one command of the desktop program on standard input and output.
//
//     trelkPolicyServer help | version | run <gateway URL> <session id | ->
//
// "-" as the session identifier: it is in the environment variable TRELK_SESSION_ID.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DaemonEnvironment.h"
#include "EventHandlerImplBase.h"
#include "IUErrorLog.h"
#include "PolicyServerPosixPipe.h"
#include "TrelkVersion.h"
#include "UCatch.h"
#include "UException.h"
#include "UFormatter.h"
#include "USecretString.h"
#include "ULogEscape.h"
#include "ULogConfiguration.h"
#include "UUserEnvironment.h"
#include "VemraSession.h"

// The gateway client's process-wide event handler (with its name cache); built before main.
UEventHandlerImplBase g_defaultEventHandler;

namespace {

constexpr size_t kMaxArgumentLength = 2047;
constexpr char kLogFileName[] = "policyserver.log";
constexpr char kLogModule[] = "policyserver";  // the configuration key of the level only
constexpr char kRootLogFolder[] = "/var/log";
constexpr char kFallbackLogFolder[] = "/tmp/";
constexpr char kExampleUrl[] = "http://gateway.example.com:[port]";

bool TooLong(const char* argument)
{
    return strlen(argument) > kMaxArgumentLength;
}

// The folder of the log file, with its trailing "/".
std::string LogFolder()
{
    UUserEnvironment& environment = SGetUserEnvironment();
    if (environment.GetEffectiveUid() == 0) {
        struct stat status;
        const bool exists = stat(kRootLogFolder, &status) == 0;
        if (!exists && errno != ENOENT)
            UTHROW("SetupLog", "EXCEPTION - %s, %s, %s", "Cannot read the log folder", kRootLogFolder,
                   strerror(errno));
        if (!exists || !S_ISDIR(status.st_mode)) {
            if (mkdir(kRootLogFolder, 0755) != 0)
                UTHROW("SetupLog", "EXCEPTION - %s, %s, %s", "Cannot create the log folder", kRootLogFolder,
                       strerror(errno));
        }
        return std::string(kRootLogFolder) + "/";
    }
    return SGetUserFolderPath("/", kFallbackLogFolder);
}

// A link planted at the log's place is removed so that a fresh file takes it; the file log
// itself refuses to write through a link (also where the removal is not allowed, as in /tmp).
void RemoveLinkedFile(const std::string& path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return;
    struct stat target;
    const bool multiplyLinked = stat(path.c_str(), &target) == 0 && target.st_nlink > 1;
    if (S_ISLNK(status.st_mode) || multiplyLinked)
        unlink(path.c_str());
}

}  // namespace

void SetupLog()
{
    const std::string path = LogFolder() + kLogFileName;
    RemoveLinkedFile(path);
    if (g_pErrorLog != nullptr) {
        // Open creates a missing per-user folder and sets the file's mode.
        g_pErrorLog->Open(path.c_str(), "a");
        g_pErrorLog->SetLevel(SGetLogLevel(kLogModule));
    }
}

void PrintHelp(char** argv)
{
    std::printf("Help:\n%s  <commands> [args]\n\n", argv[0]);
    std::fputs("commands (and arguments):\n"
               "\tversion   - prints the version of policy server - no arguments\n"
               "\toesisversion - prints the version of oesis inspector - no arguments\n"
               "\tinstalloesis - prints the version of install oesis inspector - needs tar file location and "
               "signature\n"
               "\thelp      - prints this help - no arguments\n"
               "\trun       - starts the policy server - arguments:\n",
               stdout);
    std::printf("\t\tURL - url of the server ex. %s\n", kExampleUrl);
    std::fputs("\t\tSID - session ID of current session\n", stdout);
}

namespace {

// The session identifier of "run", and whether it may be used (an identifier announced as
// in the environment but missing there, empty or too long may not).
struct SessionId {
    USecretString text;
    bool usable = false;
};

// The identifier is taken out of wherever it came before anything else runs:
// /proc/<pid>/cmdline shows the argument vector to every user for the process's life (a
// recurring check lives for the session), so an identifier there is copied and overwritten;
// one in the environment is copied, overwritten in place (/proc/<pid>/environ shows the
// original block to the owner) and removed, so that no child inherits it.
SessionId TakeSessionId(int argc, char** argv)
{
    SessionId id;
    if (argc < 4 || strcmp(argv[1], "run") != 0)
        return id;
    if (strcmp(argv[3], SESSION_ID_FROM_ENVIRONMENT) == 0) {
        char* value = getenv(SESSION_ID_VARIABLE);
        if (value == nullptr)
            return id;
        const size_t length = strlen(value);
        id.text = USecretString(value, length);
        id.usable = length > 0 && length <= kMaxArgumentLength;
        memset(value, '*', length);
        unsetenv(SESSION_ID_VARIABLE);
        return id;
    }
    id.text = USecretString(argv[3]);
    id.usable = !TooLong(argv[3]);
    memset(argv[3], '*', id.text.size());
    return id;
}

// A descriptor 0, 1 or 2 that was closed at start would go to the first file opened, the log:
// the reply would be written into it. /dev/null takes the slot instead.
void OpenClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free descriptor, which is fd itself.
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd)
            close(opened);
    }
}

// "run": the pipe server until its loop stops.
int RunServer(char** argv, const USecretString& sessionId)
{
    try {
        const VemraSession session(argv[2], sessionId);
        PolicyServerPosixPipe server(session);
        server.Run();
        return 0;
    } catch (const std::exception& e) {
        ULOG_AT(ulog::kError, "", "main", formatMessage("%1, %2", "FATAL ERROR", SEscapeForLog(e.what()).c_str()));
        return 1;
    }
}

// A refused command line: the log's line, and the same reason with its detail on standard
// error (never an argument's value: the session identifier is one). Standard output stays
// the reply's alone.
int Refuse(const char* logText, const char* detail)
{
    ULOG_AT(ulog::kError, "", "main", logText);
    std::fprintf(stderr, "trelkPolicyServer: %s: %s\n", logText, detail);
    return 1;
}

int RunCommandLine(int argc, char** argv, const SessionId& sessionId)
{
    SetupLog();
    // A write to a pipe whose reader is gone must fail with EPIPE, not end the process.
    signal(SIGPIPE, SIG_IGN);
    ULOG_AT(ulog::kDetail, "", "", formatMessage("Policyserver version=%1", TRELK_VERSION_TEXT));

    if (argc < 2)
        return Refuse("Arguments error", "no command");
    if (TooLong(argv[1]))
        return Refuse("Arguments error", "the command is longer than 2047 bytes");
    const std::string command = argv[1];
    if (command == "help") {
        PrintHelp(argv);
        return 0;
    }
    if (command == "version") {
        std::printf("\n%s version = %s\n", argv[0], TRELK_VERSION_TEXT);
        return 0;
    }
    if (command == "run") {
        if (argc < 4)
            return Refuse("Arguments error", "run needs a gateway URL and a session id");
        if (strcmp(argv[3], SESSION_ID_FROM_ENVIRONMENT) == 0 && !sessionId.usable)
            return Refuse("Arguments error",
                          (std::string(SESSION_ID_VARIABLE) + " is missing, empty or longer than 2047 bytes").c_str());
        if (TooLong(argv[2]) || !sessionId.usable)
            return Refuse("Arguments error", "an argument of run is longer than 2047 bytes");
        return RunServer(argv, sessionId.text);
    }
    // "oesisversion" and "installoesis" are reached through the pipe commands only.
    return Refuse("invalid arguments", "unknown command (help, version or run)");
}

}  // namespace

int main(int argc, char** argv)
{
    // First, before anything can read the identifier or open a descriptor; both cost a few
    // system calls at most.
    const SessionId sessionId = TakeSessionId(argc, argv);
    OpenClosedStandardDescriptors();
    try {
        return RunCommandLine(argc, argv, sessionId);
    } catch (...) {
        UException caught;
        UCatchCurrent(UCATCH_SITE("main() - EXCEPTION", "main"), &caught);
        return 1;
    }
}
