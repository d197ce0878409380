// The machine description ("agent_info") the gateway client signs and sends before a logon.
// Values go in as given, unescaped: the host fills them. Stateless.
#pragma once

#include "String.h"

// What the host tells the gateway client about the machine (IUEventHandler2::RequestAgentInfo).
// Empty texts are left out of the description, or replaced by the built-in platform and cpu.
struct AgentInfoRecord
{
    bool m_bPlugin = false;
    bool m_bJavascript = false;
    bool m_bActivex = false;
    CString m_strCpu;
    CString m_strPlatform;
    CString m_strModel;
    CString m_strPlatformVersion;
    CString m_strImei;
    CString m_strMacAddress;
    CString m_strUniqueId;
    CString m_strSerialNumber;
    CString m_strReserved;  // no description reads it
    CString m_strVendorData;
    CString m_strAppId;
    CString m_strAppVersion;
    bool m_bJailbreak = false;
};

// The description with built-in values ("Linux", "x64", no plug-in, the base64 host name).
// `scripting` gives the "javascript" and "activex" elements; `lockedMode` null leaves the
// "lockedmode" element empty; `landingUri` and `appId` may be null. Version "1.0" gives the
// fixed old text whatever the other arguments.
CString SBuildAgentInfo(const char* version, const char* type, bool scripting, const bool* lockedMode,
                        const char* landingUri, const char* appId);

// The description from the host's record; `landingUri` may be null. Version "1.0" as above.
CString SBuildAgentInfoFromRecord(const char* version, const char* type, const AgentInfoRecord& record,
                                  const char* landingUri);
