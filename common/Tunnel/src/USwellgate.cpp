#include "USwellgate.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "AutoMemory.h"
#include "IUErrorLog.h"
#include "UCatch.h"
#include "UChannelChain.h"
#include "UException.h"
#include "UFormatter.h"
#include "UHTTP.h"
#include "UHashTable.h"
#include "interfaces.h"
#include "m_type_conversion.h"
#include "str_helper.h"

namespace {

const char kSource[] = "/USwellgate";
const char kHangupPage[] = "/vdesk/hangup.php3";
const int kInitialBodySize = 1000;
const int kDefaultHttpsPort = 443;
const int kDefaultHttpPort = 80;
const int kHttpFound = 302;
const int kHttpOk = 200;
// The chain error a connection reset by the peer leaves (the system's errno value).
const int kConnectionReset = ECONNRESET;

// The chain's flag word for the request flags.
int EnabledChannels(uint32_t flags)
{
    int channels = U_ENABLE_SOCKET_CHANNEL;
    if (!(flags & SWELLGATE_FLAG_PLAIN_HTTP))
        channels |= U_ENABLE_SSL_CHANNEL;
    if (!(flags & SWELLGATE_FLAG_NO_PROXY))
        channels |= U_ENABLE_PROXY_CHANNEL;
    return channels;
}

// Refuses a text that could end a line or a field of the request. The text itself is not
// logged: it may be the session identifier.
void RequireTokenText(const char* text, const char* what)
{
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
    const char* pin = getenv(SWELLGATE_PINNED_CERT_VARIABLE);
    return pin && *pin ? pin : nullptr;
}

// One GET as doGetRequestWithoutRedirect describes; `pinAllowed` says whether the request
// goes to the gateway whose certificate the user accepted.
CString RequestOnce(const char* hostText, uint16_t port, const char* session, const char* path, uint32_t flags,
                    UHTTPHeaders& headers, IUEventHandler* handler, bool pinAllowed)
{
    CString host, vhost;
    SSplitHostAndVhost(hostText, host, vhost);

    UPropertyList properties;
    properties.setProperty("TunnelHost", host);
    properties.setProperty("TunnelPort", SFormat("%d", port));
    properties.setProperty("Location", path);
    if (pinAllowed && !(flags & SWELLGATE_FLAG_PLAIN_HTTP)) {
        if (const char* pin = PinnedCertificate())
            properties.setProperty("ServerCertSHA256", pin);
    }

    CString request = SBuildGetRequest(hostText, port, session, path, flags);
    CString pathCopy(path);

    int rc = 0;
    int chainError = 0;
    AutoMemory body(kInitialBodySize);
    {
        UChannelChain chain;
        try {
            chain.createChain(EnabledChannels(flags), properties);
            IUChannel* top = chain.getTopChannel();
            if (handler && top)
                top->setEventHandler(handler);
            UHTTP http(top);
            rc = http.makeRequest(request, body, headers);
            chainError = chain.getLastErrorCode();
        } catch (...) {
            WipeAndRelease(request);
            WipeAndRelease(pathCopy);
            throw;
        }
    }
    WipeAndRelease(request);
    WipeAndRelease(pathCopy);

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

// Throws the code-302 failure of a redirect that cannot be followed.
[[noreturn]] void RefuseRedirect(int line, const char* function, const char* reason, const char* detail)
{
    throw UException(kHttpFound, kSource, function, line, "EXCEPTION - %s, %s, %s", reason, "302", detail);
}

// The host of a host text without its virtual-host part.
CString BareHost(const char* hostText)
{
    CString host, vhost;
    SSplitHostAndVhost(hostText, host, vhost);
    return host;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Texts of a request
// ---------------------------------------------------------------------------------------

bool SIsRequestToken(const char* data, size_t length)
{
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

CString SBuildHostHeader(const char* host, uint16_t port, uint32_t flags)
{
    const int defaultPort = (flags & SWELLGATE_FLAG_PLAIN_HTTP) ? kDefaultHttpPort : kDefaultHttpsPort;
    if (port == defaultPort)
        return SFormat("Host: %s\r\n", host);
    return SFormat("Host: %s:%u\r\n", host, static_cast<unsigned>(port));
}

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
    if (g_szUserAgent[0] == '\0')
        SSetUserAgent(SGetUserAgent());
    return g_szUserAgent;
}

CString SBuildGetRequest(const char* hostText, uint16_t port, const char* session, const char* path, uint32_t flags)
{
    CString host, vhost;
    SSplitHostAndVhost(hostText, host, vhost);
    RequireTokenText(path, "path");
    RequireTokenText(host, "host");
    RequireTokenText(vhost, "virtual host");
    const bool withSession = !(flags & SWELLGATE_FLAG_NO_SESSION_COOKIE);
    if (withSession)
        RequireTokenText(session ? session : "", "session");

    CString request = SFormat("GET %s HTTP/1.0\r\n", path);
    request += SBuildHostHeader(host, port, flags);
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
    : m_pEventHandler(g_pEventHandler),
      m_strHost(host),
      m_nPort(port),
      m_nFlags(flags),
      m_nProtocol((flags & SWELLGATE_FLAG_PLAIN_HTTP) ? URL_PROTOCOL_HTTP : URL_PROTOCOL_HTTPS)
{
}

USwellgate::~USwellgate()
{
    WipeAndRelease(m_strSession);
    WipeAndRelease(m_strLogon);
}

void USwellgate::setSession(const char* session)
{
    WipeAndRelease(m_strSession);
    m_strSession = session;
}

// ---------------------------------------------------------------------------------------
// Request core and redirects
// ---------------------------------------------------------------------------------------

CString USwellgate::doGetRequestWithoutRedirect(const char* host, uint16_t port, const char* session,
                                                const char* path, uint32_t flags, UHTTPHeaders& headers,
                                                IUEventHandler* handler)
{
    return RequestOnce(host, port, session, path, flags, headers, handler, true);
}

CString USwellgate::doGetRequest(CString& host, uint16_t& port, int& protocol, const char* session, const char* path,
                                 uint32_t flags, int maxRedirects, UHTTPHeaders& headers, IUEventHandler* handler)
{
    static const char kFunction[] = "USwellgate::doGetRequest";

    CString currentHost = host;
    uint16_t currentPort = port;
    CString currentPath = path;
    int lastProtocol = protocol;
    bool redirected = false;
    // The pinned certificate and the session cookie stay with the gateway's own host.
    const CString gatewayHost = BareHost(host);
    bool sameHost = true;
    CString text;
    try {
        for (int allowance = maxRedirects;; --allowance) {
            headers.reset();
            text = RequestOnce(currentHost, currentPort, session, currentPath, flags, headers, handler, sameHost);
            if (headers.m_nStatusCode != kHttpFound)
                break;

            if (allowance > kMaxRedirects) {
                ULOG_AT(ulog::kWarning, kSource, kFunction,
                        "Invalid parameter.  Only a maximum of 5 redirection is allowed.");
                allowance = kMaxRedirects;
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
                if (parsedProtocol == URL_PROTOCOL_HTTP && !(flags & SWELLGATE_FLAG_PLAIN_HTTP))
                    throw UException(-1, kSource, "getRequest", __LINE__, "EXCEPTION - %s, %s",
                                     "Redirect from HTTPS to HTTP is not allowed", static_cast<const char*>(location));
                if (parsedProtocol == URL_PROTOCOL_HTTPS)
                    flags &= ~static_cast<uint32_t>(SWELLGATE_FLAG_PLAIN_HTTP);
                currentPort = UINT32ToUINT16(static_cast<uint32_t>(parsedPort));
                if (_tcsicmp(parsedHost, gatewayHost) != 0) {
                    sameHost = false;
                    flags |= SWELLGATE_FLAG_NO_SESSION_COOKIE;
                }
                currentHost = parsedHost;
                currentPath = parsedPath;
                nextProtocol = parsedProtocol;
            }
            ULOG_AT(ulog::kDetail, kSource, "getRequest",
                    formatMessage("%1, %2", "following redirection request", static_cast<const char*>(location)));
            lastProtocol = nextProtocol;
            redirected = true;
        }
    } catch (...) {
        WipeAndRelease(currentPath);
        throw;
    }
    WipeAndRelease(currentPath);
    if (redirected) {
        host = currentHost;
        port = currentPort;
        protocol = lastProtocol;
    }
    return text;
}

CString USwellgate::doGetPage(const char* host, uint16_t port, const char* session, const char* url, uint32_t flags,
                              int maxRedirects, IUEventHandler* handler)
{
    CString pageHost(host);
    uint16_t pagePort = port;
    int protocol = 0;
    UHTTPHeaders headers;
    return doGetRequest(pageHost, pagePort, protocol, session, url, flags, maxRedirects, headers, handler);
}

int USwellgate::pingServer(const char* host, uint16_t port, uint32_t flags)
{
    return UGuard(UCATCH_SITE("pingServer() - EXCEPTION", "pingServer"), nullptr, [&] {
        CString bareHost, vhost;
        SSplitHostAndVhost(host, bareHost, vhost);
        UPropertyList properties;
        properties.setProperty("TunnelHost", bareHost);
        properties.setProperty("TunnelPort", SFormat("%d", port));
        properties.setProperty("Location", "/");
        UChannelChain chain;
        chain.createChain(EnabledChannels(flags), properties);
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
    UHTTPHeaders headers;
    CString host = m_strHost;
    uint16_t port = static_cast<uint16_t>(m_nPort);
    int protocol = 0;
    const int result = UGuard(UCATCH_SITE("USwellgate::DoSwellgateInspectionPing - EXCEPTION", "DoSwellgateInspectionPing"),
                              nullptr, [&] {
                                  doGetRequest(host, port, protocol, m_strSession, path, m_nFlags | SWELLGATE_FLAG_NO_BODY,
                                               0, headers, m_pEventHandler);
                              });
    if (status)
        *status = headers.m_nStatusCode;
    return result;
}

int USwellgate::DoSwellgateLogout(uint32_t code)
{
    CString path = code == SWELLGATE_HANGUP_NONE ? CString(kHangupPage)
                                                 : SFormat("%s?hangup_error=%u", kHangupPage, code);
    int result = UGuard(UCATCH_SITE("USwellgate::DoSwellgateLogout - EXCEPTION", "DoSwellgateLogout"), nullptr, [&] {
        doGetPage(m_strHost, static_cast<uint16_t>(m_nPort), m_strSession, path, m_nFlags | SWELLGATE_FLAG_NO_BODY, 0,
                  m_pEventHandler);
    });
    if (result == 0)
        ULOG_AT(ulog::kDetail, kSource, "USwellgate::DoSwellgateLogout", "logout is successful");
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

int SDoSwellgateInspectionPing(const char* a_host, uint32_t a_port, const char* a_path, const char* a_sessionId,
                               int a_transport, int* a_pHttpStatus)
{
    USwellgate gateway(a_host, UINT32ToUINT16(a_port), static_cast<uint32_t>(a_transport));
    gateway.setSession(a_sessionId);
    return gateway.DoSwellgateInspectionPing(a_path, a_pHttpStatus);
}

int SDoSwellgateLogout(const char* a_host, uint32_t a_port, const char* a_sessionId, int a_transport,
                       uint32_t a_hangupCode)
{
    USwellgate gateway(a_host, UINT32ToUINT16(a_port), static_cast<uint32_t>(a_transport));
    gateway.setSession(a_sessionId);
    return gateway.DoSwellgateLogout(a_hangupCode);
}
