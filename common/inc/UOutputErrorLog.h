#pragma once
// A log that prints every line to standard output: "HH:MM:SS:mmm, (tid)  " and the text.
// Neither program uses it; it serves tools and tests that want lines on the console.

#include "IUErrorLog.h"
#include "UObject.h"

class UOutputErrorLog : public UObject, public IUErrorLog
{
public:
    /// Nothing to open or close: 0.
    int Open(const char* path, const char* mode) override;
    int Close() override;
    /// No path: null.
    const char* GetLogPath() override;
    /// Prints the stamped line; a line without its own end gets "\r\n". Failures are
    /// swallowed; 0.
    int WriteLine(const char* line) override;
    /// Not shown on the console: 0.
    int WriteLogByte(const void* bytes, int length) override;
    int WriteLabelledBytes(const char* label, const void* bytes, int length) override;
};
