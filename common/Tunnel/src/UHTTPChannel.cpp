/*
 * Opens an HTTP tunnel through an underlying transport channel and then passes traffic through it.
 * Open checks the settings and, once per process, asks the gateway's pre/config.php whether the
 * session may travel in a Cookie header. It then calls beginConnection, which takes the current
 * session and gateway URL from the event handler, opens the transport, sends the GET request that
 * buildRequest assembles, and reads the answer header byte by byte so that no tunnel data is
 * consumed. Close and IOControl raise a stop flag that these waits poll. The session identifier is
 * kept in its encrypted form and is decrypted only into temporaries that are wiped afterwards.
 */
#include "UHTTPChannel.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "ChannelControl.h"
#include "ChannelProperties.h"
#include "EventHandlerWrappers.h"
#include "UCatch.h"
#include "UCryptedString.h"
#include "UException.h"
#include "UFormatter.h"
#include "UHTTP.h"
#include "ULogEscape.h"
#include "USwellgate.h"
#include "mac/m_sync.h"
#include "str_helper.h"

namespace {

// Shared by every UHTTPChannel in the process. While it stays PreconfigUnknown, each Open tries
// the preconfig fetch again; once the fetch returns, later Opens skip it and reuse the result.
std::atomic<int> g_iPreconfigState{UHTTPChannel::PreconfigUnknown};

const char kOpenFunction[] = "UHTTPChannel::Open()";
const char kBeginFunction[] = "UHTTPChannel::beginConnection()";
const char kStopText[] = "requested to stop. abort";

// sscanf skips leading blanks and stops at the first non-digit, so "12abc" gives 12, while "" or
// "abc" gives the fallback.
int readInt(const CString& text, int fallback)
{
    int value = 0;
    return std::sscanf(text, "%d", &value) == 1 ? value : fallback;
}

// Whether a value may go into the request as it is: no control byte, and (unless blanks are
// allowed) no blank, which would end the request target.
bool fitsRequest(const char* value, bool allowBlank)
{
    // Bytes are compared as unsigned, so bytes of 0x80 and above pass; only the C0 controls and
    // DEL are rejected.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; ++p)
        if (*p < 0x20 || *p == 0x7F || (*p == ' ' && !allowBlank))
            return false;
    return true;
}

// Returns a trimmed copy and leaves the caller's string untouched, which matters for the const
// header values it is applied to.
CString trimmed(const CString& text)
{
    CString copy(text);
    copy.TrimLeft();
    copy.TrimRight();
    return copy;
}

// The plain session identifier of a stored one; wipe it after use.
CString plainSession(const CString& stored)
{
    CString plain;
    UCryptedString::DecryptString(stored, plain);
    return plain;
}

}  // namespace

// The tunnel type stays 0 and the ports stay 0 until setProperties fills them; the user agent
// starts from SGetUserAgent and is replaced only by a non-empty property.
UHTTPChannel::UHTTPChannel(IUChannel* transport)
    : IUChannelImpl(transport),
      m_nRemotePort(0),
      m_nTunnelPort(0),
      m_bStop(false),
      m_bOpening(false),
      m_bGzip(false),
      m_strUserAgent(SGetUserAgent()),
      m_nTunnelType(0),
      m_bUseISession(false),
      m_bFastPPPMode(false),
      m_bKeepAlive(false),
      m_bPortRefused(false),
      m_nAnswerTimeoutMs(kAnswerTimeoutMs)
{
}

// Exceptions from closing are swallowed because a destructor must not throw; the stored session is
// wiped whether or not the channel was open.
UHTTPChannel::~UHTTPChannel()
{
    if (isOpened()) {
        try {
            closeTransport();
        } catch (...) {
        }
    }
    SZeroString(m_strSessionId);
}

int UHTTPChannel::getType() { return CHANNEL_TYPE_HTTP; }

int UHTTPChannel::GetPreconfigState() { return g_iPreconfigState; }
void UHTTPChannel::SetPreconfigState(int state) { g_iPreconfigState = state; }

