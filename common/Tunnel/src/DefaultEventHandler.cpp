// Kept apart so that the library only needs the handler object where channels are linked.
#include "EventHandlerImplBase.h"

// Constant initialisation: valid before any dynamic initialiser runs.
IUEventHandler* g_pEventHandler = &g_defaultEventHandler;
