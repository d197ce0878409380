// The gateway client's logon family: the logon token, the signed pre-logon exchange and the
// form logon (members of USwellgate), their helpers and static entries.
//
// Failure codes of the logon: -2001 the pre-logon failed, -2002 the gateway gave no session,
// -2003 the user cancelled; otherwise an HTTP status, a channel error or -1 (USwellgate.h).
// The password, the form body and the session identifier are wiped after use and never
// logged.
#pragma once

#include <cstdint>

#include "AgentInfo.h"
#include "String.h"
#include "interfaces.h"

// Codes the logon raises itself.
enum SWELLGATE_LOGON_ERROR
{
    SWELLGATE_PRELOGON_FAILED = -2001,
    SWELLGATE_LOGON_FAILED = -2002,
    SWELLGATE_LOGON_CANCELLED = -2003,
};

// The signed client-data text of the desktop program's form (ClientData.h builds it):
// "session=...&device_info=...&agent_result=<base64 of agentResult>&token=...&signature=...";
// the pre-logon sends it with an empty session and agent result. Null pieces count as empty.
CString SBuildSignedClientData(const char* session, const char* deviceInfo, const char* agentResult,
                               const char* token);
// Base64 (24 characters) of the HMAC-MD5 of the text under the client-data key; a null text
// counts as empty.
CString SHmacMD5Base64(const char* text);
// Base64 of the machine's host name; empty when it cannot be read.
CString SGetHostNameBase64();

// 2 * `length` lower-case hex digits of random bytes (never "ff" at an even offset), from a
// per-thread generator seeded by the system. Length 0 is logged and gives "".
CString SGetRandomHexString(unsigned length = 8);

// The "username" and "password" values of an XML logon form page (data/forms/form/parameters,
// one "parameter" element each; names match case-sensitively, a later match wins). Outputs
// without a match are left alone.
void SReadLogonForm(const char* page, CString& userName, CString& password);

// The "client_data", "username" and "password" values of a pre-logon answer: the i-th "name"
// inside "parameters" takes the i-th "value", whatever element holds them. 0; -1 when the
// "form", "parameters" or first "name" element is missing (*missing names it). Outputs
// without a match are left alone.
int SReadPrelogonForm(const char* page, CString& clientData, CString& userName, CString& password,
                      const char** missing);

// The text without one trailing "/" or "\".
CString SRemoveTrailingSlash(const char* text);

// Supplies the credentials of a logon (user data, user name, password: both in and out);
// answers 0, or 2 when the user cancelled.
typedef int (*SWELLGATE_CREDENTIALS_CALLBACK)(void* userData, CString& userName, CString& password);

// An event handler made of a plain credentials callback: events go to g_pEventHandler,
// RequestCredentials to the callback (2 without one), RequestAgentInfo answers 3.
class DoSwellgateLogin2Handler : public IUEventHandler, public IUEventHandler2
{
public:
    // `userData` is handed back unchanged and not owned.
    DoSwellgateLogin2Handler(SWELLGATE_CREDENTIALS_CALLBACK callback, void* userData);
    ~DoSwellgateLogin2Handler() override = default;

    int HandleEvent(int event, unsigned int flags, intptr_t pContext1, intptr_t pContext2,
                    const char* szDescr) override;
    IUEventHandler2* getEventHandler2() override { return this; }
    int RequestCredentials(CString& userName, CString& password) override;
    int RequestAgentInfo(AgentInfoRecord& record) override;

private:
    SWELLGATE_CREDENTIALS_CALLBACK m_pCallback;
    void* m_pUserData;
};

// Static entries: each builds a USwellgate for host and port (a port above 65535 throws
// UException before anything is built or sent), runs the one operation and answers its result.

// The token; `session` receives the object's session afterwards.
CString SGetSwellgateToken(const char* host, uint32_t port, CString& session, uint32_t flags);
// `userName`, `password` and `session` are emptied first, before the port check.
int SDoPrelogon(const char* host, uint32_t port, CString& clientData, CString& userName, CString& password,
                uint32_t flags, CString& session);
CString SSendPrelogonClientData(const char* host, uint32_t port, const char* preInspection, CString& userName,
                                CString& password, uint32_t flags);
// Both outputs are emptied first, before the port check.
int SGetSwellgateLogonForm(const char* host, uint32_t port, CString& userName, CString& password, uint32_t flags);
int SDoSwellgateLogin(const char* host, uint32_t port, const char* userName, const char* password, CString& session,
                      uint32_t flags);
// The gathering logon with a DoSwellgateLogin2Handler for `callback` (may be null).
int SDoSwellgateLogin2(const char* host, uint32_t port, SWELLGATE_CREDENTIALS_CALLBACK callback, void* userData,
                       CString& session, uint32_t flags);
