#include "ULogTime.h"

#include "UUserEnvironment.h"

#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
struct TimeCache {
    std::mutex lock;
    time_t seconds = -1;
    struct tm local = {};
};

TimeCache& Cache()
{
    // Never destroyed: logs may still be written by other static destructors.
    static TimeCache* cache = new TimeCache;
    return *cache;
}
}

void SGetLogTime(struct tm& local, int& milliseconds)
{
    struct timeval now;
    SGetUserEnvironment().GetTime(now);
    milliseconds = static_cast<int>(now.tv_usec / 1000);
    TimeCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.seconds != now.tv_sec) {
        cache.seconds = now.tv_sec;
        localtime_r(&cache.seconds, &cache.local);
    }
    local = cache.local;
}

long SGetKernelThreadId()
{
    // A system call per line would cost more than the rest of the prefix.
    thread_local long id = syscall(SYS_gettid);
    return id;
}
