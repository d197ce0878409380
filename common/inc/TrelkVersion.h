#pragma once
// The version text of the system: the log header, the daemon's "version" output and its
// version reply all show it. Keep it equal to the project version in the top CMakeLists.txt.
#define TRELK_VERSION_TEXT "7261.2025.1009.1"
