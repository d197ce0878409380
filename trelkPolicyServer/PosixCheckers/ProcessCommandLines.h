#pragma once

#include <utility>
#include <vector>

#include "Array.h"
#include "String.h"

// Lists the names of the running processes from /proc: the last path element of the first
// argument of each command line (kernel threads, whose command line is empty, have none).
//
// A recurring check lists them every few seconds for as long as the session lasts, and opening
// "/proc/<pid>/cmdline" by path costs twice as much as reading it: the descriptors are kept
// between listings (at most kMaxKeptDescriptors, and at most a quarter of the process's
// descriptor limit, close-on-exec) and read again from the start.
// A kept descriptor stays bound to its process, so every listing still reads each command line
// as it is now; once the process is gone its read fails and the number, which a new process may
// have taken, is opened again by path. Descriptors of processes no longer listed are closed.
//
// Not synchronised: one thread lists at a time.
class ProcessCommandLines {
public:
    static constexpr size_t kMaxKeptDescriptors = 512;

    ProcessCommandLines();
    ~ProcessCommandLines();
    ProcessCommandLines(const ProcessCommandLines&) = delete;
    ProcessCommandLines& operator=(const ProcessCommandLines&) = delete;

    // Replaces names with the names of the processes running now, and pids (when given) with
    // their process ids, one for each name; false (names empty) when /proc cannot be read.
    bool List(CArray<CString>& names, std::vector<int>* pids = nullptr);
    // The name the command line of a process of the last listing gives now, read through its
    // kept descriptor; false when none is kept for it or the process is gone.
    bool ReadName(int pid, CString& name) const;

private:
    size_t m_maxKept;
    std::vector<std::pair<int, int>> m_kept;  // (process id, descriptor), by process id
};
