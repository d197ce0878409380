// The gateway's tunnel request handler, the connectivity profile and the keep-alive.
#include <arpa/inet.h>

#include <cstring>

#include "IUErrorLog.h"
#include "UCatch.h"
#include "UException.h"
#include "UHTTP.h"
#include "UHashTable.h"
#include "ULogEscape.h"
#include "USwellgate.h"
#include "USwellgateRequest.h"
#include "USwellgateTunnelHandler.h"
#include "m_strings.h"
#include "m_type_conversion.h"
#include "str_helper.h"

namespace {

const char kSource[] = "/USwellgate";
// Fetched without the session cookie and with redirects followed.
const char kConfigPage[] = "/pre/config.php?version=2.0";
const char kKeepAlivePage[] = "/vdesk/bplate.php3?gently=1";
// Ends in "cmd=", so each command name and its parameters are appended straight after it.
const char kHandlerPage[] = "/vdesk/portfw/tunnel_request_handler.php3?cmd=";
const int kMaxPort = 65535;

// Marked noreturn so callers can use it where a throw would stand; `what` names the rejected input
// in the message.
[[noreturn]] void Refuse(const char* function, int line, const char* what)
{
    throw UException(-1, kSource, function, line, "EXCEPTION - %s, %s", "refused a host that is no host name or address",
                     what);
}

}  // namespace

// True for an IPv4 or IPv6 literal, or for text made only of ASCII letters, digits, "-" and ".";
// false for null or empty text. Callers append the text unescaped to the handler's query string,
// so characters such as "&", "=" or spaces are kept out. Example: "::1" passes as an IPv6 literal
// although ":" fails the character loop, while "a&b" fails.
bool SIsTunnelHandlerHost(const char* text)
{
    if (!text || !*text)
        return false;
    // Sized for an IPv6 address, which also holds the smaller IPv4 one, so both calls can share
    // it.
    unsigned char address[sizeof(struct in6_addr)];
    if (inet_pton(AF_INET, text, address) == 1 || inet_pton(AF_INET6, text, address) == 1)
        return true;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return false;
    }
    return true;
}

int SReadTunnelHandlerResult(const char* body, CString& result)
{
    // `result` gets the content of the first <result> element, and the code is read from inside
    // it.
    result = getNode(body, "result", 0, "");
    // A missing or non-numeric <code> gives -1, so only an explicit 0 counts as success.
    return toInt(getNode(result, "code", 0, ""), -1);
}

// Fetches the configuration page, following up to kMaxRedirects redirects on a copy of the target
// and protocol. The gateway moves only when a redirect was actually followed. Failures are left to
// UGuard, and `body` stays empty unless the request returns.
CString USwellgate::getConfigData()
{
    CString body;
    UGuard(UCATCH_SITE("USwellgate::getConfigData - EXCEPTION", "getConfigData"), nullptr, [&] {
        USwellgateTarget target = m_target;
        int protocol = m_nProtocol;
        bool redirected = false, moved = false;
        UHTTPHeaders headers;
        body = swellgate::GetFollowingRedirects(target, protocol, redirected, moved, m_session.c_str(), kConfigPage,
                                                m_nFlags | SWELLGATE_FLAG_NO_SESSION_COOKIE, kMaxRedirects, headers,
                                                m_pEventHandler);
        if (redirected)
            moveTo(target, protocol);
    });
    return body;
}

// Fetches `page` without following redirects, on a copy so m_target never changes, and returns the
// content of its <result>. A non-zero code is thrown with that code and the log-escaped body;
// callers supply the function name and the error text.
CString USwellgate::tunnelHandlerResult(const CString& page, const char* function, const char* errorText)
{
    USwellgateTarget target = m_target;
    const CString body = swellgate::GetPage(target, m_session.c_str(), page, m_nFlags, 0, m_pEventHandler);
    CString result;
    const int code = SReadTunnelHandlerResult(body, result);
    if (code != 0)
        throw UException(code, kSource, function, __LINE__, "EXCEPTION - %s, %s", errorText,
                         SEscapeForLog(body).c_str());
    return result;
}

