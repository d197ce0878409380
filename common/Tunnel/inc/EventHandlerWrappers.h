// Wrappers that raise one host event each with its argument layout.
//
// Every wrapper takes the handler (may be null) first and returns the handler's answer
// unchanged (EVENT_RESULT). Without a handler the out-of-line wrappers log
// "event handler pointer not supplied" at level 48 and answer 3 (VerifySSLCert answers 1,
// ResolveHostName answers 3 silently); the inline wrappers answer 3 without a log line.
#pragma once

#include <cstdint>

#include "String.h"
#include "interfaces.h"

// The name of an event code ("EVENT_RESOLVE_HOST_NAME"), or "EVENT_TYPE_UNKNOWN(n)".
CString eventTypeName(int event);

// Record passed by address with EVENT_TYPE_FIND_PROXY_FOR_URL. Only the found flag, the
// proxy host and the proxy port carry meaning here; the other texts start empty.
struct UProxyInfo
{
    bool bFlag1 = true;
    bool bFlag2 = false;
    CString strText1;
    CString strText2;
    bool bFlag3 = false;
    CString strText3;
    CString strText4;
    bool bFound = false;
    CString strProxyHost;
    int nProxyPort = 0;
    CString strText5;
};

// EVENT_TYPE_REQUEST_PROXY_CREDENTIALS: the eight arguments of the wrapper, in order.
struct UProxyCredentialsRequest
{
    uint64_t values[8];
};

// EVENT_TYPE_SET_PROXY_CREDENTIALS: four values, a zero, then three texts.
struct UProxyCredentialsRecord
{
    uint64_t values[4];
    uint64_t reserved;
    CString* texts[3];
};

// --- out-of-line wrappers ------------------------------------------------------------

// 1: flags 0, pContext1 a, pContext2 b. Without a handler: 1.
int uEventHandlerVerifySSLCert(IUEventHandler* handler, void* a, void* b);
// 2: flags port, pContext1 host, pContext2 error code, szDescr error text.
int uEventHandlerConnectFailed(IUEventHandler* handler, const char* host, unsigned short port,
                               int errorCode, const char* errorText);
// 4: flags, pContext1 list, pContext2 out, szDescr server.
int uEventHandlerSelectClientCert(IUEventHandler* handler, const char* server, void* list,
                                  unsigned int flags, void* out);
int uEventHandlerSetWindowHandle(IUEventHandler* handler, void* a);               // 7
int uEventHandlerSetUICallback(IUEventHandler* handler, void* a, void* b);        // 8
int uEventHandlerSetLockCallback(IUEventHandler* handler, void* a, void* b);      // 9
// 19: pContext1 certificate, szDescr host.
int uEventHandlerSetClientCertForHost(IUEventHandler* handler, const char* host, void* certificate);
// 22: flags index, pContext1 address, szDescr host. The address is set to the host first,
// so a caller without an answer holds the name itself. Null address: logged, 5.
// No handler: 3, silently.
int uEventHandlerResolveHostName(IUEventHandler* handler, const char* host, int index, CString* address);
// 26: flags, pContext1 host, pContext2 the address of a copy of the port, szDescr description.
int uEventHandlerStartWOCD(IUEventHandler* handler, const char* host, unsigned short port,
                           const char* description, unsigned int flags);
int uEventHandlerStopWOCD(IUEventHandler* handler);                               // 27
int uEventHandlerTunnelSettingsGet(IUEventHandler* handler, void* a);             // 30
// 31: flags, pContext1 d, pContext2 c, szDescr name.
int uEventHandlerTunnelRemoteHostResolve(IUEventHandler* handler, const CString& name,
                                         unsigned int flags, void* c, void* d);
