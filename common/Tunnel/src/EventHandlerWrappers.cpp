/*
 * Typed wrappers that raise each host event through IUEventHandler::HandleEvent, packing their
 * arguments into the flags, two context values and the text. Every wrapper except
 * uEventHandlerResolveHostName goes through raiseOrLog. With a null handler it logs the wrapper's
 * name and returns a fallback: NOT_HANDLED, or NOT_TRUSTED for certificate verification alone.
 * Some wrappers empty their outputs first, so a handler that writes nothing still leaves defined
 * values. eventTypeName maps codes to names through a table generated from EventTypeList.h.
 */
#include "EventHandlerWrappers.h"

#include <iterator>

#include "IUErrorLog.h"
#include "UFormatter.h"

namespace {

// One row per EVENT_TYPE_ENTRY: the enumerator becomes the code and its spelling, made by the #
// operator, becomes the name. The macro's second parameter is not used.
struct EventName
{
    int code;
    const char* name;
};

constexpr EventName kEventNames[] = {
#define EVENT_TYPE_ENTRY(name, code) {name, #name},
#include "EventTypeList.h"
#undef EVENT_TYPE_ENTRY
};

const char* const kNoHandler = "event handler pointer not supplied";

// Raises the event, or logs the missing handler under the wrapper's name and answers
// `missing`.
int raiseOrLog(IUEventHandler* handler, const char* wrapper, int missing, int event, unsigned int flags,
               const void* pContext1, const void* pContext2, const char* szDescr)
{
    // A null handler is logged at detail level and answered without throwing.
    if (handler == nullptr) {
        ULOG_DETAIL(wrapper, kNoHandler);
        return missing;
    }
    // Pointers travel as intptr_t unchanged; the wrappers that send integers cast them to pointers
    // first, so they arrive as the same numbers.
    return handler->HandleEvent(event, flags, reinterpret_cast<intptr_t>(pContext1),
                                reinterpret_cast<intptr_t>(pContext2), szDescr);
}

// The common form: fallback NOT_HANDLED, flags 0, and null for any context or text not given.
int raiseOrLog(IUEventHandler* handler, const char* wrapper, int event, unsigned int flags = 0,
               const void* pContext1 = nullptr, const void* pContext2 = nullptr,
               const char* szDescr = nullptr)
{
    return raiseOrLog(handler, wrapper, EVENT_RESULT_NOT_HANDLED, event, flags, pContext1, pContext2, szDescr);
}

}  // namespace

// Linear search of the table. An unknown code is printed as unsigned int, so -1 appears as
// EVENT_TYPE_UNKNOWN(4294967295) where int is 32 bits.
CString eventTypeName(int event)
{
    for (const EventName& entry : kEventNames)
        if (entry.code == event)
            return CString(entry.name);
    return CString(formatMessage("EVENT_TYPE_UNKNOWN(%1)", static_cast<unsigned int>(event)).str());
}

// Without a handler the certificate is answered NOT_TRUSTED rather than not handled.
int uEventHandlerVerifySSLCert(IUEventHandler* handler, void* a, void* b)
{
    return raiseOrLog(handler, "uEventHandlerVerifySSLCert()", EVENT_RESULT_NOT_TRUSTED,
                      EVENT_TYPE_VERIFY_SSL_CERT, 0, a, b, nullptr);
}

// The port goes in flags, the host in pContext1, the error code as an integer in pContext2 and the
// error text as szDescr.
int uEventHandlerConnectFailed(IUEventHandler* handler, const char* host, unsigned short port, int errorCode,
                               const char* errorText)
{
    return raiseOrLog(handler, "uEventHandlerConnectFailed()", EVENT_TYPE_CONNECT_FAILED, port, host,
                      reinterpret_cast<const void*>(static_cast<intptr_t>(errorCode)), errorText);
}

