#pragma once
// Start-up helpers of the desktop program: its log and the lines it adds to the log header.

#include <string>

namespace trelk {
namespace qt {

/// The per-user folder, made when missing with the daemon's mode and checks (see
/// SGetUserFolder); empty, and nothing made, when the user has no home folder.
std::string userFolder();

/// Opens the global log on `path` in append mode under `module` and sets the module's
/// configured level.
void setupLogs(const std::string& path, const char* module);

/// Logs (at detail level) whether Qt's TLS support works, with the OpenSSL versions in use and
/// built against. Asking Qt initialises OpenSSL, its random generator included: a start that
/// only hands its launch to the running instance, and makes no connection of its own, does
/// without (setupDBusService and the cleanup command call it).
void logTlsLibraries();

}  // namespace qt
}  // namespace trelk
