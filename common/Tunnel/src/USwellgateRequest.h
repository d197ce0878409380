// What the gateway client's request files share: requests on a USwellgateTarget, each over a
// fresh channel chain (socket, TLS when the target says so). Internal to the gateway client.
#pragma once

#include <cstdint>

#include "String.h"
#include "USwellgateTarget.h"

class AutoMemory;
class IUEventHandler;
class UHTTPHeaders;

namespace swellgate {

// Builds the chain to the target, sends `request` unchanged through UHTTP and reads the answer
// into `body` and `headers`. `location` is the chain's "Location" setting; `pinAllowed` lets a
// TLS chain check the certificate the user accepted for the gateway. Answers makeRequest's
// result; *chainError receives the chain's last error code. The chain is gone on return.
// Throws only what building the chain throws.
int SendRequest(const USwellgateTarget& target, uint32_t flags, const char* location, const char* request,
                AutoMemory& body, UHTTPHeaders& headers, IUEventHandler* handler, bool pinAllowed, int* chainError);

// USwellgate::doGetRequestWithoutRedirect on a target.
CString RequestOnce(const USwellgateTarget& target, const char* session, const char* path, uint32_t flags,
                    UHTTPHeaders& headers, IUEventHandler* handler, bool pinAllowed);

// USwellgate::doGetRequest on a target: follows up to `maxRedirects` redirects, moving `target`
// to each. `protocol` receives the protocol code of the last redirect followed; `redirected`
// and `moved` say whether one was followed and whether one led to an address of its own.
CString GetFollowingRedirects(USwellgateTarget& target, int& protocol, bool& redirected, bool& moved,
                              const char* session, const char* path, uint32_t flags, int maxRedirects,
                              UHTTPHeaders& headers, IUEventHandler* handler);

// USwellgate::doGetPage on a target: the body of the page, wherever redirects took it.
CString GetPage(USwellgateTarget& target, const char* session, const char* url, uint32_t flags, int maxRedirects,
                IUEventHandler* handler);

}  // namespace swellgate
