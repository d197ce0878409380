/*
 * Writes each log line to standard output, preceded by a time stamp without the date and the
 * kernel thread id. The file and byte methods do nothing and return 0, and GetLogPath gives null.
 */
#include "UOutputErrorLog.h"

#include "ULogTime.h"

#include <cstdio>
#include <cstring>
#include <string>

int UOutputErrorLog::Open(const char*, const char*)
{
    return 0;
}

int UOutputErrorLog::Close()
{
    return 0;
}

const char* UOutputErrorLog::GetLogPath()
{
    return nullptr;
}

int UOutputErrorLog::WriteLine(const char* line)
{
    try {
        char stamp[LOG_TIME_TEXT_MAX + 1];
        SFormatLogTime(stamp, false);
        std::string text = stamp;
        text += ", (" + std::to_string(SGetKernelThreadId()) + ")  ";
        if (line != nullptr)
            text += line;
        // A line that lacks its own newline gets "\r\n"; puts then adds one more newline.
        if (text.empty() || text.back() != '\n')
            text += "\r\n";
        std::puts(text.c_str());
    } catch (...) {
    }
    return 0;
}

int UOutputErrorLog::WriteLogByte(const void*, int)
{
    return 0;
}

int UOutputErrorLog::WriteLabelledBytes(const char*, const void*, int)
{
    return 0;
}
