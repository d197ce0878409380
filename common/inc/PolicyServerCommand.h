#pragma once

#include <cstdint>

// The pipe protocol between the desktop program and the daemon; both sides build on this file.
// Every integer is 4 bytes in the host's byte order; a counted string is such an integer N
// followed by exactly N bytes.
// One request per process; a refused request gets no reply at all.

// The first integer of every request.
enum PolicyServerCommand : uint32_t {
    CMD_CHECK = 0,          // header, [nonce], data  -> result, counted reply
    CMD_STOP = 1,           // nothing                -> nothing; the process ends at once
    CMD_VERSION = 2,        // nothing                -> 1, counted version text
    CMD_OESIS_VERSION = 3,  // nothing                -> found, counted inspector version
    CMD_OESIS_INSTALL = 4,  // counted path, counted signature, counted version -> result
};

// Largest accepted lengths, checked before the bytes are read.
constexpr uint32_t MAX_CHECK_FIELD_LENGTH = 10239;   // nonce and data of CMD_CHECK
constexpr uint32_t MAX_PACKAGE_PATH_LENGTH = 511;    // package path of CMD_OESIS_INSTALL
constexpr uint32_t MAX_PACKAGE_FIELD_LENGTH = 10239; // signature and version of CMD_OESIS_INSTALL

// Seconds from the end of a command to the end of the process.
constexpr int WATCHDOG_START_SECONDS = 2;    // armed at start (a command blocks it anyway)
constexpr int WATCHDOG_STOP_SECONDS = 0;
constexpr int WATCHDOG_UNKNOWN_SECONDS = 1;
constexpr int WATCHDOG_CHECK_SECONDS = 2;
constexpr int WATCHDOG_VERSION_SECONDS = 4;  // CMD_VERSION, CMD_OESIS_VERSION, CMD_OESIS_INSTALL

// The inspector version answered when none is installed.
constexpr const char* NO_INSPECTOR_VERSION = "0.0.0.0";
// The version file in the inspectors folder.
constexpr const char* INSPECTOR_VERSION_FILE = "OesisInspector.ver";
// The inspectors folder of root; other users have theirs under the per-user folder.
constexpr const char* ROOT_INSPECTORS_FOLDER = "/opt/trelk/Inspectors";
