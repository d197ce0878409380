/*
 * Builds the agent_info XML text that describes this machine to the gateway. Both builders return
 * one fixed text when the version is exactly "1.0" and otherwise format a full document.
 * SBuildAgentInfo fills every element from its arguments and from platform queries.
 * SBuildAgentInfoFromRecord takes values from an AgentInfoRecord, falls back to the platform
 * queries for platform and cpu, and adds optional elements only when their value is non-empty.
 */
#include "AgentInfo.h"

#include <cstring>

#include "USwellgateLogon.h"
#include "str_helper.h"

namespace {

// The one version for which both builders skip every query and return kVersionOneText as it
// stands.
const char kVersionOne[] = "1.0";
const char kVersionOneText[] =
    "<agent_info><type>standalone</type><version>1.0</version><platform>Win32</platform></agent_info>";

const char* YesNo(bool value)
{
    return value ? "yes" : "no";
}

// Lets null arguments go to strcmp and to %s formatting as the empty string.
const char* OrEmpty(const char* text)
{
    return text ? text : "";
}

// An empty value yields no element at all, so an empty m_strImei adds nothing rather than an empty
// <imei></imei>.
void AppendElement(CString& text, const char* name, const CString& value)
{
    if (value.IsEmpty())
        return;
    text += SFormat("<%s>", name);
    text += value;
    text += SFormat("</%s>", name);
}

}  // namespace

CString SBuildAgentInfo(const char* version, const char* type, bool scripting, const bool* lockedMode,
                        const char* landingUri, const char* appId)
{
    // A null version counts as empty, so it falls through to the full format.
    if (strcmp(OrEmpty(version), kVersionOne) == 0)
        return kVersionOneText;
    // Kept in a local so the pointer handed to SFormat stays valid while formatting.
    const CString hostName = SGetHostNameBase64();
    // javascript and activex both come from the single scripting flag, and plugin is always no. A
    // lockedMode pointing to true gives <lockedmode>yes</lockedmode>; a null pointer gives an
    // empty element.
    return SFormat("<agent_info><type>%s</type><version>%s</version><platform>%s</platform><cpu>%s</cpu>"
                   "<javascript>%s</javascript><activex>%s</activex><plugin>no</plugin>"
                   "<landinguri>%s</landinguri><lockedmode>%s</lockedmode><hostname>%s</hostname>"
                   "<app_id>%s</app_id></agent_info>",
                   OrEmpty(type), OrEmpty(version), SGetPlatform(), SGetCPUType(), YesNo(scripting),
                   YesNo(scripting), OrEmpty(landingUri), lockedMode ? YesNo(*lockedMode) : "",
                   static_cast<const char*>(hostName), OrEmpty(appId));
}

CString SBuildAgentInfoFromRecord(const char* version, const char* type, const AgentInfoRecord& record,
                                  const char* landingUri)
{
    if (strcmp(OrEmpty(version), kVersionOne) == 0)
        return kVersionOneText;
    // The optional elements are collected first and appended after landinguri in this fixed order.
    // Hostname is omitted too when empty, while jailbreak is always written.
    CString extra;
    AppendElement(extra, "model", record.m_strModel);
    AppendElement(extra, "platform_version", record.m_strPlatformVersion);
    AppendElement(extra, "imei", record.m_strImei);
    AppendElement(extra, "mac_address", record.m_strMacAddress);
    AppendElement(extra, "unique_id", record.m_strUniqueId);
    AppendElement(extra, "serial_number", record.m_strSerialNumber);
    AppendElement(extra, "vendor_data", record.m_strVendorData);
    AppendElement(extra, "app_id", record.m_strAppId);
    AppendElement(extra, "app_version", record.m_strAppVersion);
    AppendElement(extra, "hostname", SGetHostNameBase64());
    extra += SFormat("<jailbreak>%s</jailbreak>", YesNo(record.m_bJailbreak));

    // Empty record fields fall back to the platform queries; a filled m_strPlatform replaces
    // SGetPlatform.
    const char* platform = record.m_strPlatform.IsEmpty() ? SGetPlatform() : static_cast<const char*>(record.m_strPlatform);
    const char* cpu = record.m_strCpu.IsEmpty() ? SGetCPUType() : static_cast<const char*>(record.m_strCpu);
    CString text = SFormat("<agent_info><type>%s</type><version>%s</version><platform>%s</platform><cpu>%s</cpu>"
                           "<javascript>%s</javascript><activex>%s</activex><plugin>%s</plugin>"
                           "<landinguri>%s</landinguri>",
                           OrEmpty(type), OrEmpty(version), platform, cpu, YesNo(record.m_bJavascript),
                           YesNo(record.m_bActivex), YesNo(record.m_bPlugin), OrEmpty(landingUri));
    text += extra;
    text += "</agent_info>";
    return text;
}
