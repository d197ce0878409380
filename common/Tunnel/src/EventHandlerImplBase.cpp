/*
 * Default host event handler. HandleEvent turns each known event's flags, contexts and text into a
 * typed On* call. It first checks the arguments that call needs and throws UException naming the
 * event when one is missing. Name-resolution events go to m_dnsCache, and the base versions of the
 * other hooks answer EVENT_RESULT_FAILED. The same object answers the logon questions by
 * cancelling credentials and leaving agent info to built-in values. Events outside the switch are
 * logged and answered as not handled.
 */
#include "EventHandlerImplBase.h"

#include "EventHandlerWrappers.h"
#include "IUErrorLog.h"
#include "UException.h"
#include "UFormatter.h"

namespace {

// An event whose host implementation needs an argument that was not given: the raiser
// made a programming error, so it hears about it.
[[noreturn]] void throwMissing(const char* function, int event, const char* what)
{
    const CString message = eventTypeName(event) + ", " + what;
    UTHROW(function, "EXCEPTION - %s", static_cast<const char*>(message));
}

// Only the EVENT_TYPE_IS_SESSION_CLOSED check passes a function name; every other check throws
// with an empty one.
void require(bool present, int event, const char* what, const char* function = "")
{
    if (!present)
        throwMissing(function, event, what);
}

CString textOf(const char* text)
{
    return CString(text);
}

}  // namespace

int UEventHandlerImplBase::HandleEvent(int event, unsigned int flags, intptr_t pContext1, intptr_t pContext2,
                                       const char* szDescr)
{
    switch (event) {
    case EVENT_RESOLVE_HOST_NAME:
        // flags carries the address index, pContext1 the output CString and szDescr the host name.
        // This matches uEventHandlerResolveHostName, which writes the host name into the output
        // before raising the event.
        return OnResolveHostName(szDescr, static_cast<int>(flags), reinterpret_cast<CString*>(pContext1));
    case EVENT_SET_PREFERRED_TUNNEL_IP_FOR_HOST_NAME:
        return OnSetPreferredTunnelIP(szDescr, reinterpret_cast<const char*>(pContext1));
    // pContext2 points to an unsigned short port and is dereferenced only after its null check.
    // uEventHandlerStartWOCD passes the address of a local copy.
    case EVENT_TYPE_WOCD_START:
        require(pContext1 != 0, event, "host is missing");
        require(pContext2 != 0, event, "port is missing");
        return OnWOCDStart(textOf(reinterpret_cast<const char*>(pContext1)),
                           *reinterpret_cast<const unsigned short*>(pContext2), textOf(szDescr), flags);
    case EVENT_TYPE_WOCD_STOP:
        return OnWOCDStop();
    case EVENT_TYPE_SOFTWOC_CTRL_CHANNEL_CLOSED:
        return OnSoftWOCCtrlChannelClosed(flags);
    case EVENT_TYPE_SOFTWOC_CTRL_CHANNEL_NEW_CONFIG:
        return OnSoftWOCCtrlChannelNewConfig();
    case EVENT_TYPE_TUNNEL_SETTINGS_GET:
        require(pContext1 != 0, event, "pContext1 is NULL");
        return OnTunnelSettingsGet(pContext1);
    case EVENT_TYPE_SOFTWOC_CONFIGURATION_GENERATION:
        require(pContext1 != 0, event, "pContext1 is NULL");
        return OnSoftWOCConfigurationGeneration(pContext1);
    case EVENT_TYPE_FEC_CONF_GET:
        require(pContext1 != 0, event, "pContext1 is NULL");
        return OnFECConfGet(pContext1);
    case EVENT_TYPE_IS_SESSION_CLOSED:
        require(pContext1 != 0, event, "pContext1 is NULL", "UEventHandlerImpl::HandleEvent()");
        return OnIsSessionClosed(pContext1);
    // The contexts are handed on swapped, pContext2 first. uEventHandlerTunnelRemoteHostResolve(h,
    // name, flags, c, d) sends d as pContext1 and c as pContext2, so OnTunnelRemoteHostResolve
    // receives (name, flags, c, d) in the wrapper's own order.
    case EVENT_TYPE_TUNNEL_REMOTE_HOST_RESOLVE:
        require(pContext1 != 0, event, "pContext1 is NULL");
        require(pContext2 != 0, event, "pContext2 is NULL");
        require(szDescr != nullptr, event, "szDescr is NULL");
        return OnTunnelRemoteHostResolve(textOf(szDescr), flags, pContext2, pContext1);
    case EVENT_TYPE_SOFTWOC_NA_RESOURCE_CONF_GET:
        require(szDescr != nullptr, event, "szDescr is NULL");
        require(pContext1 != 0, event, "pContext1 is NULL");
        require(pContext2 != 0, event, "pContext2 is NULL");
        return OnSoftWOCNAResourceConfGet(textOf(szDescr), pContext1, pContext2);
    case EVENT_TYPE_SOFTWOC_APP_RESOURCE_CONF_GET:
        require(pContext1 != 0, event, "pContext1 is NULL");
        require(szDescr != nullptr, event, "szDescr is NULL");
        return OnSoftWOCAppResourceConfGet(textOf(szDescr), pContext1);
    // The one event whose answer is fixed: DONE whatever the cache does.
    case EVENT_TYPE_CLEAR_LOCAL_DNS_CACHE:
        OnClearLocalDNSCache();
        return EVENT_RESULT_DONE;
    // Certificate, UI, connect-failure and other events absent from the switch all end here.
    default:
        return HandleUnknownEvent(event, flags, pContext1, pContext2, szDescr);
    }
}

