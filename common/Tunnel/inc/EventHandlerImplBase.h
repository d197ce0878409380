// The default host: answers name resolution from its host-name cache, lets the host clear
// that cache, tests the arguments of the events a host is expected to implement, and logs
// and declines everything else. A host application derives from it and replaces the
// operations it implements.
//
// The process-wide instance. An executable that uses channels defines, once, at namespace
// scope in its entry unit:
//
//     UEventHandlerImplBase g_defaultEventHandler;
//
// g_pEventHandler (interfaces.h) is constant-initialised to its address by the library, so
// the pointer is valid whatever the order of static construction; the object itself must
// be constructed before any channel is. Test programs that build channels define it too.
#pragma once

#include <cstdint>

#include "String.h"
#include "UDNSCacheEx.h"
#include "interfaces.h"

class UEventHandlerImplBase : public IUEventHandler, public IUEventHandler2
{
public:
    UEventHandlerImplBase() = default;
    ~UEventHandlerImplBase() override = default;

    UEventHandlerImplBase(const UEventHandlerImplBase&) = delete;
    UEventHandlerImplBase& operator=(const UEventHandlerImplBase&) = delete;

    // Dispatches to the On* operations below. Throws UException (code -1) when an event
    // with argument tests lacks one; the exception reaches the code that raised the event.
    int HandleEvent(int event, unsigned int flags, intptr_t pContext1, intptr_t pContext2,
                    const char* szDescr) override;
    IUEventHandler2* getEventHandler2() override;

    int RequestCredentials(CString& userName, CString& password) override;  // 2 (cancelled)
    int RequestAgentInfo(AgentInfoRecord& record) override;                 // 3 (not handled)

    // Name resolution through the member cache (UDNSCacheEx::ResolveHostName).
    virtual int OnResolveHostName(const char* hostName, int index, CString* address);
    // UDNSCacheEx::SetPreferredAddress; a null address drops the preferred address.
    virtual int OnSetPreferredTunnelIP(const char* hostName, const char* address);
    virtual void OnClearLocalDNSCache();
    // Logs "Unknown event" at level 48 and answers 3.
    virtual int HandleUnknownEvent(int event, unsigned int flags, intptr_t pContext1, intptr_t pContext2,
                                   const char* szDescr);

    // Host-specific events; the defaults answer 5.
    virtual int OnWOCDStart(const CString& host, unsigned short port, const CString& description,
                            unsigned int flags);
    virtual int OnWOCDStop();
    virtual int OnSoftWOCCtrlChannelNewConfig();
    virtual int OnSoftWOCConfigurationGeneration(intptr_t pContext1);
    virtual int OnTunnelSettingsGet(intptr_t pContext1);
    virtual int OnSoftWOCNAResourceConfGet(const CString& description, intptr_t pContext1, intptr_t pContext2);
    virtual int OnSoftWOCAppResourceConfGet(const CString& description, intptr_t pContext1);
    virtual int OnTunnelRemoteHostResolve(const CString& description, unsigned int flags, intptr_t pContext2,
                                          intptr_t pContext1);
    virtual int OnSoftWOCCtrlChannelClosed(unsigned int flags);
    virtual int OnFECConfGet(intptr_t pContext1);
    virtual int OnIsSessionClosed(intptr_t pContext1);

    // The member cache, for hosts and tests that configure it.
    UDNSCacheEx& dnsCache() { return m_dnsCache; }

private:
    UDNSCacheEx m_dnsCache;
};

// Defined by the executable's entry unit (see above).
extern UEventHandlerImplBase g_defaultEventHandler;
