// The logon token, the signed pre-logon exchange and the random page suffix.
#include <cstring>
#include <random>
#include <string>

#include "CSignature.h"
#include "ClientData.h"
#include "IUErrorLog.h"
#include "UCatch.h"
#include "UException.h"
#include "UFormatter.h"
#include "UHTTP.h"
#include "USwellgate.h"
#include "USwellgateLogon.h"
#include "USwellgateRequest.h"
#include "m_type_conversion.h"
#include "str_helper.h"

namespace {

const char kSource[] = "/USwellgate";
// A random hex suffix is appended to this page in getSwellgateToken.
const char kTokenPage[] = "/my.logon.php3?outform=xml&client_version=2.0&get_token=1&unique=";
// The first %s is the encoded pre-inspection text and the second is a random hex suffix.
const char kPrelogonPage[] = "/my.logon.php3?outform=xml&client_version=2.0&pre_inspection=%s&check=1&unique=%s";
const char kAgentInfoVersion[] = "2.0";
const char kAgentInfoType[] = "standalone";
// Random bytes drawn per position: 0..254, so the pair "ff" never appears.
const int kRandomByteLimit = 254;

// The pre-inspection text with every byte that cannot stand in a request line (control
// bytes, blank, DEL, bytes from 0x80) and the two that would change its meaning ("%", "#")
// percent-encoded; the rest goes as it is.
CString EncodeForRequestLine(const char* text)
{
    // For example, a space (0x20) becomes "%20", '#' becomes "%23", and a letter is copied
    // unchanged.
    static const char kHex[] = "0123456789ABCDEF";
    CString result;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
        if (*p <= 0x20 || *p >= 0x7F || *p == '%' || *p == '#') {
            result += '%';
            result += kHex[*p >> 4];
            result += kHex[*p & 0x0F];
        } else {
            result += static_cast<char>(*p);
        }
    }
    return result;
}

[[noreturn]] void Fail(const char* function, int line, const char* text)
{
    throw UException(-1, kSource, function, line, "EXCEPTION - %s", text);
}

}  // namespace

// This returns 0 once at least one name was read, and -1 with *missing set when form, parameters
// or the first name is absent. Value i pairs with name i. Matched outputs are wiped and then
// replaced; unmatched names are skipped.
int SReadPrelogonForm(const char* page, CString& clientData, CString& userName, CString& password,
                      const char** missing)
{
    if (getNode(page, "form", 0, "").IsEmpty()) {
        *missing = "node <form> was not found";
        return -1;
    }
    const CString parameters = getNode(page, "parameters", 0, "");
    if (parameters.IsEmpty()) {
        *missing = "node <parameters> was not found";
        return -1;
    }
    // Names and values pair up by position, whatever element holds them.
    for (int i = 0;; ++i) {
        const CString name = getNode(parameters, "name", i, "");
        if (name.IsEmpty()) {
            if (i > 0)
                return 0;
            *missing = "node <name> was not found";
            return -1;
        }
        CString* target = strcmp(name, "client_data") == 0 ? &clientData
                          : strcmp(name, "username") == 0  ? &userName
                          : strcmp(name, "password") == 0  ? &password
                                                           : nullptr;
        if (target) {
            SZeroStringAndRelease(*target);
            *target = getNode(parameters, "value", i, "");
        }
    }
}

CString SBuildSignedClientData(const char* session, const char* deviceInfo, const char* agentResult,
                               const char* token)
{
    // Null inputs become empty strings; the text is built unsigned and then signed in place.
    CString text = SClientTextUnsigned(session ? session : "", deviceInfo ? deviceInfo : "",
                                       agentResult ? agentResult : "", token ? token : "");
    SSignClientText(text);
    return text;
}

CString SHmacMD5Base64(const char* text)
{
    CSignature signer;
    // A null text is signed as empty.
    return signer.CalculateHMAC(text ? text : "");
}

CString SGetHostNameBase64()
{
    std::string name;
    // An empty string is returned when the host name cannot be read.
    if (SGetHostName(name) != 0)
        return CString();
    return Base64EncodeText(name.c_str());
}

// Each of the length draws gives two lowercase hex digits, so length 3 yields six characters such
// as "0a7cfe". A zero length is logged and gives an empty string.
CString SGetRandomHexString(unsigned length)
{
    if (length == 0) {
        ULOG_AT(ulog::kError, kSource, "SGetRandomHexString", formatMessage("%1, %2", "Wrong agrument(len)", length));
        return CString();
    }
    // There is one generator per thread, seeded once from random_device, so threads never share
    // its state.
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> byte(0, kRandomByteLimit);
    CString text;
    for (unsigned i = 0; i < length; ++i)
        text += SFormat("%.2x", static_cast<unsigned>(byte(generator)));
    return text;
}

CString USwellgate::getSwellgateToken()
{
    CString token;
    // This follows redirects to the token page and moves the gateway if redirected. It then reads
    // data/token and keeps any session cookie. The guard's result is ignored, so the token stays
    // empty unless the page was read.
    UGuard(UCATCH_SITE("USwellgate::getSwellgateToken - EXCEPTION", "getSwellgateToken"), nullptr, [&] {
        const CString page = CString(kTokenPage) + SGetRandomHexString();
        USwellgateTarget target = m_target;
        int protocol = m_nProtocol;
        bool redirected = false, moved = false;
        UHTTPHeaders headers;
        CString body = swellgate::GetFollowingRedirects(target, protocol, redirected, moved, m_session.c_str(), page,
                                                        m_nFlags | SWELLGATE_FLAG_NO_SESSION_COOKIE, kMaxRedirects,
                                                        headers, m_pEventHandler);
        if (redirected)
            moveTo(target, protocol);
        token = getNode(getNode(body, "data", 0, ""), "token", 0, "");
        takeSessionCookie(headers);
        SZeroStringAndRelease(body);
    });
    return token;
}

