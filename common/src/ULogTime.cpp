#include "ULogTime.h"

#include "UUserEnvironment.h"

#include <cstring>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// "YYYY-MM-DD," is 11 characters; "HH:MM:SS:" follows it.
const int kDateLength = 11;
const int kSecondTextLength = kDateLength + 9;

// Per thread, so that no lock is taken per line; trivially destructible, so logs written by
// static destructors still find it.
struct TimeCache {
    time_t seconds = -1;
    struct tm local = {};
    // The date and time of `seconds` up to the milliseconds, formatted once per second.
    char text[kSecondTextLength + 1] = {};
};

thread_local TimeCache t_timeCache;

void FormatSecond(const struct tm& local, char* out)
{
    char* p = SAppendDecimal(out, static_cast<unsigned long>(local.tm_year + 1900) % 10000, 4);
    *p++ = '-';
    p = SAppendDecimal(p, static_cast<unsigned long>(local.tm_mon + 1), 2);
    *p++ = '-';
    p = SAppendDecimal(p, static_cast<unsigned long>(local.tm_mday), 2);
    *p++ = ',';
    p = SAppendDecimal(p, static_cast<unsigned long>(local.tm_hour), 2, ' ');
    *p++ = ':';
    p = SAppendDecimal(p, static_cast<unsigned long>(local.tm_min), 2);
    *p++ = ':';
    p = SAppendDecimal(p, static_cast<unsigned long>(local.tm_sec), 2);
    *p++ = ':';
    *p = '\0';
}

// Reads the clock; refreshes the cache when the second changed. Answers the milliseconds.
int ReadClock(TimeCache& cache)
{
    struct timeval now;
    SGetUserEnvironment().GetTime(now);
    if (cache.seconds != now.tv_sec) {
        cache.seconds = now.tv_sec;
        localtime_r(&cache.seconds, &cache.local);
        FormatSecond(cache.local, cache.text);
    }
    return static_cast<int>(now.tv_usec / 1000);
}

} // namespace

char* SAppendDecimal(char* out, unsigned long value, int width, char pad)
{
    // Every log line writes three of these: count the digits, then write them from the end.
    int count = 1;
    for (unsigned long rest = value / 10; rest != 0; rest /= 10)
        ++count;
    for (int i = count; i < width; ++i)
        *out++ = pad;
    char* end = out + count;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return end;
}

int SFormatLogTime(char* out, bool withDate)
{
    // Runs for every log line: the text up to the second is formatted once per second.
    TimeCache& cache = t_timeCache;
    const int milliseconds = ReadClock(cache);
    const int from = withDate ? 0 : kDateLength;
    char* p = out;
    std::memcpy(p, cache.text + from, static_cast<size_t>(kSecondTextLength - from));
    p += kSecondTextLength - from;
    if (milliseconds >= 0 && milliseconds < 1000) {
        *p++ = static_cast<char>('0' + milliseconds / 100);
        *p++ = static_cast<char>('0' + milliseconds / 10 % 10);
        *p++ = static_cast<char>('0' + milliseconds % 10);
    } else {
        p = SAppendDecimal(p, static_cast<unsigned long>(milliseconds), 3);
    }
    *p = '\0';
    return static_cast<int>(p - out);
}

long SGetKernelThreadId()
{
    // A system call per line would cost more than the rest of the prefix.
    thread_local long id = syscall(SYS_gettid);
    return id;
}
