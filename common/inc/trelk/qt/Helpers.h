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

}  // namespace qt
}  // namespace trelk
