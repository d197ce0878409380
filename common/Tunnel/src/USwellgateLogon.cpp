// The form logon: the XML logon form, the logon post and its redirects, and the handler
// made of a plain credentials callback.
#include <cstring>

#include "AutoMemory.h"
#include "IUErrorLog.h"
#include "UCatch.h"
#include "UException.h"
#include "UFormatter.h"
#include "UHTTP.h"
#include "ULogEscape.h"
#include "USwellgate.h"
#include "USwellgateLogon.h"
#include "USwellgateRequest.h"
#include "USwellgateTarget.h"
#include "m_type_conversion.h"
#include "str_helper.h"

namespace {

const char kSource[] = "/USwellgate";
const char kLogonFunction[] = "USwellgate::DoSwellgateLogin";
// The page is completed with a random hex suffix when it is requested, so each request for the
// form has a distinct URL.
const char kLogonFormPage[] = "/my.logon.php3?outform=xml&client_version=2.0&unique=";
const char kActivationPage[] = "/my.activation.php3";
// These fixed fields follow the encoded password in postLogonForm, and each begins with '&' so it
// can be appended directly.
const char kFormFields[] =
    "&login=Logon&state=&mrhlogonform=1&miniui=1&tzoffsetmin=1&sessContentType=HTML&overpass=&lang=en"
    "&charset=iso-8859-1";
// This is the starting size of the answer buffer for the logon post; the buffer is zeroed once the
// send returns.
const int kInitialBodySize = 1000;
// Only this status makes logonPass read a Location header and follow it; any other nonzero status
// ends the pass.
const int kHttpFound = 302;
// Redirects of the logon followed on one gateway.
const int kMaxLogonRedirects = 5;
// Moves to another gateway before the logon gives up (two gateways may send it back and forth).
const int kMaxHostMoves = 5;

// Both overloads throw under the logon function's name whichever method calls them; the line
// argument is the caller's __LINE__.
[[noreturn]] void Fail(int code, int line, const char* text)
{
    throw UException(code, kSource, kLogonFunction, line, "EXCEPTION - %s", text);
}

[[noreturn]] void Fail(int code, int line, const char* text, const char* detail)
{
    throw UException(code, kSource, kLogonFunction, line, "EXCEPTION - %s, %s", text, detail);
}

// Every CString that held a user name, password, client data, request or page body goes through
// this before it is reassigned or leaves scope.
void Wipe(CString& text)
{
    SZeroStringAndRelease(text);
}

// Refuses a host or virtual-host text that could end a line or a field of the post.
void RequireToken(const CString& text, const char* what)
{
    if (!SIsRequestToken(text, static_cast<size_t>(text.GetLength())))
        Fail(-1, __LINE__, "refused a byte that must not go into a request", what);
}

}  // namespace

// This walks data/forms/form/parameters and copies each parameter's value into userName or
// password when its name matches; other names are skipped. The loop stops at the first index with
// no parameter, so a page without the form leaves both outputs untouched. A repeated name lets the
// later value win.
void SReadLogonForm(const char* page, CString& userName, CString& password)
{
    const CString parameters =
        getNode(getNode(getNode(getNode(page, "data", 0, ""), "forms", 0, ""), "form", 0, ""), "parameters", 0, "");
    for (int i = 0;; ++i) {
        CString parameter = getNode(parameters, "parameter", i, "");
        if (parameter.IsEmpty())
            return;
        const CString name = getNode(parameter, "name", 0, "");
        CString* target = strcmp(name, "username") == 0 ? &userName : strcmp(name, "password") == 0 ? &password : nullptr;
        if (target) {
            // The old value is zeroed before it is overwritten, so a replaced credential is not
            // left in released memory.
            Wipe(*target);
            *target = getNode(parameter, "value", 0, "");
        }
        // The raw parameter XML also contains the value, so it is wiped once read.
        Wipe(parameter);
    }
}

CString SRemoveTrailingSlash(const char* text)
{
    // A null text gives an empty result, and at most one trailing character is removed, so "host/"
    // becomes "host".
    CString result(text ? text : "");
    if (SEndsWithSlash(result))
        result = result.Left(result.GetLength() - 1);
    return result;
}

