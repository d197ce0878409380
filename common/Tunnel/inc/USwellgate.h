// The client side of the gateway's web session: one gateway (a USwellgateTarget: host, virtual
// host, port, TLS or not) and one session identifier (a USecretString), and GET requests against the gateway's pages with the "MRHSession"
// cookie. Every request builds its own channel chain (socket, and TLS unless the plain-HTTP
// flag is set), sends one hand-written HTTP/1.0 request through UHTTP and destroys the chain
// before it returns.
//
// Request core failures are UException objects whose code tells the caller what happened:
// an HTTP status, the chain's last error code (a system error number such as 104 for a reset
// connection, 111 for a refused one, or the TLS channel's refusal of a certificate), 302 for
// a redirect that was refused or could not be followed, -1 for a redirect from HTTPS to
// HTTP or for a text that must not go into a request.
//
// Texts that go into the request line or a header (path, session, host, virtual host) are
// refused when they hold a control byte, a blank or a byte above 0x7E, so nothing a peer
// supplies can add a header or a line. The session identifier is a secret: it is never
// logged, and every copy the client makes is wiped before it is released.
//
// Not synchronised: the daemon calls the client from its one thread. The process-wide
// User-Agent is written by SSetUserAgent without a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DaemonEnvironment.h"
#include "String.h"
#include "UObject.h"
#include "USecretString.h"
#include "USwellgateTarget.h"

class IUEventHandler;
class UPropertyList;
class UHTTPHeaders;

// The request flag word.
enum SWELLGATE_REQUEST_FLAG : uint32_t
{
    SWELLGATE_FLAG_NO_BODY = 0x1,            // the body of a 200 answer is read but not kept
    SWELLGATE_FLAG_PLAIN_HTTP = 0x2,         // no TLS layer in the chain
    SWELLGATE_FLAG_NO_PROXY = 0x4,           // the chain is built without the proxy setting
    SWELLGATE_FLAG_NO_SESSION_COOKIE = 0x8,  // the "MRHSession" cookie is left out
};

// Protocol code of a followed redirect whose location was a path on the same gateway.
constexpr int SWELLGATE_PROTOCOL_SAME = 0;

// Reason codes of a logout (the hangup codes the gateway records).
enum SWELLGATE_HANGUP_CODE : uint32_t
{
    SWELLGATE_HANGUP_NONE = 0,
    SWELLGATE_HANGUP_FILE_CHANGED = 0x6003,
    SWELLGATE_HANGUP_PROCESS_CHANGED = 0x6004,
    SWELLGATE_HANGUP_INSPECTOR_CHANGED = 0x6005,
    SWELLGATE_HANGUP_MACHINE_INFO_CHANGED = 0x6007,
};

class USwellgate : public UObject
{
public:
    // Most redirects a request follows; a larger allowance is logged and cut to this.
    static constexpr int kMaxRedirects = 5;
    // Largest session cookie value SGetSessionCookie takes; a longer one counts as absent.
    static constexpr int kMaxSessionCookieLength = 1999;
    // Size of the process-wide User-Agent buffer, terminator included.
    static constexpr int kUserAgentSize = 1000;

    // `host` is a host name or address, optionally followed by "/" and a virtual-host name.
    // The protocol code is 1 (http) with SWELLGATE_FLAG_PLAIN_HTTP, else 2 (https). The event
    // handler is g_pEventHandler.
    USwellgate(const char* host, uint16_t port, uint32_t flags);
    // The same for a target built already; the target alone decides on TLS (the
    // SWELLGATE_FLAG_PLAIN_HTTP bit of `flags` is not looked at).
    USwellgate(const USwellgateTarget& target, uint32_t flags);
    // Wipes the session identifier.
    ~USwellgate() override;

    USwellgate(const USwellgate&) = delete;
    USwellgate& operator=(const USwellgate&) = delete;