// Argument order on the wire: flags, list as pContext1, out as pContext2 and server as the text.
int uEventHandlerSelectClientCert(IUEventHandler* handler, const char* server, void* list, unsigned int flags,
                                  void* out)
{
    return raiseOrLog(handler, "uEventHandlerSelectClientCert()", EVENT_TYPE_SELECT_CLIENT_CERT, flags, list,
                      out, server);
}

int uEventHandlerSetWindowHandle(IUEventHandler* handler, void* a)
{
    return raiseOrLog(handler, "uEventHandlerSetWindowHandle()", EVENT_TYPE_SET_WINDOW_HANDLE, 0, a);
}

int uEventHandlerSetUICallback(IUEventHandler* handler, void* a, void* b)
{
    return raiseOrLog(handler, "uEventHandlerSetUICallback()", EVENT_TYPE_SET_UI_CALLBACK, 0, a, b);
}

int uEventHandlerSetLockCallback(IUEventHandler* handler, void* a, void* b)
{
    return raiseOrLog(handler, "uEventHandlerSetLockCallback()", EVENT_TYPE_SET_LOCK_CALLBACK, 0, a, b);
}

// The certificate goes in pContext1 and the host as the text; pContext2 is null.
int uEventHandlerSetClientCertForHost(IUEventHandler* handler, const char* host, void* certificate)
{
    return raiseOrLog(handler, "uEventHandlerSetClientCertForHost()", EVENT_TYPE_SET_CLIENT_CERT_FOR_HOST, 0,
                      certificate, nullptr, host);
}

// Does not use raiseOrLog. A null address is warned about and FAILS before anything is written; a
// null handler returns NOT_HANDLED without logging, with *address already set to host.
int uEventHandlerResolveHostName(IUEventHandler* handler, const char* host, int index, CString* address)
{
    if (address == nullptr) {
        ULOG_WARNING("uEventHandlerResolveHostName", "Invalid argument: pszIPAddress");
        return EVENT_RESULT_FAILED;
    }
    // Nobody answering leaves the caller holding the name itself.
    *address = host;
    if (handler == nullptr)
        return EVENT_RESULT_NOT_HANDLED;
    // The index goes in flags and the output string in pContext1, which is how HandleEvent decodes
    // EVENT_RESOLVE_HOST_NAME.
    return handler->HandleEvent(EVENT_RESOLVE_HOST_NAME, static_cast<unsigned int>(index),
                                reinterpret_cast<intptr_t>(address), 0, host);
}

int uEventHandlerStartWOCD(IUEventHandler* handler, const char* host, unsigned short port,
                           const char* description, unsigned int flags)
{
    // The port travels by pointer to this local, valid only during the call, so a handler must
    // copy the value rather than keep the pointer.
    unsigned short portCopy = port;
    return raiseOrLog(handler, "uEventHandlerStartWOCD()", EVENT_TYPE_WOCD_START, flags, host, &portCopy,
                      description);
}

int uEventHandlerStopWOCD(IUEventHandler* handler)
{
    return raiseOrLog(handler, "uEventHandlerStopWOCD()", EVENT_TYPE_WOCD_STOP);
}

int uEventHandlerTunnelSettingsGet(IUEventHandler* handler, void* a)
{
    return raiseOrLog(handler, "uEventHandlerTunnelSettingsGet()", EVENT_TYPE_TUNNEL_SETTINGS_GET, 0, a);
}

int uEventHandlerTunnelRemoteHostResolve(IUEventHandler* handler, const CString& name, unsigned int flags,
                                         void* c, void* d)
{
    // c and d are sent swapped, d as pContext1 and c as pContext2; the name becomes szDescr.
    return raiseOrLog(handler, "uEventHandlerTunnelRemoteHostResolve()", EVENT_TYPE_TUNNEL_REMOTE_HOST_RESOLVE,
                      flags, d, c, name);
}

int uEventHandlerSoftWOCCtrlChannelOnClose(IUEventHandler* handler, int reason)
{
    return raiseOrLog(handler, "uEventHandlerSoftWOCCtrlChannelOnClose()", EVENT_TYPE_SOFTWOC_CTRL_CHANNEL_CLOSED,
                      static_cast<unsigned int>(reason));
}

