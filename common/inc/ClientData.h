// The client text of every endpoint-data post to the gateway, and its signature.
//
//     session=<id>&device_info=<text>&agent_result=<base64>&token=<token>&signature=<hmac>
//
// No value is escaped; the signature is the base64 HMAC-MD5 (CSignature) of everything before
// "&signature=". The post's form body carries the whole text in base64. The desktop program's
// inspection posts and the gateway client's pre-logon data are built here.
#pragma once

#include <string>

#include "String.h"

/// The machine record that a session's first post describes the machine with (before base64):
/// "<agent_info>...<hostname>hostNameBase64</hostname></agent_info>".
CString SMachineRecord(const char* hostNameBase64);

/// The machine's host name into name (empty when unknown); 0, or the errno of gethostname.
int SGetHostName(std::string& name);

/// The text before "&signature=". result is encoded up to its first NUL byte.
CString SClientTextUnsigned(const CString& session, const CString& deviceInfo, const std::string& result,
                            const CString& token);

/// Appends "&signature=" and the signature of text to it; false (text unchanged) when no
/// signature could be made.
bool SSignClientText(CString& text);

/// "version=2.0&client_data=" and the base64 of the signed text, unescaped.
CString SClientDataBody(const CString& signedText);
