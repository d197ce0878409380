#pragma once
// Keeps the application object's destruction from loading the font configuration.

namespace trelk {
namespace qt {

/// Call once the program is done with windows, right before its application object goes.
/// Qt's fontconfig database frees the "current" configuration when it is destroyed, and
/// asking for it first parses every fontconfig file and scans the font folders if nothing
/// loaded them yet: tens of milliseconds at the end of a start that never drew text (a
/// refused launch, a hand-over). An empty configuration put in its place is what Qt then
/// frees. Nothing when fontconfig is not in the process.
void dropFontConfigurationBeforeExit();

}  // namespace qt
}  // namespace trelk