// Probes only whether the local stack can create an IPv6 datagram socket, which is closed at once;
// it sends no traffic. The answer selects ipv6=yes or ipv6=no in the tunnel request.
bool UHTTPChannel::canUseIPv6()
{
    int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Returns the name of the first setting that would break the request, or null when every setting
// fits. A refused port is reported first. The user agent may hold blanks because it goes into a
// header value rather than the request target. The session is checked in its stored form here;
// buildRequest checks the decrypted form again.
const char* UHTTPChannel::refusedValue() const
{
    if (m_bPortRefused)
        return "a port above 65535";
    // The entries bind references, so the loop reads the members' current values without copying
    // them.
    const struct {
        const CString& value;
        const char* name;
    } values[] = {{m_strRemoteHost, "RemoteHost"},       {m_strWorkstationHostname, "WorkstationHostname"},
                  {m_strParams, "Params"},               {m_strClientIP, "X-VPN-client-IP"},
                  {m_strTunnelHost, "TunnelHost"},       {m_strSessionId, "SessionID"}};
    for (const auto& v : values)
        if (!fitsRequest(v.value, false))
            return v.name;
    if (!fitsRequest(m_strUserAgent, true))
        return "UserAgent";
    return nullptr;
}

// The stop flag is raised before the transport is closed so that any wait polling m_bStop gives
// up; the method always returns 0.
int UHTTPChannel::closeTransport()
{
    m_bOpened = false;
    m_bStop = true;
    if (m_iTransport != nullptr)
        m_iTransport->Close();
    return 0;
}

// UGuard turns any exception from the steps into a result and keeps it in failure. m_bOpening
// stays true for the whole attempt so that a concurrent Close only signals stop and leaves the
// closing to this method.
int UHTTPChannel::Open()
{
    clearLastError();
    m_bStop = false;
    // Rearms the profile stop, so that a stop left over from an earlier attempt does not abort
    // this preconfig fetch.
    m_profileStop.reset();
    m_bOpening = true;
    UException failure;
    int result = UGuard(UCATCH_SITE("UHTTPChannel::Open() - EXCEPTION", "Open"), &failure, [&]() {
        if (m_iTransport == nullptr)
            UTHROW(kOpenFunction, "EXCEPTION - %s", "m_iTransport is NULL");
        // Type 2 (the /myvpn request) needs no remote host, port or session here; beginConnection
        // still requires a session for it.
        if (m_nTunnelType != 2) {
            if (m_strRemoteHost.IsEmpty())
                UTHROW(kOpenFunction, "EXCEPTION - %s", "server is not specified");
            if (m_nRemotePort == 0)
                UTHROW(kOpenFunction, "EXCEPTION - %s", "port is not specified");
            if (m_strSessionId.IsEmpty())
                UTHROW(kOpenFunction, "EXCEPTION - %s", "SessionID is not specified");
        }
        // An already open channel is not connected a second time.
        if (isOpened())
            throw UBreakException();
        // Checked before anything reaches the gateway; the value itself is never logged.
        if (const char* name = refusedValue())
            UTHROW(kOpenFunction, "EXCEPTION - %s, %s", "value unfit for the tunnel request", name);
        // A failed fetch is only logged: the state then is not PreconfigHeaderCookie, so the
        // session goes into the query string instead.
        if (g_iPreconfigState == PreconfigUnknown && getPreconfig() != 0)
            ULOG_AT(ulog::kError, "/UHTTPChannel", "virtual int UHTTPChannel::Open()",
                    formatMessage("%1, %2", kOpenFunction, "getPreconfig() error"));
        // A non-zero code from beginConnection is rethrown as an exception that carries that code.
        const int r = beginConnection();
        if (r != 0)
            throw UException(r, ulog::SourceTag(__FILE__).c_str(), kOpenFunction, __LINE__, "EXCEPTION - %s",
                             "beginConnection() error");
        // Hands the client addresses that were read from the gateway's answer up to the owning
        // channel, using the partial form of setProperties.
        if (IUChannel* owner = getOwner()) {
            UPropertyList addresses;
            addresses.setProperty("X-VPN-client-IP", m_strClientIP);
            addresses.setProperty("X-VPN-client-IPv6", m_strClientIPv6);
            owner->setProperties(addresses, false);
        }
        // Set only after every earlier step has succeeded.
        m_bOpened = true;
        return 0;
    });
    // Cleans up after a failed attempt. m_bOpening is cleared only afterwards, so a Close that
    // arrives during this cleanup still takes the signalling path.
    if (result != 0 || (!isOpened() && failure.hasMessage()))
        closeTransport();
    m_bOpening = false;
    return result;
}

int UHTTPChannel::Close()
{
    return UGuard(UCATCH_SITE("UHTTPChannel::Close() - EXCEPTION", "Close"), nullptr, [&]() {
        if (m_bOpening) {
            // Open is waiting in another thread: it closes the transport itself; closing it
            // here would pull the descriptor from under its wait.
            m_bStop = true;
            // Stopping m_profileStop ends a preconfig fetch that is running under the
            // URequestStopScope in getPreconfig; the raised flag ends the polling waits in
            // readAnswerHeader.
            m_profileStop.stop();
            if (m_iTransport != nullptr)
                m_iTransport->shutdown(2);
            return 0;
        }
        return closeTransport();
    });
}

// The STOP code raises the same flags as Close but leaves the transport alone; every code, STOP
// included, is still passed on to the base implementation.
int UHTTPChannel::IOControl(int code, intptr_t arg1, intptr_t arg2)
{
    if (code == CHANNEL_IOCTL_STOP) {
        m_bStop = true;
        m_profileStop.stop();
    }
    return IUChannelImpl::IOControl(code, arg1, arg2);
}

// Fetches /pre/config.php?version=2.0 from the tunnel host without the session cookie, and can be
// stopped through m_profileStop. The state becomes PreconfigFetched as soon as the page returns.
// It becomes PreconfigHeaderCookie only when the HEADER_COOKIE node equals "yes", in any case. An
// empty body is logged, but the result is still the guard's.
int UHTTPChannel::getPreconfig()
{
    CString body;
    URequestStopScope stoppable(m_profileStop);
    int result = UGuard(UCATCH_SITE("Exception while getting preconfig to get HEADER_COOKIE", "getPreconfig"), nullptr,
                        [&]() {
                            body = SDoGetPage(m_strTunnelHost, m_nTunnelPort, nullptr, "/pre/config.php?version=2.0",
                                              SWELLGATE_FLAG_NO_SESSION_COOKIE, 0);
                            g_iPreconfigState = PreconfigFetched;
                            return 0;
                        });
    if (!body.IsEmpty()) {
        ULOG_AT(ulog::kDetail, "/UHTTPChannel", "int UHTTPChannel::getPreconfig()", "pre/config.php response received.");
        CString cookie = getNode(body, "HEADER_COOKIE", 0, "");
        if (_tcsicmp(cookie, "yes") == 0)
            g_iPreconfigState = PreconfigHeaderCookie;
        else
            ULOG_AT(ulog::kError, "/UHTTPChannel", "int UHTTPChannel::getPreconfig()", "HEADER_COOKIE ABSENT");
    } else {
        ULOG_AT(ulog::kError, "/UHTTPChannel", "int UHTTPChannel::getPreconfig()", "pre/config.php response not received");
    }
    return result;
}

// Types 0, 1 and 3 ask for /isession or for /tunnel with host and port; type 2 asks for /myvpn
// with an optional client IP and hostname; any other type throws. For example, type 0 with host h,
// port 443, no gzip, no keep-alive, no Params and no header cookie gives "GET
// /tunnel?ipv4=yes&ipv6=no&host=h&port=443&apptype=geekster&sess=S HTTP/1.0", a User-Agent line,
// an optional Host line and then an empty line.
CString UHTTPChannel::buildRequest(bool headerCookie)
{
    const char* ipVersions = canUseIPv6() ? "ipv4=yes&ipv6=yes" : "ipv4=yes&ipv6=no";
    CString request;
    if (m_nTunnelType == 0 || m_nTunnelType == 1 || m_nTunnelType == 3) {
        if (m_bUseISession) {
            request = "GET /isession?";
            request += ipVersions;
        } else {
            request = "GET /tunnel?";
            request += ipVersions;
            request += "&host=";
            request += m_strRemoteHost;
            request += SFormat("&port=%u", static_cast<unsigned>(m_nRemotePort));
            // A /tunnel request always carries the session in the query, whatever the preconfig
            // said.
            headerCookie = false;
        }
    } else if (m_nTunnelType == 2) {
        request = "GET /myvpn?";
        request += ipVersions;
        if (!m_strClientIP.IsEmpty()) {
            request += "&IP=";
            request += m_strClientIP;
        }
        if (!m_strWorkstationHostname.IsEmpty()) {
            request += "&hostname=";
            request += m_strWorkstationHostname;
        }
    } else {
        UTHROW(kBeginFunction, "EXCEPTION - %s, %s", "invalid tunnel type", (const char*)toString(m_nTunnelType));
    }
    // The query items after the path come in a fixed order: gzip, hdlc_framing (type 2 only),
    // apptype (type 0 only), client_keepalive, and then Params appended exactly as given.
    if (m_bGzip)
        request += "&gzip=yes";
    if (m_nTunnelType == 2) {
        request += m_bFastPPPMode ? "&hdlc_framing=no" : "&hdlc_framing=yes";
        ULOG_DETAIL(kBeginFunction, m_bFastPPPMode ? "hdlc_framing=no" : "hdlc_framing=yes");
    }
    if (m_nTunnelType == 0)
        request += "&apptype=geekster";
    if (m_bKeepAlive)
        request += "&client_keepalive=yes";
    if (!m_strParams.IsEmpty()) {
        request += "&";
        request += m_strParams;
    }
    // This is the only place the session is decrypted. A blank or control byte in it would end or
    // break the request line, so both the plain value and the partial request are wiped before the
    // throw.
    CString plain = plainSession(m_strSessionId);
    if (!fitsRequest(plain, false)) {
        SZeroStringAndRelease(plain);
        SZeroStringAndRelease(request);
        UTHROW(kBeginFunction, "EXCEPTION - %s, %s", "value unfit for the tunnel request", "SessionID");
    }
    // With a header cookie, the request line ends straight after the query and the session goes
    // into a Cookie header; otherwise the session is the last query item.
    if (headerCookie) {
        request += " HTTP/1.0\r\nCookie: MRHSession=";
        request += plain;
        request += "\r\n";
    } else {
        request += "&sess=";
        request += plain;
        request += " HTTP/1.0\r\n";
    }
    SZeroStringAndRelease(plain);
    request += "User-Agent: ";
    request += m_strUserAgent;
    request += "\r\n";
    if (!m_strTunnelHost.IsEmpty()) {
        request += "Host: ";
        request += m_strTunnelHost;
        request += "\r\n";
    }
    // The empty line ends the head; the request has no body.
    request += "\r\n";
    return request;
}

// Reads one byte per call so that nothing past the header's end is consumed, because those bytes
// already belong to the tunnel. It stops at kHeaderLimit bytes or on stop. The end is found when
// the last byte is '\n' and the byte two before it is also '\n': for "...OK\r\n\r\n" of length L,
// buffer[L-1] and buffer[L-3] are both '\n'.
void UHTTPChannel::readAnswerHeader(UHTTPHeaders& headers)
{
    std::vector<char> buffer(kHeaderLimit);
    int length = 0;
    int end = -1;
    while (!m_bStop && length < kHeaderLimit) {
        const uint64_t start = SMonotonicMs();
        // start is taken afresh for each byte, so m_nAnswerTimeoutMs limits the silence before
        // each byte, not the whole header; stop is checked between polls.
        while (m_iTransport->isAvailable(kAnswerPollMs) == 0) {
            const uint64_t passed = SMonotonicMs() - start;
            if (passed > m_nAnswerTimeoutMs) {
                setLastError(kAnswerTimedOut, "the gateway did not answer the tunnel request in time");
                UTHROW(kBeginFunction, "EXCEPTION - %s, %s, %s", "response wait timeout (timeout ms, time passed ms)",
                       (const char*)toString(m_nAnswerTimeoutMs), (const char*)toString(static_cast<unsigned long>(passed)));
            }
            if (m_bStop)
                UTHROW(kBeginFunction, "EXCEPTION - %s", kStopText);
        }
        // A read of 0 bytes adds nothing, and the loop goes back to waiting.
        const int r = m_iTransport->Read(buffer.data() + length, 1);
        if (r < 0)
            failAnswer(kAnswerClosed, "the gateway's answer to the tunnel request ended early", __LINE__,
                       "m_iTransport->Read() error");
        length += r;
        if (r > 0 && length > 2 && buffer[length - 1] == '\n' && buffer[length - 3] == '\n') {
            end = length;
            break;
        }
    }
    // The loop leaves quietly on stop, so the stop is turned into an exception here.
    if (m_bStop)
        UTHROW(kBeginFunction, "EXCEPTION - %s", kStopText);
    ULOG_DETAIL(kBeginFunction, formatMessage("%1, %2", "find header pos", end));

    // "HTTP" inside the received header only: the buffer carries no terminator.
    int http = -1;
    // The search stays inside the received header and is skipped entirely when no end was found.
    for (int i = 0; end > 0 && i + 4 <= end; ++i) {
        if (std::memcmp(buffer.data() + i, "HTTP", 4) == 0) {
            http = i;
            break;
        }
    }
    // The loop ends without an end only once kHeaderLimit bytes are in, and then http stays -1, so
    // this branch reports every header that overran the limit.
    if (http < 0 && end < 0)
        failAnswer(kAnswerTooLong, "the gateway's answer header to the tunnel request is too long", __LINE__,
                   "Could not find valid HTTP response");
    if (http < 0)
        failAnswer(kAnswerNotHTTP, "the gateway's answer to the tunnel request is not HTTP", __LINE__,
                   "Could not find valid HTTP response");
    // Bytes before "HTTP" are only counted in the log and then dropped, because parsing starts at
    // http.
    if (http > 0) {
        ULOG_AT(ulog::kDetail, "/UHTTPChannel", "int UHTTPChannel::beginConnection()",
                formatMessage("Packet(s) with %1 bytes arrived reordered", http));
        ULOG_WARNING(kBeginFunction, "Reordering handling is not compiled in");
    }
    UHTTPHeaderBuffer raw;
    raw.append(buffer.data() + http, static_cast<unsigned int>(end - http));
    if (!parseHeader(raw, headers))
        failAnswer(kAnswerUnparsable, "the gateway's answer header to the tunnel request does not parse", __LINE__,
                   "Could not parse HTTP header");
    ULOG_DETAIL(kBeginFunction, formatMessage("%1, %2", "server returned HTTP code", headers.m_nStatusCode));
}

// Never returns. It records the user-facing code and text, then throws with code -1; the line
// passed in is the caller's, so the log points at the failing check.
void UHTTPChannel::failAnswer(int code, const char* text, int line, const char* logged)
{
    setLastError(code, text);
    throw UException(-1, ulog::SourceTag(__FILE__).c_str(), kBeginFunction, line, "EXCEPTION - %s", logged);
}

// After a failure, takes whatever the transport has waiting within 10 ms, up to kErrorPageLimit
// bytes, such as a gateway error page. It logs that data escaped and, unless the last error lies
// between kAnswerClosed and kAnswerUnparsable, uses it as the error text.
void UHTTPChannel::failureTail()
{
    if (m_iTransport == nullptr || m_iTransport->isAvailable(10) <= 0)
        return;
    std::vector<char> page(kErrorPageLimit);
    const int r = m_iTransport->Read(page.data(), kErrorPageLimit);
    if (r > 0) {
        // The page explains a status; an answer that could not be read keeps its own text.
        if (m_iLastError < kAnswerClosed || m_iLastError > kAnswerUnparsable)
            m_strLastError = CString(page.data(), r);
        ULOG_ERROR(kBeginFunction, formatMessage("%1, %2", "gateway page",
                                                 SEscapeForLog(page.data(), static_cast<size_t>(r)).c_str()));
    }
}

int UHTTPChannel::beginConnection()
{
    clearLastError();
    // Read once, so the request form stays fixed even if another channel changes the shared state
    // while this one connects.
    const bool headerCookie = g_iPreconfigState == PreconfigHeaderCookie;
    UException failure;
    int result = UGuard(UCATCH_SITE("UHTTPChannel::beginConnection() - EXCEPTION", "beginConnection"), &failure, [&]() {
        if (m_iTransport == nullptr)
            UTHROW(kBeginFunction, "EXCEPTION - %s", "invalid transport");
        // A copy of the stored session taken before the event handler may replace it; when the
        // session changes, the old client IP is cleared so that /myvpn does not send it.
        CString before(m_strSessionId);
        CString session, url;
        // The event handler supplies the current session and gateway URL. A non-empty session is
        // stored encrypted, and both the plain value and its temporary copy are wiped.
        if (m_pEventHandler != nullptr) {
            uEventHandlerSGSessionGetCurrent(m_pEventHandler, &url, &session);
            if (!session.IsEmpty()) {
                CString stored;
                UCryptedString::EncryptString(session, stored);
                m_strSessionId = stored;
                SZeroStringAndRelease(stored);
            }
            SZeroStringAndRelease(session);
        } else {
            ULOG_DETAIL(kBeginFunction, "WARNING: m_pEventHandler is NULL");
        }
        if (m_strSessionId.IsEmpty()) {
            setLastError(kInvalidSession, "no session for the tunnel request");
            throw UException(kInvalidSession, ulog::SourceTag(__FILE__).c_str(), kBeginFunction, __LINE__,
                             "EXCEPTION - %s", "invalid session");
        }
        if (std::strcmp(before, m_strSessionId) != 0)
            m_strClientIP.Empty();
        SZeroStringAndRelease(before);
        // When the URL parses, its host and port redirect the transport before it is opened.
        if (!url.IsEmpty()) {
            int protocol = 0, port = 0;
            CString host, path;
            if (SParseURL(url, &protocol, &host, &path, &port)) {
                UPropertyList target;
                target.setProperty("TunnelHost", host);
                target.setProperty("TunnelPort", SFormat("%u", static_cast<unsigned>(port)));
                m_iTransport->setProperties(target);
            }
        }
        // A stop that ended the profile fetch must not be followed by a connect: the
        // transport's Open starts afresh and would not hear of it.
        if (m_bStop)
            UTHROW(kBeginFunction, "EXCEPTION - %s", kStopText);
        if (m_iTransport->Open() != 0)
            UTHROW(kBeginFunction, "EXCEPTION - %s", "m_iTransport->Open() error");
        if (m_bStop)
            UTHROW(kBeginFunction, "EXCEPTION - %s", kStopText);

        CString request = buildRequest(headerCookie);
        // The request is copied into a byte vector so that the CString can be wiped at once; the
        // vector is wiped after the write, and a short write counts as a failure.
        std::vector<char> bytes((const char*)request, (const char*)request + request.GetLength());
        SZeroStringAndRelease(request);
        const int sent = m_iTransport->Write(bytes.data(), 0, static_cast<int>(bytes.size()));
        SZeroMemory(bytes.data(), static_cast<unsigned>(bytes.size()));
        if (sent != static_cast<int>(bytes.size()))
            UTHROW(kBeginFunction, "EXCEPTION - %s, %s", "send request error, count", (const char*)toString(sent));

        UHTTPHeaders headers;
        readAnswerHeader(headers);
        const int status = headers.m_nStatusCode;
        // 504 is treated as a lost session and gets kInvalidSession; any other status except 200
        // becomes the last error code itself.
        if (status == 504) {
            setLastError(kInvalidSession, "HTTP status 504");
            throw UException(kInvalidSession, ulog::SourceTag(__FILE__).c_str(), kBeginFunction, __LINE__,
                             "EXCEPTION - %s, %s", "wrong response HTTP code", "504");
        }
        if (status != 200) {
            setLastError(status, SFormat("HTTP status %d", status));
            UTHROW(kBeginFunction, "EXCEPTION - %s, %s", "wrong response HTTP code", (const char*)toString(status));
        }
        // Compression stays on only if the gateway's answer carries a gzip header equal to "yes"
        // after trimming, in any case; a missing header turns it off.
        if (m_bGzip) {
            CString gzip;
            if (headers.getHeader("gzip", gzip)) {
                gzip = trimmed(gzip);
                m_bGzip = _tcsicmp(gzip, "yes") == 0;
            } else {
                m_bGzip = false;
            }
            ULOG_DETAIL(kBeginFunction, formatMessage("%1, %2", "httpheader:gzip", SEscapeForLog(gzip).c_str()));
        }
        // The table binds the members by reference; a header that is absent leaves the earlier
        // value in place.
        const struct {
            const char* name;
            CString& member;
        } addresses[] = {{"X-VPN-client-IP", m_strClientIP},
                         {"X-VPN-server-IP", m_strServerIP},
                         {"X-VPN-client-IPv6", m_strClientIPv6},
                         {"X-VPN-server-IPv6", m_strServerIPv6}};
        for (const auto& a : addresses) {
            CString value;
            if (headers.getHeader(a.name, value))
                a.member = trimmed(value);
        }
        return 0;
    });
    // The trailing page is read for negative results, and for non-zero results that carry no
    // exception message.
    if (result < 0 || (result != 0 && !failure.hasMessage()))
        failureTail();
    // The error code the failure set stays the channel's own.
    if (result == kInvalidSession)
        m_iLastError = kInvalidSession;
    return result;
}

// Every field is set again from the list, and a missing property gives an empty string or 0; only
// the user agent keeps its value when none is given. A refused port sets m_bPortRefused, which
// makes refusedValue stop Open. VsPort wins when it is non-zero: VsPort 0 with TunnelPort 443
// gives 443.
int UHTTPChannel::setProperties(UPropertyList& properties)
{
    m_strSessionId = properties.getValue("SessionID", "");
    m_strParams = properties.getValue("Params", "");
    m_nTunnelType = readInt(properties.getValue("TunnelTypeInt", ""), 0);
    CString agent = properties.getValue("UserAgent", "");
    if (!agent.IsEmpty())
        m_strUserAgent = agent;
    m_strRemoteHost = properties.getValue("RemoteHost", "");
    m_bPortRefused = false;
    unsigned short port = 0;
    if (!SReadPortProperty(properties, "RemotePort", &port))
        m_bPortRefused = true;
    m_nRemotePort = port;
    m_strWorkstationHostname = properties.getValue("WorkstationHostname", "");
    m_strTunnelHost = properties.getValue("TunnelHost", "");
    unsigned short vsPort = 0, tunnelPort = 0;
    if (!SReadPortProperty(properties, "VsPort", &vsPort) || !SReadPortProperty(properties, "TunnelPort", &tunnelPort))
        m_bPortRefused = true;
    m_nTunnelPort = vsPort != 0 ? vsPort : tunnelPort;
    // Only the exact text "Negotiate" turns compression on.
    m_bGzip = std::strcmp(properties.getValue("NegotiateGZIPCompression", ""), "Negotiate") == 0;
    m_bFastPPPMode = readInt(properties.getValue("FastPPPMode", ""), 0) != 0;
    ULOG_DETAIL("UHTTPChannel::setProperties()", formatMessage("%1, %2", "m_bFastPPPMode", m_bFastPPPMode));
    // The "\x01" default marks a missing property. When the property is present, any number other
    // than -1 turns iSession on: "0" or "abc" gives true, "-1" gives false.
    const CString iSession = properties.getValue("iSessionTunnelType", "\x01");
    m_bUseISession = std::strcmp(iSession, "\x01") != 0 && readInt(iSession, 0) != -1;
    ULOG_DETAIL("UHTTPChannel::setProperties()", formatMessage("%1, %2", "m_bUseISession", m_bUseISession));
    m_strClientIP = properties.getValue("X-VPN-client-IP", "");
    m_strClientIPv6 = properties.getValue("X-VPN-client-IPv6", "");
    // Keep-alive needs the number 1 exactly; "2" leaves it off.
    m_bKeepAlive = readInt(properties.getValue("TunnelKeepAliveRequests", ""), 0) == 1;
    if (m_bPortRefused)
        ULOG_ERROR("UHTTPChannel::setProperties()", "port above 65535 refused: Open will fail");
    return m_iTransport != nullptr ? m_iTransport->setProperties(properties) : 0;
}

// The partial form overwrites text fields only with non-empty values and numbers only when present
// (readInt gives -1 when absent). A RemotePort of 0 keeps the current port, and a refusal sets
// m_bPortRefused but nothing here clears it. Gzip turns on for "Negotiate", off for "Disabled",
// and is otherwise unchanged. The caller's list receives this channel's keep-alive setting before
// it goes to the transport.
int UHTTPChannel::setProperties(UPropertyList& properties, bool full)
{
    if (full)
        return setProperties(properties);
    const struct {
        const char* name;
        CString& member;
    } texts[] = {{"SessionID", m_strSessionId},
                 {"Params", m_strParams},
                 {"UserAgent", m_strUserAgent},
                 {"RemoteHost", m_strRemoteHost},
                 {"WorkstationHostname", m_strWorkstationHostname},
                 {"TunnelHost", m_strTunnelHost},
                 {"X-VPN-client-IP", m_strClientIP},
                 {"X-VPN-client-IPv6", m_strClientIPv6}};
    for (const auto& t : texts) {
        CString value = properties.getValue(t.name, "");
        if (!value.IsEmpty())
            t.member = value;
    }
    const int type = readInt(properties.getValue("TunnelTypeInt", ""), -1);
    if (type != -1)
        m_nTunnelType = type;
    unsigned short port = 0;
    if (!SReadPortProperty(properties, "RemotePort", &port))
        m_bPortRefused = true;
    else if (port != 0)
        m_nRemotePort = port;
    const CString gzip = properties.getValue("NegotiateGZIPCompression", "");
    if (std::strcmp(gzip, "Negotiate") == 0)
        m_bGzip = true;
    else if (std::strcmp(gzip, "Disabled") == 0)
        m_bGzip = false;
    const int fast = readInt(properties.getValue("FastPPPMode", ""), -1);
    if (fast != -1) {
        m_bFastPPPMode = fast != 0;
        ULOG_DETAIL("UHTTPChannel::setProperties()", formatMessage("%1, %2", "m_bFastPPPMode", m_bFastPPPMode));
    }
    properties.setProperty("TunnelKeepAliveRequests", SFormat("%d", m_bKeepAlive ? 1 : 0));
    return m_iTransport != nullptr ? m_iTransport->setProperties(properties, false) : 0;
}

// The transport's values come first and the channel's own values overwrite entries of the same
// name. Gzip is reported as "Enabled" or "Disabled", and the session in its stored form.
int UHTTPChannel::getProperties(UPropertyList& properties)
{
    const int result = m_iTransport != nullptr ? m_iTransport->getProperties(properties) : 0;
    properties.setProperty("Params", m_strParams);
    properties.setProperty("TunnelTypeInt", SFormat("%d", m_nTunnelType));
    properties.setProperty("X-VPN-client-IP", m_strClientIP);
    properties.setProperty("X-VPN-server-IP", m_strServerIP);
    properties.setProperty("X-VPN-client-IPv6", m_strClientIPv6);
    properties.setProperty("X-VPN-server-IPv6", m_strServerIPv6);
    properties.setProperty("SessionID", m_strSessionId);
    properties.setProperty("TunnelKeepAliveRequests", SFormat("%d", m_bKeepAlive ? 1 : 0));
    properties.setProperty("NegotiateGZIPCompression", m_bGzip ? "Enabled" : "Disabled");
    return result;
}
