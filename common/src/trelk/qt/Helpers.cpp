/*
 * Start-up helpers: they find the user's folder, open the shared error log for a module, and log
 * the TLS libraries Qt uses and was built with.
 */
#include "trelk/qt/Helpers.h"

#include "trelk/qt/LogSite.h"

#include "UFileErrorLog.h"
#include "ULogConfiguration.h"

#include <QSslSocket>
#include <QtGlobal>

#include <openssl/opensslv.h>

namespace trelk {
namespace qt {

std::string userFolder()
{
    std::string folder;
    // An empty string stands for failure, so callers test for emptiness rather than a flag.
    return SPrepareUserFolder(folder) ? folder : std::string();
}

void setupLogs(const std::string& path, const char* module)
{
    g_errorLog.SetProperty("module_name", module);
    // The desktop header names the version bare and tells which Qt runs the program.
    g_errorLog.SetHeaderStyle(false, [](IUErrorLog& log) { log.WriteLog(" Qt version: %s\n", qVersion()); });
    g_errorLog.Open(path.c_str(), "a");
    // The level comes from the module's own setting.
    g_errorLog.SetLevel(SGetLogLevel(module));
}

void logTlsLibraries()
{
    EPI_LOG_DETAIL("QT - OpenSSL supported: %1. Lib in use: %2. Build: %3",
                   QSslSocket::supportsSsl() ? "true" : "false", QSslSocket::sslLibraryVersionString(),
                   QSslSocket::sslLibraryBuildVersionString());
    // This is the OpenSSL version this code compiled against, logged next to Qt's runtime and
    // build versions so that mismatches show.
    EPI_LOG_DETAIL("Trelk - OpenSSL build version: %1", OPENSSL_VERSION_TEXT);
}

}  // namespace qt
}  // namespace trelk