int uEventHandlerSoftWOCCtrlChannelOnClose(IUEventHandler* handler, int reason);   // 32: flags reason
int uEventHandlerSoftWOCCtrlChannelOnNewConfiguration(IUEventHandler* handler);     // 33
// 34: pContext1 a, pContext2 b, szDescr name.
int uEventHandlerNAResourceConfigGet(IUEventHandler* handler, const CString& name, void* a, void* b);
// 35: pContext1 a, szDescr name.
int uEventHandlerTunnelCodecsGet(IUEventHandler* handler, const CString& name, void* a);
int uEventHandlerStartPortRedirector(IUEventHandler* handler, bool on);            // 36: flags 0 or 1
int uEventHandlerSoftWOCConfGenerationGet(IUEventHandler* handler, void* a);       // 37
int uEventHandlerModalUIStateGet(IUEventHandler* handler, void* a);                // 38
// 39: pContext1 a, pContext2 pass phrase. With a handler *a becomes 0 and the pass phrase
// empty before the call.
int uEventHandlerGetClientCertKeyPassword(IUEventHandler* handler, int* a, CString* passPhrase);
// 40: flags, pContext2 out. With a handler the out text is emptied before the call.
int uEventHandlerGetCACert(IUEventHandler* handler, unsigned int flags, CString* out);
int uEventHandlerFECConfigGet(IUEventHandler* handler, void* a);                   // 41
int uEventHandlerIsSessionClosed(IUEventHandler* handler, void* a);                // 44
int uEventHandlerInitResources(IUEventHandler* handler, void* a, void* b);         // 45
int uEventHandlerSetSSLCertPolicy(IUEventHandler* handler, int policy);            // 46: pContext1 policy

// --- inline wrappers (no log line) ---------------------------------------------------

namespace event_handler_detail {
inline int raise(IUEventHandler* handler, int event, unsigned int flags, const void* pContext1,
                 const void* pContext2, const char* szDescr)
{
    if (handler == nullptr)
        return EVENT_RESULT_NOT_HANDLED;
    return handler->HandleEvent(event, flags, reinterpret_cast<intptr_t>(pContext1),
                                reinterpret_cast<intptr_t>(pContext2), szDescr);
}
}  // namespace event_handler_detail

// 3: pContext1 text.
inline int uEventHandlerNeedToReconnect(IUEventHandler* handler, const char* text)
{
    return event_handler_detail::raise(handler, EVENT_NEED_TO_RECONNECT, 0, text, nullptr, nullptr);
}

// 5: pContext1 a UProxyInfo with the found flag clear, pContext2 context. The host and
// port are reset first (also without a handler) and copied back when the answer is 0 and
// the record says found.
inline int uEventHandlerFindProxyForURL(IUEventHandler* handler, void* context, CString& proxyHost,
                                        int& proxyPort)
{
    proxyHost.Empty();
    proxyPort = 0;
    UProxyInfo info;
    const int result =
        event_handler_detail::raise(handler, EVENT_TYPE_FIND_PROXY_FOR_URL, 0, &info, context, nullptr);
    if (result == EVENT_RESULT_DONE && info.bFound) {
        proxyHost = info.strProxyHost;
        proxyPort = info.nProxyPort;
    }
    return result;
}

// 5: pContext1 a UProxyInfo with the proxy filled in (found when the host is not null).
inline int uEventHandlerReportProxyForURL(IUEventHandler* handler, void* context, const char* proxyHost,
                                          int proxyPort)
{
    UProxyInfo info;
    info.bFound = proxyHost != nullptr;
    info.strProxyHost = proxyHost;
    info.nProxyPort = proxyPort;
    return event_handler_detail::raise(handler, EVENT_TYPE_FIND_PROXY_FOR_URL, 0, &info, context, nullptr);
}

// 6: pContext1 the record of the eight values.
inline int uEventHandlerRequestProxyCredentials(IUEventHandler* handler, uint64_t v1, uint64_t v2,
                                                uint64_t v3, uint64_t v4, uint64_t v5, uint64_t v6,
                                                uint64_t v7, uint64_t v8)
{
    UProxyCredentialsRequest record{{v1, v2, v3, v4, v5, v6, v7, v8}};
    return event_handler_detail::raise(handler, EVENT_TYPE_REQUEST_PROXY_CREDENTIALS, 0, &record,
                                       nullptr, nullptr);
}

inline int uEventHandlerSetProxy(IUEventHandler* handler, void* a)  // 10
{
    return event_handler_detail::raise(handler, EVENT_TYPE_SET_PROXY, 0, a, nullptr, nullptr);
}

inline int uEventHandlerEstablishConnection(IUEventHandler* handler, void* a)  // 12
{
    return event_handler_detail::raise(handler, EVENT_TYPE_ESTABLISH_CONNECTION, 0, a, nullptr, nullptr);
}

