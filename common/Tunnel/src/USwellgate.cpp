/*
 * Builds HTTP/1.0 GET requests to a gateway and sends each one over a newly built channel chain: a
 * socket, TLS for TLS targets and a proxy layer unless the flags forbid it. RequestOnce sends one
 * request and turns the answer into body text, an empty text or an exception.
 * GetFollowingRedirects repeats it over 302 answers, moving the target on absolute Location
 * headers and dropping the session cookie and the certificate pin once the host changes.
 * USwellgate objects hold a target, flags and session for the inspection ping and the logout, and
 * the static S-entries wrap the same paths. Request texts and paths that may carry the session are
 * wiped after use.
 */
#include "USwellgate.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "AutoMemory.h"
#include "IUErrorLog.h"
#include "UCatch.h"
#include "UChannelChain.h"
#include "UException.h"
#include "UFormatter.h"
#include "UHTTP.h"
#include "URequestStop.h"
#include "UHashTable.h"
#include "USwellgateRequest.h"
#include "USwellgateServices.h"
#include "interfaces.h"
#include "m_type_conversion.h"
#include "str_helper.h"

namespace {

const char kSource[] = "/USwellgate";
const char kHangupPage[] = "/vdesk/hangup.php3";
const int kInitialBodySize = 1000;
const int kHttpFound = 302;
const int kHttpOk = 200;
// The chain error a connection reset by the peer leaves (the system's errno value).
const int kConnectionReset = ECONNRESET;

// The chain's flag word for a target and the request flags.
int EnabledChannels(const USwellgateTarget& target, uint32_t flags)
{
    // Example: a TLS target with no SWELLGATE_FLAG_NO_PROXY gives socket, SSL and proxy channels.
    int channels = U_ENABLE_SOCKET_CHANNEL;
    if (target.tls)
        channels |= U_ENABLE_SSL_CHANNEL;
    if (!(flags & SWELLGATE_FLAG_NO_PROXY))
        channels |= U_ENABLE_PROXY_CHANNEL;
    return channels;
}

// Refuses a text that could end a line or a field of the request. The text itself is not
// logged: it may be the session identifier.
void RequireTokenText(const char* text, const char* what)
{
    // Every byte must be printable ASCII above space: "a b", "x\r\n" and bytes of 0x80 and above
    // are refused.
    if (!SIsRequestToken(text, strlen(text)))
        throw UException(-1, kSource, "USwellgate::doGetRequestWithoutRedirect", __LINE__, "EXCEPTION - %s, %s",
                         "refused a byte that must not go into a request", what);
}

// The User-Agent buffer of the process: empty until the first request or SSetUserAgent.
char g_szUserAgent[USwellgate::kUserAgentSize];

void WipeAndRelease(CString& text)
{
    SZeroStringAndRelease(text);
}

// The pinned gateway certificate, when the desktop program handed one over.
const char* PinnedCertificate()
{
    // An empty variable counts as no pin.
    const char* pin = getenv(PINNED_CERT_VARIABLE);
    return pin && *pin ? pin : nullptr;
}

// The transport of the request flags (SWELLGATE_FLAG_PLAIN_HTTP: no TLS).
bool UsesTLS(uint32_t flags)
{
    return (flags & SWELLGATE_FLAG_PLAIN_HTTP) == 0;
}

}  // namespace

