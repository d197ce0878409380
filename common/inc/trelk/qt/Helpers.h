#pragma once
// Start-up helpers of the desktop program: its log and the lines it adds to the log header.

#include <string>

namespace trelk {
namespace qt {

/// Opens the global log on home folder + relativePath in append mode under `module` and sets
/// the module's configured level. False (nothing opened) when there is no home folder.
bool setupLogs(const char* relativePath, const char* module);

/// The home folder: HOME, else the password entry's; empty when there is none.
std::string homeFolder();

}  // namespace qt
}  // namespace trelk