// ---------------------------------------------------------------------------------------
// Logon form
// ---------------------------------------------------------------------------------------

int USwellgate::GetSwellgateLogonForm(CString& userName, CString& password)
{
    // body lives outside the guarded lambda so it is wiped whether the fetch succeeds or throws;
    // the lambda returns 0, and an exception goes to UGuard, whose result is returned.
    CString body;
    const int result =
        UGuard(UCATCH_SITE("USwellgate::GetSwellgateLogonForm - EXCEPTION", "GetSwellgateLogonForm"), nullptr, [&] {
            // The outputs are cleared first, so a failed fetch or a form without the fields leaves
            // them empty.
            Wipe(userName);
            Wipe(password);
            const CString page = CString(kLogonFormPage) + SGetRandomHexString();
            // GetPage receives a local copy of m_target, never the member itself.
            USwellgateTarget target = m_target;
            // The no-session-cookie flag is added for this request only; m_nFlags is not changed.
            body = swellgate::GetPage(target, "", page, m_nFlags | SWELLGATE_FLAG_NO_SESSION_COOKIE, 0,
                                      m_pEventHandler);
            SReadLogonForm(body, userName, password);
            return 0;
        });
    Wipe(body);
    return result;
}

// ---------------------------------------------------------------------------------------
// Logon post
// ---------------------------------------------------------------------------------------

int USwellgate::postLogonForm(const char* userName, const char* password, const CString& clientData,
                              UHTTPHeaders& headers, int* chainError)
{
    const CString& vhost = m_target.vhost;
    // Host and virtual host are written into header lines below, so both are checked before
    // anything is built; a refused byte throws.
    RequireToken(m_target.host, "host");
    RequireToken(vhost, "virtual host");

    // User name and password are percent-encoded, but clientData is appended as it is. A null user
    // name or password is sent as empty.
    CString body = "username=";
    body += SPercentEncodeAll(userName ? userName : "");
    body += "&password=";
    // The encoded password is kept in its own string so it can be wiped once copied into the body.
    CString encodedPassword = SPercentEncodeAll(password ? password : "");
    body += encodedPassword;
    Wipe(encodedPassword);
    body += kFormFields;
    if (!clientData.IsEmpty()) {
        body += "&client_data=";
        body += clientData;
    }

    // "Connection: close": the answer is read to its end, which a kept-alive connection
    // would only reach after the gateway's idle time-out.
    CString request = SFormat("POST %s HTTP/1.1\r\nContent-Length: %d\r\n", kActivationPage, body.GetLength());
    // For a non-TLS target the plain-HTTP flag is passed to the Host header builder; a TLS target
    // passes no flags.
    request += SBuildHostHeader(m_target.host, m_target.port, m_target.tls ? 0u : SWELLGATE_FLAG_PLAIN_HTTP);
    request += "Content-Type: application/x-www-form-urlencoded\r\n";
    request += "User-Agent: ";
    request += SGetSwellgateUserAgent();
    request += "\r\n";
    request += "Connection: close\r\n";
    if (!vhost.IsEmpty()) {
        request += "Cookie: VHOST=";
        request += vhost;
        request += "\r\n";
    }
    // The blank line ends the headers, and the body follows at once, matching the Content-Length
    // above.
    request += "\r\n";
    request += body;
    Wipe(body);

    AutoMemory answer(kInitialBodySize);
    ULOG_AT(ulog::kDetail, kSource, kLogonFunction, "send request for authentication");
    // The request contains the password, so it is wiped on both paths; the catch rethrows the same
    // exception after wiping.
    try {
        swellgate::SendRequest(m_target, m_nFlags, kActivationPage, request, answer, headers, m_pEventHandler, true,
                               chainError);
    } catch (...) {
        Wipe(request);
        throw;
    }
    Wipe(request);
    // Only headers and status come back to callers; the answer body is zeroed before answer leaves
    // scope.
    if (answer.m_pBuffer)
        SZeroMemory(answer.m_pBuffer, static_cast<unsigned>(answer.m_nSize));
    // A status of 0 means no HTTP answer arrived, and callers then look at chainError.
    return headers.m_nStatusCode;
}