namespace swellgate {

// Builds the chain for this one request, and it is torn down on return. The pin is set only when
// pinAllowed is true and the target uses TLS. chainError receives the chain's last error after
// makeRequest, whatever makeRequest returned.
int SendRequest(const USwellgateTarget& target, uint32_t flags, const char* location, const char* request,
                AutoMemory& body, UHTTPHeaders& headers, IUEventHandler* handler, bool pinAllowed, int* chainError)
{
    UPropertyList properties;
    properties.setProperty("TunnelHost", target.host);
    properties.setProperty("TunnelPort", SFormat("%d", target.port));
    properties.setProperty("Location", location);
    if (pinAllowed && target.tls) {
        if (const char* pin = PinnedCertificate())
            properties.setProperty("ServerCertSHA256", pin);
    }

    UChannelChain chain;
    chain.createChain(EnabledChannels(target, flags), properties);
    IUChannel* top = chain.getTopChannel();
    if (handler && top)
        top->setEventHandler(handler);
    // A stop from another thread (the tunnel's owner) reaches the request while it waits.
    URequestAttachment attached(top);
    // A stop that has already been requested throws before anything is sent.
    if (attached.stopped())
        throw UException(-1, kSource, "USwellgate::SendRequest", __LINE__, "EXCEPTION - %s", "requested to stop");
    UHTTP http(top);
    const int rc = http.makeRequest(request, body, headers);
    *chainError = chain.getLastErrorCode();
    return rc;
}

// Sends one request with no redirect handling. 200 gives the body, or an empty text with
// SWELLGATE_FLAG_NO_BODY. 302 gives an empty text for the caller to follow. Anything else throws:
// the chain error comes first, then a nonzero HTTP status, then makeRequest's code. For example, a
// 404 with no chain error throws code 404.
CString RequestOnce(const USwellgateTarget& target, const char* session, const char* path, uint32_t flags,
                    UHTTPHeaders& headers, IUEventHandler* handler, bool pinAllowed)
{
    CString request = SBuildGetRequest(target, session, path, flags);
    int rc = 0;
    int chainError = 0;
    AutoMemory body(kInitialBodySize);
    try {
        rc = SendRequest(target, flags, path, request, body, headers, handler, pinAllowed, &chainError);
    } catch (...) {
        // The request text holds the session cookie, so it is wiped on both the throwing and the
        // normal path.
        WipeAndRelease(request);
        throw;
    }
    WipeAndRelease(request);

    const int status = headers.m_nStatusCode;
    ULOG_AT(ulog::kDetail, kSource, "USwellgate::doGetRequestWithoutRedirect",
            formatMessage("%1, %2, %3", "server returned HTTP code, return code", status, rc));

    if (status == kHttpOk) {
        if (flags & SWELLGATE_FLAG_NO_BODY || !body.m_pBuffer)
            return CString();
        return CString(static_cast<const char*>(body.m_pBuffer));
    }
    if (status == kHttpFound)
        return CString();
    if (chainError != 0)
        throw UException(chainError, kSource, "USwellgate::doGetRequestWithoutRedirect", __LINE__,
                         "EXCEPTION - %s, %s", "Channel error", static_cast<const char*>(SFormat("%d", chainError)));
    if (status != 0)
        throw UException(status, kSource, "USwellgate::doGetRequestWithoutRedirect", __LINE__,
                         "EXCEPTION - %s, %s, %s", "wrong response HTTP code",
                         static_cast<const char*>(SFormat("%d", status)),
                         static_cast<const char*>(headers.m_strStatusLine));
    throw UException(rc, kSource, "USwellgate::doGetRequestWithoutRedirect", __LINE__, "EXCEPTION - %s, %s, %s",
                     "HTTP request failed", static_cast<const char*>(SFormat("%d", rc)), "");
}

namespace {

// Throws the code-302 failure of a redirect that cannot be followed.
[[noreturn]] void RefuseRedirect(int line, const char* function, const char* reason, const char* detail)
{
    throw UException(kHttpFound, kSource, function, line, "EXCEPTION - %s, %s, %s", reason, "302", detail);
}

// The "Host" line of a request to the target.
CString HostHeader(const USwellgateTarget& target)
{
    // The port is left out of the header only when it equals the target's default port.
    if (target.port == target.defaultPort())
        return SFormat("Host: %s\r\n", static_cast<const char*>(target.host));
    return SFormat("Host: %s:%u\r\n", static_cast<const char*>(target.host), static_cast<unsigned>(target.port));
}

}  // namespace

// Each round resets headers and sends; the first answer that is not 302 ends the loop. protocol,
// redirected and moved change only when a redirect is followed. Example with maxRedirects 2: the
// first and second 302 are followed with allowance 2 and then 1, and a third 302 meets allowance 0
// and throws code 302.
CString GetFollowingRedirects(USwellgateTarget& target, int& protocol, bool& redirected, bool& moved,
                              const char* session, const char* path, uint32_t flags, int maxRedirects,
                              UHTTPHeaders& headers, IUEventHandler* handler)
{
    static const char kFunction[] = "USwellgate::doGetRequest";

    CString currentPath = path;
    // The pinned certificate and the session cookie stay with the gateway's own host.
    const CString gatewayHost = target.host;
    bool sameHost = true;
    CString text;
    try {
        for (int allowance = maxRedirects;; --allowance) {
            headers.reset();
            text = RequestOnce(target, session, currentPath, flags, headers, handler, sameHost);
            if (headers.m_nStatusCode != kHttpFound)
                break;

            // A larger request is capped to kMaxRedirects, and only once a 302 has arrived.
            if (allowance > USwellgate::kMaxRedirects) {
                ULOG_AT(ulog::kWarning, kSource, kFunction,
                        "Invalid parameter.  Only a maximum of 5 redirection is allowed.");
                allowance = USwellgate::kMaxRedirects;
            }
            if (allowance < 1)
                RefuseRedirect(__LINE__, "getRequest", "Maximum number of redirections reached.",
                               headers.m_strStatusLine);
            CString location;
            if (!headers.getHeader("Location", location))
                RefuseRedirect(__LINE__, "getRequest", "Unable to obtain Location header", headers.m_strStatusLine);
            location.TrimLeft();
            location.TrimRight();

            int nextProtocol = SWELLGATE_PROTOCOL_SAME;
            // A path-only Location keeps host, port and TLS, and the protocol is reported as
            // SWELLGATE_PROTOCOL_SAME.
            if (location.GetLength() > 0 && location[0] == '/') {
                currentPath = location;
            } else {
                int parsedProtocol = 0;
                int parsedPort = 0;
                CString parsedHost, parsedPath;
                if (!SParseURL(location, &parsedProtocol, &parsedHost, &parsedPath, &parsedPort, false) ||
                    (parsedProtocol != URL_PROTOCOL_HTTP && parsedProtocol != URL_PROTOCOL_HTTPS) ||
                    parsedHost.IsEmpty())
                    RefuseRedirect(__LINE__, kFunction, "Unable to parse redirect location", location);
                // HTTPS to HTTP is refused, HTTP to HTTPS turns TLS on, and nothing here ever
                // turns TLS off.
                if (parsedProtocol == URL_PROTOCOL_HTTP && target.tls)
                    throw UException(-1, kSource, "getRequest", __LINE__, "EXCEPTION - %s, %s",
                                     "Redirect from HTTPS to HTTP is not allowed", static_cast<const char*>(location));
                const uint16_t nextPort = UINT32ToUINT16(static_cast<uint32_t>(parsedPort));
                if (parsedProtocol == URL_PROTOCOL_HTTPS)
                    target.tls = true;
                target.port = nextPort;
                // The comparison is against the first gateway host and ignores case. Once a hop
                // leaves that host, the dropped pin and the no-cookie flag stay for every later
                // hop, even one that goes back to the gateway host.
                if (_tcsicmp(parsedHost, gatewayHost) != 0) {
                    sameHost = false;
                    flags |= SWELLGATE_FLAG_NO_SESSION_COOKIE;
                }
                target.host = parsedHost;
                // Cleared so that no VHOST cookie meant for the gateway goes to the new host.
                target.vhost.Empty();
                currentPath = parsedPath;
                nextProtocol = parsedProtocol;
                moved = true;
            }
            ULOG_AT(ulog::kDetail, kSource, "getRequest",
                    formatMessage("%1, %2", "following redirection request", static_cast<const char*>(location)));
            protocol = nextProtocol;
            redirected = true;
        }
    } catch (...) {
        // The path can carry the session (such as "sess=" in the /myvpn request), so it is wiped
        // on every way out.
        WipeAndRelease(currentPath);
        throw;
    }
    WipeAndRelease(currentPath);
    return text;
}

CString GetPage(USwellgateTarget& target, const char* session, const char* url, uint32_t flags, int maxRedirects,
                IUEventHandler* handler)
{
    int protocol = 0;
    bool redirected = false, moved = false;
    UHTTPHeaders headers;
    return GetFollowingRedirects(target, protocol, redirected, moved, session, url, flags, maxRedirects, headers,
                                 handler);
}

}  // namespace swellgate

