#pragma once
// Time and thread stamps shared by the file and console logs.

#include <ctime>

// The local time of the environment's clock and its milliseconds. Local time is converted
// at most once per clock second; the cache is shared by every log in the process.
void SGetLogTime(struct tm& local, int& milliseconds);

// The calling thread's kernel thread id.
long SGetKernelThreadId();