// The object is its own logon face, so getEventHandler2 never returns null for this class.
IUEventHandler2* UEventHandlerImplBase::getEventHandler2()
{
    return this;
}

// Leaves both strings untouched and answers cancelled.
int UEventHandlerImplBase::RequestCredentials(CString&, CString&)
{
    return EVENT_RESULT_CANCELLED;
}

int UEventHandlerImplBase::RequestAgentInfo(AgentInfoRecord&)
{
    // Not handled: the record stays untouched and the caller uses built-in values.
    return EVENT_RESULT_NOT_HANDLED;
}

// The DNS cache's result becomes the event result unchanged.
int UEventHandlerImplBase::OnResolveHostName(const char* hostName, int index, CString* address)
{
    return m_dnsCache.ResolveHostName(hostName, index, address);
}

int UEventHandlerImplBase::OnSetPreferredTunnelIP(const char* hostName, const char* address)
{
    return m_dnsCache.SetPreferredAddress(hostName, address);
}

void UEventHandlerImplBase::OnClearLocalDNSCache()
{
    m_dnsCache.Clear();
}

// Logs the event's name and flags at detail level; the contexts and text are ignored.
int UEventHandlerImplBase::HandleUnknownEvent(int event, unsigned int flags, intptr_t, intptr_t, const char*)
{
    ULOG_DETAIL("", formatMessage("%1, %2, %3", "Unknown event", eventTypeName(event), flags));
    return EVENT_RESULT_NOT_HANDLED;
}

// Each base hook from here to the end ignores its arguments and answers FAILED, not NOT_HANDLED.
int UEventHandlerImplBase::OnWOCDStart(const CString&, unsigned short, const CString&, unsigned int)
{
    return EVENT_RESULT_FAILED;
}

int UEventHandlerImplBase::OnWOCDStop()
{
    return EVENT_RESULT_FAILED;
}

int UEventHandlerImplBase::OnSoftWOCCtrlChannelNewConfig()
{
    return EVENT_RESULT_FAILED;
}

int UEventHandlerImplBase::OnSoftWOCConfigurationGeneration(intptr_t)
{
    return EVENT_RESULT_FAILED;
}

int UEventHandlerImplBase::OnTunnelSettingsGet(intptr_t)
{
    return EVENT_RESULT_FAILED;
}

int UEventHandlerImplBase::OnSoftWOCNAResourceConfGet(const CString&, intptr_t, intptr_t)
{
    return EVENT_RESULT_FAILED;
}

int UEventHandlerImplBase::OnSoftWOCAppResourceConfGet(const CString&, intptr_t)
{
    return EVENT_RESULT_FAILED;
}

int UEventHandlerImplBase::OnTunnelRemoteHostResolve(const CString&, unsigned int, intptr_t, intptr_t)
{
    return EVENT_RESULT_FAILED;
}

int UEventHandlerImplBase::OnSoftWOCCtrlChannelClosed(unsigned int)
{
    return EVENT_RESULT_FAILED;
}

int UEventHandlerImplBase::OnFECConfGet(intptr_t)
{
    return EVENT_RESULT_FAILED;
}

int UEventHandlerImplBase::OnIsSessionClosed(intptr_t)
{
    return EVENT_RESULT_FAILED;
}