using namespace swellgate;

// ---------------------------------------------------------------------------------------
// Texts of a request
// ---------------------------------------------------------------------------------------

bool SIsRequestToken(const char* data, size_t length)
{
    // A length of zero passes.
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c <= 0x20 || c >= 0x7F)
            return false;
    }
    return true;
}

void SSplitHostAndVhost(const char* hostText, CString& host, CString& vhost)
{
    SSplitAt(hostText, &host, &vhost, '/');
}

// Example: host "gw" on port 8443 gives "Host: gw:8443\r\n" when 8443 is not the target's default
// port.
CString SBuildHostHeader(const char* host, uint16_t port, uint32_t flags)
{
    USwellgateTarget target;
    target.host = host;
    target.port = port;
    target.tls = UsesTLS(flags);
    return HostHeader(target);
}

// Copies at most the buffer size minus one bytes and stops at the first control byte or DEL. A
// null argument empties the buffer. Example: "Agent/1\r\nX" keeps "Agent/1".
void SSetUserAgent(const char* userAgent)
{
    size_t length = 0;
    if (userAgent) {
        while (length < sizeof g_szUserAgent - 1 && userAgent[length] != '\0' &&
               static_cast<unsigned char>(userAgent[length]) >= 0x20 && userAgent[length] != 0x7F)
            ++length;
        memcpy(g_szUserAgent, userAgent, length);
    }
    g_szUserAgent[length] = '\0';
}