int USwellgate::GetSwellgateHostByName(const char* hostName, CString& address)
{
    static const char kFunction[] = "USwellgate::GetSwellgateHostByName";
    return UGuard(UCATCH_SITE("USwellgate::GetSwellgateHostByName - EXCEPTION", "GetSwellgateHostByName"), nullptr, [&] {
        // The host name is checked before any request is made.
        if (!SIsTunnelHandlerHost(hostName))
            Refuse(kFunction, __LINE__, "host name");
        const CString result = tunnelHandlerResult(CString(kHandlerPage) + "gethostbyname&param=" + hostName,
                                                   kFunction, "server reported error = ");
        CString ip = getNode(result, "ip", 0, "");
        ip.TrimLeft();
        ip.TrimRight();
        // `address` is set before the empty check, so the "IP is empty" failure leaves it empty.
        address = ip;
        if (ip.IsEmpty())
            throw UException(-1, kSource, kFunction, __LINE__, "EXCEPTION - %s, %s", "IP is empty",
                             SEscapeForLog(result).c_str());
        return 0;
    });
}

// The split and access scopes share their answer; only the command and the texts differ.
int USwellgate::dynTunnelScopes(const char* command, const UCatchSite& site, const char* function,
                                const char* errorText, CString& dnsScope, CString& lanScope)
{
    return UGuard(site, nullptr, [&] {
        // Cleared first, so a failed request leaves both outputs empty.
        dnsScope.Empty();
        lanScope.Empty();
        const CString result = tunnelHandlerResult(CString(kHandlerPage) + command, function, errorText);
        dnsScope = getNode(result, "dns_scope", 0, "");
        lanScope = getNode(result, "lan_scope", 0, "");
        return 0;
    });
}

int USwellgate::GetSwellgateDynTunnellsSplitScope(CString& dnsScope, CString& lanScope)
{
    // Same answer format as the access scope; only the command and the error text differ.
    return dynTunnelScopes("getdyntunnelsplitscope",
                           UCATCH_SITE("USwellgate::GetSwellgateDynTunnellsSplitScope - EXCEPTION",
                                       "GetSwellgateDynTunnellsSplitScope"),
                           "USwellgate::GetSwellgateDynTunnellsSplitScope", "server reported error = ", dnsScope,
                           lanScope);
}

int USwellgate::GetSwellgateDynTunnellsAccessScope(CString& dnsScope, CString& lanScope)
{
    // Same as the split scope but with the access-scope command.
    return dynTunnelScopes("getdyntunnelaccscope",
                           UCATCH_SITE("USwellgate::GetSwellgateDynTunnellsAccessScope - EXCEPTION",
                                       "GetSwellgateDynTunnellsAccessScope"),
                           "USwellgate::GetSwellgateDynTunnellsAccessScope", " SERVER reported a error", dnsScope,
                           lanScope);
}

int USwellgate::GetSwellgateDynTunnellsSettings(UPropertyList& settings)
{
    return UGuard(UCATCH_SITE("GetSwellgateDynTunnellsSettings - EXCEPTION", "GetSwellgateDynTunnellsSettings"),
                  nullptr, [&] {
                      const CString result =
                          tunnelHandlerResult(CString(kHandlerPage) + "getsettings",
                                              "USwellgate::GetSwellgateDynTunnellsSettings", "Swellgate reported error");
                      // Only these two entries are set, each empty when its node is absent; other
                      // entries in `settings` stay as they were.
                      settings.setProperty("show_remote_address", getNode(result, "show_remote_address", 0, ""));
                      settings.setProperty("compression", getNode(result, "compression", 0, ""));
                      return 0;
                  });
}

