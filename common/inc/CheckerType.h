#pragma once

// Checker type codes. The same values travel in bits 0 to 15 of a check command's header word.
enum CheckerType {
    CHECK_PROCESS = 0,      // running processes against an expression (ProcessChecker)
    CHECK_FILE = 1,         // files by size, time and MD5 (FileChecker)
    CHECK_OESIS = 2,        // inspector library, interface version 3 (OesisChecker)
    CHECK_MACHINE_INFO = 3, // network adapters (MachineInfoChecker)
    // 4 and 5 have no checker.
    CHECK_OESIS4 = 6,       // inspector library, interface version 4 (OesisChecker)
};

// Header-word bit: a nonce follows and the checker is kept for re-checks.
constexpr unsigned CHECK_RECURRING = 0x10000;
// Header-word bits that carry the CheckerType.
constexpr unsigned CHECK_TYPE_MASK = 0xFFFF;