const char* SGetSwellgateUserAgent()
{
    // Filled on first use. If that fill leaves the text empty, it is tried again on each later
    // call.
    if (g_szUserAgent[0] == '\0')
        SSetUserAgent(SGetUserAgent());
    return g_szUserAgent;
}

CString SBuildGetRequest(const char* hostText, uint16_t port, const char* session, const char* path, uint32_t flags)
{
    return SBuildGetRequest(USwellgateTarget::fromHostText(hostText, port, UsesTLS(flags)), session, path, flags);
}

// Checks every field before building, so a refused byte throws before any text is built. A null
// session counts as empty. Example: session "abc" with vhost "v" gives "Cookie: MRHSession=abc;
// VHOST=v". With SWELLGATE_FLAG_NO_SESSION_COOKIE and no vhost, there is no Cookie line.
CString SBuildGetRequest(const USwellgateTarget& target, const char* session, const char* path, uint32_t flags)
{
    const CString& vhost = target.vhost;
    RequireTokenText(path, "path");
    RequireTokenText(target.host, "host");
    RequireTokenText(vhost, "virtual host");
    const bool withSession = !(flags & SWELLGATE_FLAG_NO_SESSION_COOKIE);
    if (withSession)
        RequireTokenText(session ? session : "", "session");

    CString request = SFormat("GET %s HTTP/1.0\r\n", path);
    request += HostHeader(target);
    if (withSession || !vhost.IsEmpty()) {
        request += "Cookie: ";
        if (withSession) {
            request += "MRHSession=";
            request += session ? session : "";
        }
        if (!vhost.IsEmpty()) {
            if (withSession)
                request += "; ";
            request += "VHOST=";
            request += vhost;
        }
        request += "\r\n";
    }
    request += "User-Agent: ";
    request += SGetSwellgateUserAgent();
    request += "\r\n";
    request += "Connection: close\r\n";
    request += "\r\n";
    return request;
}

// ---------------------------------------------------------------------------------------
// The object
// ---------------------------------------------------------------------------------------

USwellgate::USwellgate(const char* host, uint16_t port, uint32_t flags)
    : USwellgate(USwellgateTarget::fromHostText(host, port, UsesTLS(flags)), flags)
{
}

USwellgate::USwellgate(const USwellgateTarget& target, uint32_t flags)
    : m_pEventHandler(g_pEventHandler),
      m_target(target),
      m_nFlags(flags),
      m_nProtocol(target.tls ? URL_PROTOCOL_HTTPS : URL_PROTOCOL_HTTP)
{
}

USwellgate::~USwellgate()
{
    // The logon text is wiped before its memory is released.
    WipeAndRelease(m_strLogon);
}

void USwellgate::setSession(const char* session)
{
    m_session = USecretString(session);
}

void USwellgate::setSession(USecretString session)
{
    m_session = std::move(session);
}

// ---------------------------------------------------------------------------------------
// Request core and redirects
// ---------------------------------------------------------------------------------------

CString USwellgate::doGetRequestWithoutRedirect(const char* host, uint16_t port, const char* session,
                                                const char* path, uint32_t flags, UHTTPHeaders& headers,
                                                IUEventHandler* handler)
{
    return RequestOnce(USwellgateTarget::fromHostText(host, port, UsesTLS(flags)), session, path, flags, headers,
                       handler, true);
}