// This logs on with credentials from the caller. It runs the prelogon for client data, posts the
// form once without following redirects, and succeeds only if that answer set a session cookie.
// The prelogon's user name and password are only wiped.
int USwellgate::DoSwellgateLogin(const char* userName, const char* password, CString& session)
{
    CString clientData, prelogonUser, prelogonPassword;
    const int result = UGuard(UCATCH_SITE("USwellgate::DoSwellgateLogin - EXCEPTION", "DoSwellgateLogin"), nullptr, [&] {
        ULOG_AT(ulog::kDetail, kSource, kLogonFunction, "execute prelogon sequence");
        if (DoPrelogon(clientData, prelogonUser, prelogonPassword) < 0)
            Fail(SWELLGATE_PRELOGON_FAILED, __LINE__, "prelogon failed");
        UHTTPHeaders headers;
        int chainError = 0;
        const int status = postLogonForm(userName, password, clientData, headers, &chainError);
        ULOG_AT(ulog::kDetail, kSource, kLogonFunction, formatMessage("%1, %2", "server returned HTTP code", status));
        // With status 0, a nonzero chain error becomes the exception code; otherwise -1 is thrown.
        if (status == 0) {
            if (chainError != 0)
                Fail(chainError, __LINE__, "makeRequest() failed", SFormat("%d", chainError));
            throw UException(-1, kSource, kLogonFunction, __LINE__, "EXCEPTION - %s, %s, %s",
                             "wrong response HTTP code", "0", "");
        }
        // The session is cleared before the answer's cookie is read, so a session left from the
        // prelogon does not count as a logon.
        setSession("");
        takeSessionCookie(headers);
        if (m_session.empty())
            Fail(SWELLGATE_LOGON_FAILED, __LINE__, "logon failed");
        m_strLogon = userName ? userName : "";
        session = m_session.c_str();
        return 0;
    });
    Wipe(clientData);
    Wipe(prelogonUser);
    Wipe(prelogonPassword);
    return result;
}

