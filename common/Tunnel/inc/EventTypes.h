// Event codes a channel, the tunnel or the gateway client raise towards their host,
// and the answers the host gives (IUEventHandler::HandleEvent).
#pragma once

// Answer of IUEventHandler::HandleEvent and of every uEventHandler* wrapper.
enum EVENT_RESULT : int
{
    EVENT_RESULT_DONE = 0,         // handled; outputs are filled in
    EVENT_RESULT_NOT_TRUSTED = 1,  // uEventHandlerVerifySSLCert without a handler
    EVENT_RESULT_CANCELLED = 2,    // RequestCredentials: the user cancelled
    EVENT_RESULT_NOT_HANDLED = 3,  // no handler, or an event the handler does not know
    EVENT_RESULT_FAILED = 5,       // failed or not available
};

// The event codes, each with what it carries, are listed in EventTypeList.h.
enum EVENT_TYPE : int
{
#define EVENT_TYPE_ENTRY(name, code) name = code,
#include "EventTypeList.h"
#undef EVENT_TYPE_ENTRY
};
