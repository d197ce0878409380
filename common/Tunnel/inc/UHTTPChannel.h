// The tunnel-opening layer: turns an authenticated gateway session into a raw tunnel.
//
// Open opens the layers below (normally TLS over TCP), sends one HTTP/1.0 GET to a tunnel page
// of the gateway ("/myvpn", "/tunnel" or "/isession") carrying the session identifier, reads
// the answer header one byte per Read (so nothing after it is consumed), takes the addresses
// the gateway assigns from its X-VPN headers, and then gets out of the way: Read and Write pass
// straight through to the transport.
//
// Once per process it first fetches the gateway's connectivity profile to learn whether the
// session goes in a "Cookie: MRHSession=" header instead of the query.
//
// The session identifier is held only in UCryptedString's stored form (an encoding, not
// protection): the plain identifier exists only while the request is built and is wiped. Values
// that would go into the request holding a control byte or a blank (the user agent: a control
// byte) fail Open before anything is sent; nothing is percent-encoded, so what the gateway
// receives is what was configured.
//
// Thread use: one thread drives the stack; Close may come from another thread while Open waits
// for the gateway: it sets the stop flag and shuts the transport down, and the waiting Open
// (within about 100 ms) closes the transport itself.
#pragma once

#include <atomic>

#include "String.h"
#include "UHashTable.h"
#include "URequestStop.h"
#include "interfaces.h"

class UHTTPHeaders;

class UHTTPChannel : public IUChannelImpl
{
public:
    // The gateway no longer accepts the session (empty identifier, or answer 504).
    static constexpr int kInvalidSession = static_cast<int>(0xC0000520u);
    // The last error code of a gateway answer that could not be read, each with a text of its
    // own: apart from the HTTP statuses, errno values and kInvalidSession, so the reconnect
    // loop tries again after each of them.
    static constexpr int kAnswerClosed = static_cast<int>(0xC0000531u);        // closed before the header ended
    static constexpr int kAnswerTimedOut = static_cast<int>(0xC0000532u);      // no header within the time-out
    static constexpr int kAnswerTooLong = static_cast<int>(0xC0000533u);       // no header end within kHeaderLimit
    static constexpr int kAnswerNotHTTP = static_cast<int>(0xC0000534u);       // no "HTTP" in the header
    static constexpr int kAnswerUnparsable = static_cast<int>(0xC0000535u);    // the header does not parse
    static constexpr int kHeaderLimit = 2000;
    static constexpr int kErrorPageLimit = 1000;
    static constexpr unsigned int kAnswerTimeoutMs = 200000;
    static constexpr int kAnswerPollMs = 100;

    // What the process knows of the connectivity profile (g_iPreconfigState).
    enum PreconfigState { PreconfigUnknown = 0, PreconfigFetched = 1, PreconfigHeaderCookie = 2 };

    explicit UHTTPChannel(IUChannel* transport);
    // Closes the transport when open; never deletes it.
    ~UHTTPChannel() override;

    int getType() override;
    // 0 when the gateway answered 200 (also when already open: nothing sent). Else the failure:
    // kInvalidSession, the code beginConnection answered, or -1; the transport is closed. A
    // non-200 status is the last error code (504: kInvalidSession) with "HTTP status N", or
    // the gateway's page when one follows, as last error text; an answer that cannot be read
    // leaves one of the kAnswer codes with its text.
    int Open() override;
    // Stops a waiting Open (see above) or closes the transport: 0.
    int Close() override;
    // CHANNEL_IOCTL_STOP (from any thread): a waiting Open gives up within about 100 ms and
    // closes the transport itself, and a profile fetch in progress is stopped at once; the
    // code goes on down the stack, as every code does.
    int IOControl(int code, intptr_t arg1, intptr_t arg2) override;
    int setProperties(UPropertyList& properties) override;
    int setProperties(UPropertyList& properties, bool full) override;
    int getProperties(UPropertyList& properties) override;

    // The process-wide profile state; tests put it back.
    static int GetPreconfigState();
    static void SetPreconfigState(int state);

    // Time seam: how long Open waits for the answer header (default kAnswerTimeoutMs).
    void setAnswerTimeoutMs(unsigned int ms) { m_nAnswerTimeoutMs = ms; }

protected:
    // Whether this machine can open an IPv6 datagram socket (the "ipv6=" of the request).
    virtual bool canUseIPv6();

private:
    int getPreconfig();
    int beginConnection();
    int closeTransport();
    // The request text; holds the plain session identifier: the caller wipes it.
    CString buildRequest(bool headerCookie);
    // Reads the answer header into `headers`; throws on failure.
    void readAnswerHeader(UHTTPHeaders& headers);
    // Records why the answer could not be read, then throws `logged` as the exception text.
    [[noreturn]] void failAnswer(int code, const char* text, int line, const char* logged);
    // Why the configured values cannot go into a request, or null.
    const char* refusedValue() const;
    void failureTail();

    CString m_strRemoteHost;
    unsigned short m_nRemotePort;
    CString m_strTunnelHost;
    unsigned short m_nTunnelPort;
    std::atomic<bool> m_bStop;
    std::atomic<bool> m_bOpening;
    // Reaches the profile fetch, which runs on a chain of its own, when a stop comes.
    URequestStop m_profileStop;
    bool m_bGzip;
    CString m_strSessionId;  // stored form
    CString m_strUserAgent;
    CString m_strClientIP;
    CString m_strServerIP;
    CString m_strClientIPv6;
    CString m_strServerIPv6;
    CString m_strWorkstationHostname;
    int m_nTunnelType;
    bool m_bUseISession;
    bool m_bFastPPPMode;
    bool m_bKeepAlive;
    CString m_strParams;
    bool m_bPortRefused;  // a configured port above 65535
    unsigned int m_nAnswerTimeoutMs;
};