int uEventHandlerSoftWOCCtrlChannelOnNewConfiguration(IUEventHandler* handler)
{
    return raiseOrLog(handler, "uEventHandlerSoftWOCCtrlChannelOnNewConfiguration()",
                      EVENT_TYPE_SOFTWOC_CTRL_CHANNEL_NEW_CONFIG);
}

int uEventHandlerNAResourceConfigGet(IUEventHandler* handler, const CString& name, void* a, void* b)
{
    return raiseOrLog(handler, "uEventHandlerNAResourceConfigGet()", EVENT_TYPE_SOFTWOC_NA_RESOURCE_CONF_GET, 0,
                      a, b, name);
}

int uEventHandlerTunnelCodecsGet(IUEventHandler* handler, const CString& name, void* a)
{
    return raiseOrLog(handler, "uEventHandlerTunnelCodecsGet()", EVENT_TYPE_SOFTWOC_APP_RESOURCE_CONF_GET, 0, a,
                      nullptr, name);
}

int uEventHandlerStartPortRedirector(IUEventHandler* handler, bool on)
{
    // flags is 1 for on and 0 for off; no context is sent.
    return raiseOrLog(handler, "uEventHandlerStartPortRedirector()", EVENT_TYPE_PORT_REDIRECTOR_STATE_SET,
                      on ? 1u : 0u);
}

int uEventHandlerSoftWOCConfGenerationGet(IUEventHandler* handler, void* a)
{
    return raiseOrLog(handler, "uEventHandlerSoftWOCConfGenerationGet()",
                      EVENT_TYPE_SOFTWOC_CONFIGURATION_GENERATION, 0, a);
}

int uEventHandlerModalUIStateGet(IUEventHandler* handler, void* a)
{
    return raiseOrLog(handler, "uEventHandlerModalUIStateGet()", EVENT_TYPE_UI_MODAL_STATE_GET, 0, a);
}

int uEventHandlerGetClientCertKeyPassword(IUEventHandler* handler, int* a, CString* passPhrase)
{
    // The outputs are reset only when a handler exists; with a null handler they keep whatever the
    // caller put there.
    if (handler != nullptr) {
        if (a != nullptr)
            *a = 0;
        if (passPhrase != nullptr)
            passPhrase->Empty();
    }
    return raiseOrLog(handler, "uEventHandlerGetClientCertKeyPassword()", EVENT_TYPE_GET_CERT_PASSWORD, 0, a,
                      passPhrase);
}

int uEventHandlerGetCACert(IUEventHandler* handler, unsigned int flags, CString* out)
{
    // As in the password wrapper, *out is emptied only when a handler will be asked.
    if (handler != nullptr && out != nullptr)
        out->Empty();
    return raiseOrLog(handler, "uEventHandlerGetCACert()", EVENT_TYPE_GET_CA_CERT, flags, nullptr, out);
}

int uEventHandlerFECConfigGet(IUEventHandler* handler, void* a)
{
    return raiseOrLog(handler, "uEventHandlerFECConfigGet()", EVENT_TYPE_FEC_CONF_GET, 0, a);
}

int uEventHandlerIsSessionClosed(IUEventHandler* handler, void* a)
{
    return raiseOrLog(handler, "uEventHandlerIsSessionClosed()", EVENT_TYPE_IS_SESSION_CLOSED, 0, a);
}

int uEventHandlerInitResources(IUEventHandler* handler, void* a, void* b)
{
    return raiseOrLog(handler, "uEventHandlerInitResources()", EVENT_TYPE_INIT_RESOURCES, 0, a, b);
}

int uEventHandlerSetSSLCertPolicy(IUEventHandler* handler, int policy)
{
    // The policy travels as an integer in pContext1.
    return raiseOrLog(handler, "uEventHandlerSetSSLCertPolicy()", EVENT_TYPE_SET_SSL_CERT_POLICY, 0,
                      reinterpret_cast<const void*>(static_cast<intptr_t>(policy)));
}