    // The session sent as the "MRHSession" cookie (the previous one is wiped).
    void setSession(const char* session);
    void setSession(USecretString session);
    const USecretString& getSession() const { return m_session; }
    const USwellgateTarget& getTarget() const { return m_target; }
    uint16_t getPort() const { return m_target.port; }
    uint32_t getFlags() const { return m_nFlags; }
    int getProtocol() const { return m_nProtocol; }
    void setEventHandler(IUEventHandler* handler) { m_pEventHandler = handler; }
    IUEventHandler* getEventHandler() const { return m_pEventHandler; }

    // GET of `path` with the session cookie, following no redirect. 0 when the gateway
    // answered 200; otherwise the failure code (a 302 gives 302). `status`, when not null,
    // receives the status of the last answer that was parsed, 0 when none was. Never throws
    // except for the unwinding of a cancelled thread.
    int DoSwellgateInspectionPing(const char* path, int* status);

    // GET of "/vdesk/hangup.php3?hangup_error=<code>" ("/vdesk/hangup.php3" for code 0),
    // following no redirect. 0 when logged out; otherwise the failure code. A connection
    // reset (104) after a code was sent is retried once without the code, and that result is
    // answered. Never throws except for the unwinding of a cancelled thread.
    int DoSwellgateLogout(uint32_t code);

    // One GET of `path`; fills `headers` (status and header items of the answer, also after a
    // failure). Answers the body of a 200 answer (empty with SWELLGATE_FLAG_NO_BODY) and the
    // empty text for a 302 (the caller decides on the redirect). Throws UException for every
    // other outcome (see the top of this file). `handler` may be null (the default handler).
    static CString doGetRequestWithoutRedirect(const char* host, uint16_t port, const char* session,
                                               const char* path, uint32_t flags, UHTTPHeaders& headers,
                                               IUEventHandler* handler);

    // doGetRequestWithoutRedirect, following up to `maxRedirects` redirects (0 refuses every
    // redirect with code 302; more than 5 is logged and cut to 5). A redirect is followed
    // only to an "http" or "https" URL or to a path on the same gateway, never from HTTPS to
    // HTTP (code -1), and never with the session cookie to another host. `host`, `port` and
    // `protocol` receive the address and protocol code of the last redirect followed
    // (protocol SWELLGATE_PROTOCOL_SAME for a path); they are left alone when none was.
    // `headers` is reset first. Throws UException.
    static CString doGetRequest(CString& host, uint16_t& port, int& protocol, const char* session, const char* path,
                                uint32_t flags, int maxRedirects, UHTTPHeaders& headers, IUEventHandler* handler);

    // One page of the gateway through doGetRequest with a header record of its own; answers
    // the body. The caller's host and port are never changed by a redirect. Throws what
    // doGetRequest throws.
    static CString doGetPage(const char* host, uint16_t port, const char* session, const char* url, uint32_t flags,
                             int maxRedirects, IUEventHandler* handler);

    // Opens (and closes) a chain to the gateway without a request. 0, or the chain's error
    // code (-1 when it has none). Never throws.
    static int pingServer(const char* host, uint16_t port, uint32_t flags);

    // The "X-VPN-client-IPv6" header of "/myvpn?sess=<session>&ipv4=yes&ipv6=yes&Z=<z>",
    // trimmed; empty when the request failed or the header is missing (both logged).
    static CString getMyVpnClientIpv6Addr(const CString& host, uint16_t port, const CString& session, const CString& z);

    // --- Logon token and pre-logon (USwellgatePrelogon.cpp) ---

