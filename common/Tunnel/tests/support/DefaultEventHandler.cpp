// The process-wide default host of every test program (a program defines it once, beside its
// main; the daemon's is in its main.cpp). Linked in by the test-support library whether or not
// the test names it.
#include "EventHandlerImplBase.h"

UEventHandlerImplBase g_defaultEventHandler;