// Asks the gateway whether `address`:`port` may be reached; a zero code means yes and anything
// else throws. The answer's content is not used.
int USwellgate::SwellgateCheckTunnelAccess(const char* address, int port)
{
    static const char kFunction[] = "USwellgate::SwellgateCheckTunnelAccess";
    return UGuard(UCATCH_SITE("USwellgate::SwellgateCheckTunnelAccess - EXCEPTION", "SwellgateCheckTunnelAccess"),
                  nullptr, [&] {
                      if (!SIsTunnelHandlerHost(address))
                          Refuse(kFunction, __LINE__, "address");
                      // Ports 0 through 65535 pass; the check comes before the value is formatted
                      // with %u.
                      if (port < 0 || port > kMaxPort)
                          throw UException(-1, kSource, kFunction, __LINE__, "EXCEPTION - %s, %d",
                                           "port out of range", port);
                      tunnelHandlerResult(SFormat("%scheckforaccess&ip=%s&port=%u", kHandlerPage, address,
                                                  static_cast<unsigned>(port)),
                                          kFunction, "Swellgate reported error");
                      return 0;
                  });
}

// Requests the keep-alive page with SWELLGATE_FLAG_NO_BODY and discards the answer; failures are
// left to UGuard.
int USwellgate::keepAlivePing()
{
    return UGuard(UCATCH_SITE("USwellgate::keepAlivePing - EXCEPTION", "keepAlivePing"), nullptr, [&] {
        USwellgateTarget target = m_target;
        swellgate::GetPage(target, m_session.c_str(), kKeepAlivePage, m_nFlags | SWELLGATE_FLAG_NO_BODY, 0,
                           m_pEventHandler);
        return 0;
    });
}

// ---------------------------------------------------------------------------------------
// Static entries
// ---------------------------------------------------------------------------------------

CString SGetConfigData(const char* host, uint32_t port, uint32_t flags)
{
    // Each static entry builds a short-lived gateway with the port narrowed to 16 bits. This one
    // sets no session, and its request asks for no session cookie anyway.
    USwellgate gateway(host, UINT32ToUINT16(port), flags);
    return gateway.getConfigData();
}

int SGetSwellgateHostByName(const char* host, uint32_t port, const char* hostName, const char* session,
                            CString& address, uint32_t flags)
{
    USwellgate gateway(host, UINT32ToUINT16(port), flags);
    // The session has to be set before the call, because every request sends m_session.
    gateway.setSession(session);
    return gateway.GetSwellgateHostByName(hostName, address);
}

int SGetSwellgateDynTunnellsSplitScope(const char* host, uint32_t port, const char* session, CString& dnsScope,
                                       CString& lanScope, uint32_t flags)
{
    USwellgate gateway(host, UINT32ToUINT16(port), flags);
    gateway.setSession(session);
    return gateway.GetSwellgateDynTunnellsSplitScope(dnsScope, lanScope);
}

int SGetSwellgateDynTunnellsAccessScope(const char* host, uint32_t port, const char* session, CString& dnsScope,
                                        CString& lanScope, uint32_t flags)
{
    USwellgate gateway(host, UINT32ToUINT16(port), flags);
    gateway.setSession(session);
    return gateway.GetSwellgateDynTunnellsAccessScope(dnsScope, lanScope);
}

int SGetSwellgateDynTunnellsSettings(const char* host, uint32_t port, const char* session, UPropertyList& settings,
                                     uint32_t flags)
{
    USwellgate gateway(host, UINT32ToUINT16(port), flags);
    gateway.setSession(session);
    return gateway.GetSwellgateDynTunnellsSettings(settings);
}

int SKeepAlivePing(const char* host, uint32_t port, const char* session, uint32_t flags)
{
    USwellgate gateway(host, UINT32ToUINT16(port), flags);
    gateway.setSession(session);
    return gateway.keepAlivePing();
}

int SSwellgateCheckTunnelAccess(const char* host, uint32_t port, const char* session, const char* address,
                                int accessPort, uint32_t flags)
{
    USwellgate gateway(host, UINT32ToUINT16(port), flags);
    gateway.setSession(session);
    return gateway.SwellgateCheckTunnelAccess(address, accessPort);
}
