// Records the reports of AfxAssertFailed while it lives; for tests of the checked build.
#pragma once

#include <string>
#include <vector>

#include "AfxDebug.h"

class AssertRecorder {
public:
    struct Report {
        std::string condition;
        std::string file;
        std::string function;
    };

    // Installs Record, keeps the hook it replaces and drops reports left by an earlier recorder;
    // the destructor puts the kept hook back, and copying is deleted so that happens once.
    AssertRecorder() : m_previous(AfxSetAssertHook(&Record)) { Reports().clear(); }
    ~AssertRecorder() { AfxSetAssertHook(m_previous); }
    AssertRecorder(const AssertRecorder&) = delete;
    AssertRecorder& operator=(const AssertRecorder&) = delete;

    const std::vector<Report>& reports() const { return Reports(); }
    void clear() { Reports().clear(); }

private:
    // One list shared by all recorders and reachable from the static Record.
    static std::vector<Report>& Reports()
    {
        static std::vector<Report> reports;
        return reports;
    }
    static void Record(const char* condition, const char* file, unsigned, const char* function)
    {
        Reports().push_back({condition, file, function});
    }

    AfxAssertHook m_previous;
};
