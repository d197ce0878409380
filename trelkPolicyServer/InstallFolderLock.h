#pragma once

#include <chrono>
#include <string>

#include "trelk/system/UniqueFd.h"

// Makes the installations into one folder take turns, across processes and across threads of
// one process alike. Each installation vets the package's links against the links already in
// the folder and then moves the package in; two at once would each vet against a folder
// without the other's links, and two links that stay inside each on its own may lead outside
// together. The turn is an exclusive flock on a file beside the folder (its name with ".lock"
// appended, in its parent), held by this object until it goes; the system releases it when the
// process ends, however it ends.
//
// Threads take turns because every holder opens the file anew: flock makes two open files of
// one process exclude each other as it does those of two processes (the tests hold two in one
// thread). Each thread needs an object of its own; one object is not shared between threads.
class InstallFolderLock {
public:
    enum class Outcome {
        HELD,   // the turn is ours until this object goes
        BUSY,   // another installation held it for the whole wait
        FAILED, // no lock file could be opened or locked; errno says why
    };

    // Waits at most wait for the turn on folder. The folder's parent is created when missing
    // (as the installation would create it); the lock file is created mode 0600 when missing,
    // and is never opened through a symbolic link nor when it is anything but a regular file.
    Outcome Acquire(const std::string& folder, std::chrono::milliseconds wait);

    // The lock file of folder: folder (without trailing "/") + ".lock"; empty for no folder.
    static std::string PathFor(const std::string& folder);

private:
    UniqueFd m_fd;
};