// This makes one logon attempt on m_target. It returns true when the post and any same-host
// redirects are done, and false after moveTo switched gateways so the caller restarts. The
// caller's credentials are replaced by the prelogon's if it gave any. Without client data, they
// are replaced by the logon form's. If the password is still empty, the handler is asked.
bool USwellgate::logonPass(CString& clientData, CString& userName, CString& password)
{
    CString prelogonUser, prelogonPassword;
    const int prelogon = DoPrelogon(clientData, prelogonUser, prelogonPassword);
    if (prelogon < 0) {
        Wipe(prelogonUser);
        Wipe(prelogonPassword);
        Fail(SWELLGATE_PRELOGON_FAILED, __LINE__, "prelogon failed");
    }
    // Both are replaced if either is nonempty: an empty user with a nonempty password still
    // replaces both.
    if (!prelogonUser.IsEmpty() || !prelogonPassword.IsEmpty()) {
        Wipe(userName);
        Wipe(password);
        userName = prelogonUser;
        password = prelogonPassword;
    }
    Wipe(prelogonUser);
    Wipe(prelogonPassword);
    // GetSwellgateLogonForm clears both fields before filling them, so its values, empty or not,
    // take their place.
    if (clientData.IsEmpty())
        GetSwellgateLogonForm(userName, password);
    if (password.IsEmpty()) {
        // Credentials are asked for only through the handler's second interface; with no handler
        // or no such interface, the pass throws.
        IUEventHandler2* logonFace = m_pEventHandler ? m_pEventHandler->getEventHandler2() : nullptr;
        if (!logonFace)
            Fail(-1, __LINE__, "event handler is not set");
        if (logonFace->RequestCredentials(userName, password) == EVENT_RESULT_CANCELLED)
            Fail(SWELLGATE_LOGON_CANCELLED, __LINE__, "user cancelled logon");
    }

    UHTTPHeaders headers;
    int chainError = 0;
    int status = postLogonForm(userName, password, clientData, headers, &chainError);
    ULOG_AT(ulog::kDetail, kSource, kLogonFunction, formatMessage("%1, %2", "HTTP RESPONSE code", status));
    // The cookie is taken before the status is checked, so a session set alongside a redirect is
    // kept.
    takeSessionCookie(headers);
    if (status == 0) {
        if (chainError != 0)
            Fail(chainError, __LINE__, "channel error", SFormat("%d", chainError));
        throw UException(-1, kSource, kLogonFunction, __LINE__, "EXCEPTION - %s, %s, %s", "wrong response HTTP code",
                         "0", "");
    }
    // Any status other than 302 ends the pass; whether a session exists is checked by the caller.
    if (status != kHttpFound)
        return true;

    CString location;
    if (!headers.getHeader("Location", location))
        Fail(-1, __LINE__, "Unable to obtain Location header", SEscapeForLog(headers.m_strStatusLine).c_str());
    // Each hop uses one unit of allowance: with 5 allowed, a sixth 302 in a row throws.
    for (int allowance = kMaxLogonRedirects; status == kHttpFound;) {
        if (allowance == 0)
            Fail(-1, __LINE__, "Failed to login. Only a limited number redirection is allowed.");
        --allowance;
        location.TrimLeft();
        location.TrimRight();

        USwellgateTarget target = m_target;
        CString path = location;
        // A path starting with '/' keeps the current target. Anything else, including empty text,
        // must parse as an http or https URL with a host.
        if (location.IsEmpty() || location[0] != '/') {
            int protocol = 0;
            int port = 0;
            CString host;
            if (!SParseURL(location, &protocol, &host, &path, &port, false) ||
                (protocol != URL_PROTOCOL_HTTP && protocol != URL_PROTOCOL_HTTPS) || host.IsEmpty())
                Fail(-1, __LINE__, "Unable to parse redirect location", SEscapeForLog(location).c_str());
            ULOG_AT(ulog::kDetail, kSource, kLogonFunction,
                    formatMessage("%1, %2", "received redirect", SEscapeForLog(location)));
            // A TLS gateway may not redirect to plain HTTP; a redirect from plain HTTP to TLS is
            // accepted.
            if (protocol == URL_PROTOCOL_HTTP && m_target.tls)
                Fail(-1, __LINE__, "Redirect from HTTPS to HTTP is not allowed", SEscapeForLog(location).c_str());
            const bool tls = protocol == URL_PROTOCOL_HTTPS;
            // Hosts are compared case-insensitively, with the trailing slash removed from the
            // current host. On a different host, "gw2" with path "/vh/" becomes "gw2/vh", and
            // false makes the caller restart there.
            if (_tcsicmp(host, SRemoveTrailingSlash(m_target.host)) != 0) {
                // The path's first segment names the new gateway's virtual host.
                moveTo(USwellgateTarget::fromHostText(SRemoveTrailingSlash(host + path), static_cast<uint32_t>(port),
                                                      tls),
                       protocol);
                return false;
            }
            // A same-host URL may still change scheme and port, but only on this local copy; no
            // VHOST cookie goes with the request.
            target.host = host;
            target.vhost.Empty();
            target.port = UINT32ToUINT16(static_cast<uint32_t>(port));
            target.tls = tls;
        }
        UHTTPHeaders next;
        // Each hop is one request carrying the current session, and any cookie it returns replaces
        // the session before the next hop.
        swellgate::RequestOnce(target, m_session.c_str(), path, m_nFlags, next, m_pEventHandler, true);
        takeSessionCookie(next);
        status = next.m_nStatusCode;
        if (status == kHttpFound && !next.getHeader("Location", location))
            Fail(-1, __LINE__, "Unable to obtain Location header", SEscapeForLog(next.m_strStatusLine).c_str());
    }
    return true;
}