inline int uEventHandlerCloseConnection(IUEventHandler* handler)  // 13
{
    return event_handler_detail::raise(handler, EVENT_TYPE_CLOSE_CONNECTION, 0, nullptr, nullptr, nullptr);
}

// 14: pContext1 b, pContext2 a.
inline int uEventHandlerSGSessionCheckOrCreate(IUEventHandler* handler, void* a, void* b)
{
    return event_handler_detail::raise(handler, EVENT_TYPE_SG_SESSION_CHECK_OR_CREATE, 0, b, a, nullptr);
}

// 15: pContext1 b, pContext2 a.
inline int uEventHandlerSGSessionGetCurrent(IUEventHandler* handler, void* a, void* b)
{
    return event_handler_detail::raise(handler, EVENT_TYPE_SG_SESSION_GET_CURRENT, 0, b, a, nullptr);
}

inline int uEventHandlerIsOpenConnection(IUEventHandler* handler)  // 16
{
    return event_handler_detail::raise(handler, EVENT_TYPE_IS_OPEN_CONNECTION, 0, nullptr, nullptr, nullptr);
}

inline int uEventHandlerGetSGURL(IUEventHandler* handler, void* a)  // 17
{
    return event_handler_detail::raise(handler, EVENT_TYPE_GET_SG_URL, 0, a, nullptr, nullptr);
}

inline int uEventHandlerGetConnectionStatus(IUEventHandler* handler, void* a)  // 18
{
    return event_handler_detail::raise(handler, EVENT_TYPE_GET_GET_CONNECTION_STATUS, 0, a, nullptr, nullptr);
}

// 20: pContext1 the record of four values, a zero and three texts.
inline int uEventHandlerSetProxyCredentials(IUEventHandler* handler, uint64_t v1, uint64_t v2,
                                            uint64_t v3, uint64_t v4, const char* text1,
                                            const char* text2, const char* text3)
{
    CString t1(text1), t2(text2), t3(text3);
    UProxyCredentialsRecord record{{v1, v2, v3, v4}, 0, {&t1, &t2, &t3}};
    return event_handler_detail::raise(handler, EVENT_TYPE_SET_PROXY_CREDENTIALS, 0, &record, nullptr,
                                       nullptr);
}

// 21: pContext1 the flag as 0 or 1, pContext2 b.
inline int uEventHandlerNotifyReconnect(IUEventHandler* handler, bool flag, void* b)
{
    if (handler == nullptr)
        return EVENT_RESULT_NOT_HANDLED;
    return handler->HandleEvent(EVENT_NOTIFY_RECONNECT, 0, flag ? 1 : 0, reinterpret_cast<intptr_t>(b),
                                nullptr);
}

// 23: pContext1 address, szDescr host. A null address asks the host to forget the
// preferred address of the host name.
inline int uEventHandlerSetPreferredTunnelIP(IUEventHandler* handler, const char* host, const char* address)
{
    return event_handler_detail::raise(handler, EVENT_SET_PREFERRED_TUNNEL_IP_FOR_HOST_NAME, 0, address,
                                       nullptr, host);
}

// 24: pContext2 a.
inline int uEventHandlerNotifyTunnelClosed(IUEventHandler* handler, void* a)
{
    return event_handler_detail::raise(handler, EVENT_NOTIFY_TUNNEL_CLOSED, 0, nullptr, a, nullptr);
}

// 25: pContext1 out, szDescr host. The out pointer's target is set to null first, also
// without a handler.
inline int uEventHandlerFindClientCertForHost(IUEventHandler* handler, const char* host, void** out)
{
    if (out != nullptr)
        *out = nullptr;
    return event_handler_detail::raise(handler, EVENT_TYPE_FIND_CLIENT_CERT_FOR_HOST, 0, out, nullptr, host);
}

inline int uEventHandlerClearLocalDNSCache(IUEventHandler* handler)  // 42
{
    return event_handler_detail::raise(handler, EVENT_TYPE_CLEAR_LOCAL_DNS_CACHE, 0, nullptr, nullptr, nullptr);
}

inline int uEventHandlerClearLocalURLCache(IUEventHandler* handler)  // 43
{
    return event_handler_detail::raise(handler, EVENT_TYPE_CLEAR_LOCAL_URL_CACHE, 0, nullptr, nullptr, nullptr);
}