CString USwellgate::sendPrelogonClientData(const char* preInspection, CString& userName, CString& password)
{
    static const char kFunction[] = "USwellgate::sendPrelogonClientData";
    CString clientData;
    CString page;
    CString body;
    // page and body are declared outside the guard so they are wiped on either path; on failure
    // the returned client data is empty.
    UGuard(UCATCH_SITE("USwellgate::sendPrelogonClientData - EXCEPTION", "sendPrelogonClientData"), nullptr, [&] {
        CString encoded = EncodeForRequestLine(preInspection);
        page = SFormat(kPrelogonPage, static_cast<const char*>(encoded),
                       static_cast<const char*>(SGetRandomHexString()));
        SZeroStringAndRelease(encoded);
        USwellgateTarget target = m_target;
        body = swellgate::GetPage(target, m_session.c_str(), page, m_nFlags | SWELLGATE_FLAG_NO_SESSION_COOKIE, 0,
                                  m_pEventHandler);
        SZeroStringAndRelease(page);
        const char* missing = nullptr;
        if (SReadPrelogonForm(body, clientData, userName, password, &missing) != 0)
            Fail(kFunction, __LINE__, missing);
    });
    SZeroStringAndRelease(page);
    SZeroStringAndRelease(body);
    return clientData;
}

int USwellgate::DoPrelogon(CString& clientData, CString& userName, CString& password)
{
    CString token;
    CString signedData;
    // This clears client data and session, then gets a token, builds agent info, signs it with the
    // token and sends it. Agent info comes from the handler's record when it answers DONE and from
    // defaults otherwise. Without a token the result is 0 with empty client data, and logonPass
    // then fetches the logon form.
    const int result = UGuard(UCATCH_SITE("USwellgate::DoPrelogon - EXCEPTION", "DoPrelogon"), nullptr, [&] {
        SZeroStringAndRelease(clientData);
        setSession("");
        token = getSwellgateToken();
        if (token.IsEmpty()) {
            ULOG_AT(ulog::kError, kSource, "USwellgate::DoPrelogon",
                    "Failed to obtain logon token: prelogon is not enabled or Swellgate server has version below 5.5");
            return 0;
        }
        AgentInfoRecord record;
        int answer = EVENT_RESULT_NOT_HANDLED;
        if (m_pEventHandler) {
            if (IUEventHandler2* logonFace = m_pEventHandler->getEventHandler2())
                answer = logonFace->RequestAgentInfo(record);
        }
        // On HTTPS, the plain-HTTP flag is cleared for this and every later request of the object.
        if (m_nProtocol == URL_PROTOCOL_HTTPS)
            m_nFlags &= ~static_cast<uint32_t>(SWELLGATE_FLAG_PLAIN_HTTP);

        // For virtual host "vh" this is "/vh", and without a virtual host it is just "/".
        const CString landingUri = CString("/") + m_target.vhost;
        const bool lockedMode = false;
        const CString agentInfo =
            answer == EVENT_RESULT_DONE
                ? SBuildAgentInfoFromRecord(kAgentInfoVersion, kAgentInfoType, record, landingUri)
                : SBuildAgentInfo(kAgentInfoVersion, kAgentInfoType, false, &lockedMode, landingUri, nullptr);
        signedData = SBuildSignedClientData("", agentInfo, "", token);
        clientData = sendPrelogonClientData(signedData, userName, password);
        // A token was obtained but no client data came back, so this counts as a denial.
        if (clientData.IsEmpty())
            Fail("USwellgate::DoPrelogon", __LINE__, "logon denied page");
        return 0;
    });
    SZeroStringAndRelease(token);
    SZeroStringAndRelease(signedData);
    return result;
}

void USwellgate::takeSessionCookie(const UHTTPHeaders& headers)
{
    CString session;
    // The session changes only when SGetSessionCookie returns 1; otherwise the current one stays.
    if (SGetSessionCookie(headers, session) == 1)
        setSession(session);
    SZeroStringAndRelease(session);
}

void USwellgate::moveTo(const USwellgateTarget& target, int protocol)
{
    // Later requests use the new target and protocol. A TLS target clears the plain-HTTP flag, but
    // a plain target does not set it again.
    m_target = target;
    m_nProtocol = protocol;
    if (target.tls)
        m_nFlags &= ~static_cast<uint32_t>(SWELLGATE_FLAG_PLAIN_HTTP);
}

// ---------------------------------------------------------------------------------------
// Static entries
// ---------------------------------------------------------------------------------------

CString SGetSwellgateToken(const char* host, uint32_t port, CString& session, uint32_t flags)
{
    USwellgate gateway(host, UINT32ToUINT16(port), flags);
    CString token = gateway.getSwellgateToken();
    // Any session cookie set while the token was fetched is handed back to the caller.
    session = gateway.getSession().c_str();
    return token;
}

int SDoPrelogon(const char* host, uint32_t port, CString& clientData, CString& userName, CString& password,
                uint32_t flags, CString& session)
{
    // The outputs are cleared here, while clientData is cleared inside DoPrelogon.
    SZeroStringAndRelease(userName);
    SZeroStringAndRelease(password);
    SZeroStringAndRelease(session);
    USwellgate gateway(host, UINT32ToUINT16(port), flags);
    const int result = gateway.DoPrelogon(clientData, userName, password);
    session = gateway.getSession().c_str();
    return result;
}

CString SSendPrelogonClientData(const char* host, uint32_t port, const char* preInspection, CString& userName,
                                CString& password, uint32_t flags)
{
    USwellgate gateway(host, UINT32ToUINT16(port), flags);
    return gateway.sendPrelogonClientData(preInspection, userName, password);
}
