// Static entries of the gateway client's tunnel-handler queries, connectivity profile and
// keep-alive (members of USwellgate). Each builds a USwellgate for host and port (a port
// above 65535 throws UException before anything is built or sent), sets the session where
// it takes one, runs the one operation and answers its result.
#pragma once

#include <cstdint>

#include "String.h"

class UPropertyList;

// Whether `text` may name a host in a tunnel-handler query: an RFC 1123 host name (letters,
// digits, "-" and ".") or an IPv4 or IPv6 literal.
bool SIsTunnelHandlerHost(const char* text);

// The "result" element of a tunnel-handler answer into `result`; answers its "code" (-1 when
// missing or not a number).
int SReadTunnelHandlerResult(const char* body, CString& result);

CString SGetConfigData(const char* host, uint32_t port, uint32_t flags);
int SGetSwellgateHostByName(const char* host, uint32_t port, const char* hostName, const char* session,
                            CString& address, uint32_t flags);
int SGetSwellgateDynTunnellsSplitScope(const char* host, uint32_t port, const char* session, CString& dnsScope,
                                       CString& lanScope, uint32_t flags);
int SGetSwellgateDynTunnellsAccessScope(const char* host, uint32_t port, const char* session, CString& dnsScope,
                                        CString& lanScope, uint32_t flags);
int SGetSwellgateDynTunnellsSettings(const char* host, uint32_t port, const char* session, UPropertyList& settings,
                                     uint32_t flags);
int SKeepAlivePing(const char* host, uint32_t port, const char* session, uint32_t flags);
int SSwellgateCheckTunnelAccess(const char* host, uint32_t port, const char* session, const char* address, int accessPort,
                                uint32_t flags);
