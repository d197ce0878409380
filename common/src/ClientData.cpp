/*
 * Builds the pieces of a client message. These are an agent-info XML record and the host name,
 * plus a query-style text of session, device info, base64-encoded result and token. CSignature's
 * HMAC of that text can be appended to it. The final body base64-encodes whatever text it is
 * given, so the signature ends up inside the body only if signing comes first.
 */
#include "ClientData.h"

#include <cerrno>
#include <unistd.h>

#include "CSignature.h"
#include "str_helper.h"

namespace {
constexpr const char kMachineRecordFormat[] =
    "<agent_info><version>2.0</version><platform>%s</platform><cpu>%s</cpu><javascript>yes</javascript>"
    "<activex>no</activex><plugin>yes</plugin><hostname>%s</hostname></agent_info>";
constexpr size_t kHostNameBuffer = 512;
}  // namespace

CString SMachineRecord(const char* hostNameBase64)
{
    CString record;
    record.Format(kMachineRecordFormat, SGetPlatform(), SGetCPUType(), hostNameBase64 ? hostNameBase64 : "");
    return record;
}

// Answers 0 or the errno of a failed gethostname; name receives whatever the buffer holds even on
// failure.
int SGetHostName(std::string& name)
{
    char buffer[kHostNameBuffer] = {};
    // The last byte stays NUL: a truncated name is still a terminated text.
    const int error = gethostname(buffer, sizeof(buffer) - 1) == 0 ? 0 : errno;
    name = buffer;
    return error;
}

CString SClientTextUnsigned(const CString& session, const CString& deviceInfo, const std::string& result,
                            const CString& token)
{
    CString text("session=");
    text += session;
    text += "&device_info=";
    text += deviceInfo;
    text += "&agent_result=";
    // An empty result leaves agent_result with no value rather than encoding an empty text.
    if (!result.empty())
        text += Base64EncodeText(result.c_str());
    text += "&token=";
    text += token;
    return text;
}

bool SSignClientText(CString& text)
{
    CSignature signer;
    const CString signature = signer.CalculateHMAC(text);
    // An empty HMAC answers false and leaves text unchanged, so no "&signature=" field is added.
    if (signature.IsEmpty())
        return false;
    text += "&signature=";
    text += signature;
    return true;
}

CString SClientDataBody(const CString& signedText)
{
    CString body("version=2.0&client_data=");
    Base64Encode(signedText, signedText.GetLength(), &body);
    return body;
}
