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
        struct tm local;
        int milliseconds = 0;
        SGetLogTime(local, milliseconds);
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%2d:%02d:%02d:%03d, (%lu)  ", local.tm_hour, local.tm_min,
                      local.tm_sec, milliseconds, static_cast<unsigned long>(SGetKernelThreadId()));
        std::string text = stamp;
        if (line != nullptr)
            text += line;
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