// This is the handler-driven logon: logonPass is repeated until it finishes on one gateway, and
// the logon succeeds only if a session was set.
int USwellgate::DoSwellgateLogin(CString& session)
{
    CString clientData, userName, password;
    const int result = UGuard(UCATCH_SITE("USwellgate::DoSwellgateLogin - EXCEPTION", "DoSwellgateLogin"), nullptr, [&] {
        for (int moves = 0; !logonPass(clientData, userName, password); ++moves) {
            // Credentials given for one gateway never go to another.
            Wipe(userName);
            Wipe(password);
            Wipe(clientData);
            // This runs after the wipe: on the sixth false return moves is 5, and 5 + 1 > 5
            // throws, so five moves are allowed.
            if (moves + 1 > kMaxHostMoves)
                Fail(-1, __LINE__, "Failed to login. Too many moves to another gateway.");
        }
        if (m_session.empty())
            Fail(SWELLGATE_LOGON_FAILED, __LINE__, "logon failed");
        // This is the user name the last pass posted, which may have come from the prelogon, the
        // form or the handler.
        m_strLogon = userName;
        session = m_session.c_str();
        return 0;
    });
    Wipe(clientData);
    Wipe(userName);
    Wipe(password);
    // The outcome is written whenever a global error log is set, whether the logon succeeded or
    // failed.
    if (g_pErrorLog)
        g_pErrorLog->WriteTextAlways(result != 0 ? "Logon failed\n" : "Logon is successfull\n");
    return result;
}

// ---------------------------------------------------------------------------------------
// Handler made of a callback
// ---------------------------------------------------------------------------------------

DoSwellgateLogin2Handler::DoSwellgateLogin2Handler(SWELLGATE_CREDENTIALS_CALLBACK callback, void* userData)
    : m_pCallback(callback), m_pUserData(userData)
{
}

int DoSwellgateLogin2Handler::HandleEvent(int event, unsigned int flags, intptr_t pContext1, intptr_t pContext2,
                                          const char* szDescr)
{
    // General events are not handled here; they go to the global handler when one is set.
    if (!g_pEventHandler)
        return EVENT_RESULT_NOT_HANDLED;
    return g_pEventHandler->HandleEvent(event, flags, pContext1, pContext2, szDescr);
}

int DoSwellgateLogin2Handler::RequestCredentials(CString& userName, CString& password)
{
    // A null callback counts as a cancel, so logonPass throws SWELLGATE_LOGON_CANCELLED.
    if (!m_pCallback)
        return EVENT_RESULT_CANCELLED;
    return m_pCallback(m_pUserData, userName, password);
}

int DoSwellgateLogin2Handler::RequestAgentInfo(AgentInfoRecord&)
{
    // Answering not handled makes DoPrelogon build default agent info.
    return EVENT_RESULT_NOT_HANDLED;
}

// ---------------------------------------------------------------------------------------
// Static entries
// ---------------------------------------------------------------------------------------

int SGetSwellgateLogonForm(const char* host, uint32_t port, CString& userName, CString& password, uint32_t flags)
{
    // The outputs are wiped first, so they stay empty if the logon form yields nothing.
    SZeroStringAndRelease(userName);
    SZeroStringAndRelease(password);
    // Each call builds its own gateway with the port narrowed to 16 bits, so no session is kept
    // between calls.
    USwellgate gateway(host, UINT32ToUINT16(port), flags);
    return gateway.GetSwellgateLogonForm(userName, password);
}

int SDoSwellgateLogin(const char* host, uint32_t port, const char* userName, const char* password, CString& session,
                      uint32_t flags)
{
    USwellgate gateway(host, UINT32ToUINT16(port), flags);
    return gateway.DoSwellgateLogin(userName, password, session);
}

int SDoSwellgateLogin2(const char* host, uint32_t port, SWELLGATE_CREDENTIALS_CALLBACK callback, void* userData,
                       CString& session, uint32_t flags)
{
    USwellgate gateway(host, UINT32ToUINT16(port), flags);
    // The handler lives on this stack frame and is installed only for this call.
    DoSwellgateLogin2Handler handler(callback, userData);
    gateway.setEventHandler(&handler);
    return gateway.DoSwellgateLogin(session);
}