    // The token of "/my.logon.php3?...&get_token=1", following up to 5 redirects, which move
    // this object to the address that answered. A session cookie of the answer becomes the
    // session. Empty when none was obtained (logged). Never throws except for the unwinding
    // of a cancelled thread (as every operation below).
    CString getSwellgateToken();
    // Sends the signed pre-inspection text (bytes that cannot stand in a request line go
    // percent-encoded) and reads the answer's form: answers its "client_data" value; its
    // "username" and "password" values go to the outputs, which are otherwise left alone.
    // Empty when the form is missing or the request failed (logged).
    CString sendPrelogonClientData(const char* preInspection, CString& userName, CString& password);
    // Token, machine description, signature and pre-logon request. 0 also when the gateway
    // has no pre-logon (no token: `clientData` stays empty); -1 when it answered no client
    // data; otherwise the failure code.
    int DoPrelogon(CString& clientData, CString& userName, CString& password);

    // --- Logon (USwellgateLogon.cpp) ---

    // Reads the "username" and "password" values of the XML logon form (the later parameter
    // wins; names match case-sensitively). Both outputs are emptied first. 0 or the failure code.
    int GetSwellgateLogonForm(CString& userName, CString& password);
    // Pre-logon, then posts the logon form with the given credentials; `session` receives
    // the gateway's "MRHSession" cookie. 0; -2001 pre-logon failed; -2002 no session; or the
    // failure code.
    int DoSwellgateLogin(const char* userName, const char* password, CString& session);
    // The same, gathering the credentials from the pre-logon answer, the logon form or the
    // event handler's RequestCredentials (-2003 when the user cancelled), and following the
    // gateway's redirects after the post (5 per gateway). A redirect to another host moves
    // this object there and starts over with fresh credentials, at most 5 times (then -1).
    // Writes "Logon failed" or "Logon is successfull" to the log whatever its level.
    int DoSwellgateLogin(CString& session);
    // The user name of the last successful logon.
    const CString& getLogonUser() const { return m_strLogon; }

    // --- Tunnel-handler queries, profile, keep-alive (USwellgateTunnelHandler.cpp) ---

    // The body of "/pre/config.php?version=2.0" (no session cookie, up to 5 redirects, which
    // move this object to the address that answered); empty on failure.
    CString getConfigData();
    // The gateway's address for `hostName` (an RFC 1123 name or an IP literal, else -1 and
    // nothing is sent). 0 or the failure code (-1 for an empty address); `address` is set on
    // success only, emptied when the gateway answered an empty one.
    int GetSwellgateHostByName(const char* hostName, CString& address);
    // The DNS and LAN scopes of dynamic tunnels, as the gateway wrote them (both emptied
    // first). 0 or the failure code.
    int GetSwellgateDynTunnellsSplitScope(CString& dnsScope, CString& lanScope);
    int GetSwellgateDynTunnellsAccessScope(CString& dnsScope, CString& lanScope);
    // Sets "show_remote_address" and "compression" in `settings` on success only.
    int GetSwellgateDynTunnellsSettings(UPropertyList& settings);
    // 0 when the gateway grants tunnel access to `address` (RFC 1123 name or IP literal) and
    // `port` (0..65535; anything else answers -1 and nothing is sent); otherwise the code.
    int SwellgateCheckTunnelAccess(const char* address, int port);
    // GET of "/vdesk/bplate.php3?gently=1" without redirects; 0 for a 200 answer.
    int keepAlivePing();

private:
    // The address a redirect moved this object to, with the protocol code of that redirect;
    // a TLS target also drops the plain-HTTP flag, so later requests speak TLS there.
    void moveTo(const USwellgateTarget& target, int protocol);
    // Sets the session from the answer's "MRHSession" cookie, when it carries one.
    void takeSessionCookie(const UHTTPHeaders& headers);
    // Posts the logon form; answers the status (0: no answer, *chainError then says why).
    int postLogonForm(const char* userName, const char* password, const CString& clientData,
                      UHTTPHeaders& headers, int* chainError);
    // One pass of the gathering logon; false when a redirect moved this object to another
    // host and the logon has to start over.
    bool logonPass(CString& clientData, CString& userName, CString& password);
    // GET of a tunnel-handler page; answers the "result" element of a code-0 answer, throws
    // UException with the gateway's code (and `errorText`) otherwise.
    CString tunnelHandlerResult(const CString& page, const char* function, const char* errorText);
    // The split-scope or access-scope query under its own catch site.
    int dynTunnelScopes(const char* command, const struct UCatchSite& site, const char* function,
                        const char* errorText, CString& dnsScope, CString& lanScope);