// host, port and protocol are written back only when a redirect was followed, and host only when
// an absolute Location moved the target. port is written back even for a path-only redirect, where
// it is unchanged.
CString USwellgate::doGetRequest(CString& host, uint16_t& port, int& protocol, const char* session, const char* path,
                                 uint32_t flags, int maxRedirects, UHTTPHeaders& headers, IUEventHandler* handler)
{
    USwellgateTarget target = USwellgateTarget::fromHostText(host, port, UsesTLS(flags));
    int lastProtocol = protocol;
    bool redirected = false;
    bool moved = false;
    CString text = GetFollowingRedirects(target, lastProtocol, redirected, moved, session, path, flags, maxRedirects,
                                         headers, handler);
    if (redirected) {
        if (moved)
            host = target.host;
        port = target.port;
        protocol = lastProtocol;
    }
    return text;
}

CString USwellgate::doGetPage(const char* host, uint16_t port, const char* session, const char* url, uint32_t flags,
                              int maxRedirects, IUEventHandler* handler)
{
    USwellgateTarget target = USwellgateTarget::fromHostText(host, port, UsesTLS(flags));
    return GetPage(target, session, url, flags, maxRedirects, handler);
}

// Only opens the chain's top channel; no request is sent. A result of 0 or -1 is replaced by the
// chain's last error when that is nonzero, so the caller sees the underlying code.
int USwellgate::pingServer(const char* host, uint16_t port, uint32_t flags)
{
    return UGuard(UCATCH_SITE("pingServer() - EXCEPTION", "pingServer"), nullptr, [&] {
        const USwellgateTarget target = USwellgateTarget::fromHostText(host, port, UsesTLS(flags));
        UPropertyList properties;
        properties.setProperty("TunnelHost", target.host);
        properties.setProperty("TunnelPort", SFormat("%d", target.port));
        properties.setProperty("Location", "/");
        UChannelChain chain;
        chain.createChain(EnabledChannels(target, flags), properties);
        IUChannel* top = chain.getTopChannel();
        int result = top ? top->Open() : -1;
        if ((result == 0 || result == -1) && chain.getLastErrorCode() != 0)
            result = chain.getLastErrorCode();
        if (result != 0)
            ULOG_AT(ulog::kWarning, kSource, "pingServer",
                    formatMessage("Channel error: %1 (result: %2)", chain.getLastErrorText(), result));
        return result;
    });
}

// Any failure of the request is logged and swallowed. The answer depends only on whether the
// headers that were filled hold X-VPN-client-IPv6, trimmed of surrounding spaces.
CString USwellgate::getMyVpnClientIpv6Addr(const CString& host, uint16_t port, const CString& session,
                                           const CString& z)
{
    CString path = "/myvpn?sess=";
    path += session;
    path += "&ipv4=yes&ipv6=yes&Z=";
    path += z;
    UHTTPHeaders headers;
    try {
        doGetRequestWithoutRedirect(host, port, session, path, 0, headers, g_pEventHandler);
    } catch (...) {
        UCatchCurrent(UCATCH_SITE("Exception while trying to get client IPv6 address", "getMyVpnClientIpv6Addr"),
                      nullptr);
    }
    // The path holds the session, so it is wiped whether or not the request threw.
    WipeAndRelease(path);
    CString address;
    if (!headers.getHeader("X-VPN-client-IPv6", address)) {
        ULOG_AT(ulog::kError, kSource, "getMyVpnClientIpv6Addr", "Failed to read client IPv6 from header");
        return CString();
    }
    address.TrimLeft();
    address.TrimRight();
    return address;
}

// ---------------------------------------------------------------------------------------
// Inspection ping and logout
// ---------------------------------------------------------------------------------------

int USwellgate::DoSwellgateInspectionPing(const char* path, int* status)
{
    // A copy of m_target is used so that redirects never change the object. With maxRedirects 0,
    // any 302 throws, yet *status is still filled from the headers, for example with 302.
    UHTTPHeaders headers;
    const int result = UGuard(UCATCH_SITE("USwellgate::DoSwellgateInspectionPing - EXCEPTION", "DoSwellgateInspectionPing"),
                              nullptr, [&] {
                                  USwellgateTarget target = m_target;
                                  int protocol = 0;
                                  bool redirected = false, moved = false;
                                  GetFollowingRedirects(target, protocol, redirected, moved, m_session.c_str(), path,
                                                        m_nFlags | SWELLGATE_FLAG_NO_BODY, 0, headers, m_pEventHandler);
                              });
    if (status)
        *status = headers.m_nStatusCode;
    return result;
}

int USwellgate::DoSwellgateLogout(uint32_t code)
{
    // Example: code 7 gives "/vdesk/hangup.php3?hangup_error=7".
    CString path = code == SWELLGATE_HANGUP_NONE ? CString(kHangupPage)
                                                 : SFormat("%s?hangup_error=%u", kHangupPage, code);
    int result = UGuard(UCATCH_SITE("USwellgate::DoSwellgateLogout - EXCEPTION", "DoSwellgateLogout"), nullptr, [&] {
        USwellgateTarget target = m_target;
        GetPage(target, m_session.c_str(), path, m_nFlags | SWELLGATE_FLAG_NO_BODY, 0, m_pEventHandler);
    });
    if (result == 0)
        ULOG_AT(ulog::kDetail, kSource, "USwellgate::DoSwellgateLogout", "logout is successful");
    // When a reset failure carries a hangup code, the logout is retried once without the code.
    // That call cannot retry again, because its code is SWELLGATE_HANGUP_NONE.
    if (result == kConnectionReset && code != SWELLGATE_HANGUP_NONE) {
        ULOG_AT(ulog::kWarning, kSource, "USwellgate::DoSwellgateLogout",
                "WSAECONNRESET: An existing connection was forcibly closed by the remote host. "
                "Will retry without hangup code.");
        result = DoSwellgateLogout(SWELLGATE_HANGUP_NONE);
    }
    return result;
}

// ---------------------------------------------------------------------------------------
// Static entries
// ---------------------------------------------------------------------------------------

CString SDoGetRequestWithoutRedirect(const char* host, uint32_t port, const char* session, const char* path,
                                     uint32_t flags, UHTTPHeaders& headers)
{
    return USwellgate::doGetRequestWithoutRedirect(host, UINT32ToUINT16(port), session, path, flags, headers, nullptr);
}

CString SDoGetPage(const char* host, uint32_t port, const char* session, const char* url, uint32_t flags,
                   int maxRedirects)
{
    return USwellgate::doGetPage(host, UINT32ToUINT16(port), session, url, flags, maxRedirects, nullptr);
}

int SDoSwellgateInspectionPing(const USwellgateTarget& target, const char* path, const USecretString& session,
                               int* httpStatus)
{
    // The flag word is taken from the target's TLS setting alone.
    USwellgate gateway(target, target.tls ? SWELLGATE_TRANSPORT_TLS : SWELLGATE_TRANSPORT_PLAIN);
    gateway.setSession(session);
    return gateway.DoSwellgateInspectionPing(path, httpStatus);
}

int SDoSwellgateLogout(const USwellgateTarget& target, const USecretString& session, uint32_t hangupCode)
{
    USwellgate gateway(target, target.tls ? SWELLGATE_TRANSPORT_TLS : SWELLGATE_TRANSPORT_PLAIN);
    gateway.setSession(session);
    return gateway.DoSwellgateLogout(hangupCode);
}

// The transport selector is the request flag word (SWELLGATE_TRANSPORT_PLAIN is
// SWELLGATE_FLAG_PLAIN_HTTP).
int SDoSwellgateInspectionPing(const char* a_host, uint32_t a_port, const char* a_path, const char* a_sessionId,
                               int a_transport, int* a_pHttpStatus)
{
    const uint32_t flags = static_cast<uint32_t>(a_transport);
    // Only the SWELLGATE_FLAG_PLAIN_HTTP bit decides TLS; all bits pass on as the gateway's
    // request flags.
    USwellgate gateway(USwellgateTarget::fromHostText(a_host, a_port, UsesTLS(flags)), flags);
    gateway.setSession(a_sessionId);
    return gateway.DoSwellgateInspectionPing(a_path, a_pHttpStatus);
}

int SDoSwellgateLogout(const char* a_host, uint32_t a_port, const char* a_sessionId, int a_transport,
                       uint32_t a_hangupCode)
{
    const uint32_t flags = static_cast<uint32_t>(a_transport);
    USwellgate gateway(USwellgateTarget::fromHostText(a_host, a_port, UsesTLS(flags)), flags);
    gateway.setSession(a_sessionId);
    return gateway.DoSwellgateLogout(a_hangupCode);
}