    IUEventHandler* m_pEventHandler;
    USwellgateTarget m_target;
    USecretString m_session;
    CString m_strLogon;
    uint32_t m_nFlags;
    int m_nProtocol;
};

// doGetRequestWithoutRedirect with a 32-bit port and the default handler. Throws UException
// ("input value is greater then UINT16_MAX") for a port above 65535, before anything is sent.
CString SDoGetRequestWithoutRedirect(const char* host, uint32_t port, const char* session, const char* path,
                                     uint32_t flags, UHTTPHeaders& headers);

// doGetPage with a 32-bit port and no event handler; the same port check.
CString SDoGetPage(const char* host, uint32_t port, const char* session, const char* url, uint32_t flags,
                   int maxRedirects);

// Splits "host/vhost" at the first "/" into host and virtual-host name, both trimmed; without
// "/" the virtual-host name is empty.
void SSplitHostAndVhost(const char* hostText, CString& host, CString& vhost);

// "Host: <host>\r\n" when the port is the default of the scheme in use (80 with
// SWELLGATE_FLAG_PLAIN_HTTP, else 443), otherwise "Host: <host>:<port>\r\n".
CString SBuildHostHeader(const char* host, uint16_t port, uint32_t flags);

// The whole request text of one GET to `target` (request line, Host, Cookie when there is one,
// User-Agent, "Connection: close", empty line). The "Host" line names the port unless it is the
// default of the target's scheme; the Cookie carries "MRHSession" unless `flags` has
// SWELLGATE_FLAG_NO_SESSION_COOKIE, and "VHOST" for a virtual host. Throws UException (code -1)
// when a text holds a byte that must not go into a request. The result holds the session:
// wipe it after use.
CString SBuildGetRequest(const USwellgateTarget& target, const char* session, const char* path, uint32_t flags);
// The same for a host text ("host[/vhost]"), with TLS unless `flags` has SWELLGATE_FLAG_PLAIN_HTTP.
CString SBuildGetRequest(const char* hostText, uint16_t port, const char* session, const char* path, uint32_t flags);

// Whether all `length` bytes may stand in a request line or a cookie value: printable ASCII
// without blanks (0x21 to 0x7E). Request texts and the daemon's nonce and session identifier
// are held to it.
bool SIsRequestToken(const char* data, size_t length);

// Replaces the process-wide User-Agent (at most 999 characters are kept). Control bytes end
// the text.
void SSetUserAgent(const char* userAgent);
// The User-Agent of the next request: the default client text until SSetUserAgent is called.
const char* SGetSwellgateUserAgent();

// Reads the "MRHSession" value of the answer's Set-Cookie headers into `session`; the last
// such cookie wins, and a cookie whose value says "deleted" empties the session and ends the
// search. A value longer than USwellgate::kMaxSessionCookieLength counts as absent. Answers 1
// when a session cookie was found, else 0 (`session` unchanged).
int SGetSessionCookie(const UHTTPHeaders& headers, CString& session);

// The text of the element `name` (occurrence `index`, 0 = first), or `defaultText` when
// there is none. For an element written with attributes the attributes and the closing ">"
// are part of the text.
CString getNode(const char* text, const char* name, int index, const char* defaultText);

// Fills `list` from the attribute block of a page that starts at `version="2.9"` and ends at
// "last_param=": unquoted values; items whose name starts with "q" or a digit are replaced by
// the first name=value pair of their hex-encoded value. 0, or -1 when the block is missing.
int parseParamBlock(const char* page, UPropertyList& list);
