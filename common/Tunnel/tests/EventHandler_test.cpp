// The default host and the event wrappers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "EventHandlerImplBase.h"
#include "EventHandlerWrappers.h"
#include "support/CapturingErrorLog.h"
#include "support/RecordingEventHandler.h"

namespace {

// Checks the default event host and the free wrapper functions that turn calls into HandleEvent.
// The host UEventHandlerImplBase declines unknown events with a logged detail line. It throws
// UException when a host event lacks a required argument, answers name events from its own DNS
// cache and offers itself as IUEventHandler2. The wrappers are tested two ways: with no handler,
// where they log and return a default, and against a capturing handler that records where each
// argument lands among event, flags, two context words and description. Log output is read back
// through CapturingErrorLog, and each captured line begins with its level number.
std::string str(const CString& text)
{
    // The cast through const char* turns a CString into a std::string, so comparisons and gtest
    // messages work on plain strings.
    return std::string(static_cast<const char*>(text));
}

TEST(DefaultEventHandler, DeclinesUnknownEventsWithADetailLine)
{
    // One unknown event: the code passed in, the flags passed through, and the text expected after
    // ", , " in the detail line.
    struct Case
    {
        int event;
        unsigned int flags;
        const char* logged;
    };
    // A code with no name prints as EVENT_TYPE_UNKNOWN(n), with n printed unsigned, so -1 on a
    // 32-bit int shows as 4294967295. Named events that the host does not answer, such as
    // PORT_REDIRECTOR_STATE_SET, get the same decline.
    const Case cases[] = {
        {999, 7, "Unknown event, EVENT_TYPE_UNKNOWN(999), 7"},
        // Raised by a wrapper, yet not one the default host answers.
        {EVENT_TYPE_PORT_REDIRECTOR_STATE_SET, 1, "Unknown event, EVENT_TYPE_PORT_REDIRECTOR_STATE_SET, 1"},
        {EVENT_TYPE_VERIFY_SSL_CERT, 0, "Unknown event, EVENT_TYPE_VERIFY_SSL_CERT, 0"},
        {EVENT_TYPE_GET_CERT_PASSWORD, 0, "Unknown event, EVENT_TYPE_GET_CERT_PASSWORD, 0"},
        {28, 0, "Unknown event, EVENT_TYPE_UNKNOWN(28), 0"},
        {-1, 0, "Unknown event, EVENT_TYPE_UNKNOWN(4294967295), 0"},
        {EVENT_TYPE_CHANGE_TUNNEL_SID, 0, "Unknown event, EVENT_TYPE_CHANGE_TUNNEL_SID, 0"},
    };
    UEventHandlerImplBase handler;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        // A fresh capture for each case means the one-line check counts only this call's output.
        CapturingErrorLog log(48);
        EXPECT_EQ(EVENT_RESULT_NOT_HANDLED, handler.HandleEvent(c.event, c.flags, 0, 0, nullptr));
        ASSERT_EQ(1u, log.lines().size());
        // The first 27 characters are the level, the source tag and the separator: "48, " is 4,
        // "/EventHandlerImplBase" is 21 and ", " is 2.
        EXPECT_EQ("48, /EventHandlerImplBase, ", log.lines()[0].substr(0, 27));
        // The middle of the line is left unpinned; only the tail with the event name and flags is
        // matched, newline included.
        EXPECT_NE(std::string::npos, log.lines()[0].find(std::string(", , ") + c.logged + "\n"));

        // At level 47 the detail line, which is logged at 48, is dropped, while the return value
        // stays NOT_HANDLED.
        log.setLevelQuietly(47);
        log.clear();
        EXPECT_EQ(EVENT_RESULT_NOT_HANDLED, handler.HandleEvent(c.event, c.flags, 0, 0, nullptr));
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(DefaultEventHandler, MissingArgumentsOfHostEventsThrowToTheRaiser)
{
    // host and port are static, so the addresses stored as intptr_t stay valid for every case.
    static const char host[] = "gw";
    static unsigned short port = 443;
    const intptr_t hostPtr = reinterpret_cast<intptr_t>(host);
    const intptr_t portPtr = reinterpret_cast<intptr_t>(&port);
    struct Case
    {
        int event;
        intptr_t p1;
        intptr_t p2;
        const char* descr;
        const char* message;
    };
    // The cases show the order of checks for each event. WOCD_START checks host, then port.
    // REMOTE_HOST_RESOLVE checks pContext1, then pContext2, then szDescr. NA_RESOURCE_CONF_GET
    // checks szDescr first. APP_RESOURCE_CONF_GET checks pContext1, then szDescr, and accepts a
    // null pContext2.
    const Case cases[] = {
        {EVENT_TYPE_WOCD_START, 0, 0, nullptr, "EVENT_TYPE_WOCD_START, host is missing"},
        {EVENT_TYPE_WOCD_START, hostPtr, 0, nullptr, "EVENT_TYPE_WOCD_START, port is missing"},
        {EVENT_TYPE_TUNNEL_SETTINGS_GET, 0, 1, "x", "EVENT_TYPE_TUNNEL_SETTINGS_GET, pContext1 is NULL"},
        {EVENT_TYPE_SOFTWOC_CONFIGURATION_GENERATION, 0, 1, "x",
         "EVENT_TYPE_SOFTWOC_CONFIGURATION_GENERATION, pContext1 is NULL"},
        {EVENT_TYPE_FEC_CONF_GET, 0, 1, "x", "EVENT_TYPE_FEC_CONF_GET, pContext1 is NULL"},
        {EVENT_TYPE_IS_SESSION_CLOSED, 0, 1, "x", "EVENT_TYPE_IS_SESSION_CLOSED, pContext1 is NULL"},
        {EVENT_TYPE_TUNNEL_REMOTE_HOST_RESOLVE, 0, 0, nullptr,
         "EVENT_TYPE_TUNNEL_REMOTE_HOST_RESOLVE, pContext1 is NULL"},
        {EVENT_TYPE_TUNNEL_REMOTE_HOST_RESOLVE, 1, 0, nullptr,
         "EVENT_TYPE_TUNNEL_REMOTE_HOST_RESOLVE, pContext2 is NULL"},
        {EVENT_TYPE_TUNNEL_REMOTE_HOST_RESOLVE, 1, 1, nullptr,
         "EVENT_TYPE_TUNNEL_REMOTE_HOST_RESOLVE, szDescr is NULL"},
        {EVENT_TYPE_SOFTWOC_NA_RESOURCE_CONF_GET, 0, 0, nullptr,
         "EVENT_TYPE_SOFTWOC_NA_RESOURCE_CONF_GET, szDescr is NULL"},
        {EVENT_TYPE_SOFTWOC_NA_RESOURCE_CONF_GET, 0, 0, "x",
         "EVENT_TYPE_SOFTWOC_NA_RESOURCE_CONF_GET, pContext1 is NULL"},
        {EVENT_TYPE_SOFTWOC_NA_RESOURCE_CONF_GET, 1, 0, "x",
         "EVENT_TYPE_SOFTWOC_NA_RESOURCE_CONF_GET, pContext2 is NULL"},
        {EVENT_TYPE_SOFTWOC_APP_RESOURCE_CONF_GET, 0, 0, nullptr,
         "EVENT_TYPE_SOFTWOC_APP_RESOURCE_CONF_GET, pContext1 is NULL"},
        {EVENT_TYPE_SOFTWOC_APP_RESOURCE_CONF_GET, 1, 0, nullptr,
         "EVENT_TYPE_SOFTWOC_APP_RESOURCE_CONF_GET, szDescr is NULL"},
    };
    UEventHandlerImplBase handler;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            // Flags are 0 in every case, so only the two pointers and the description decide
            // whether the call throws.
            handler.HandleEvent(c.event, 0, c.p1, c.p2, c.descr);
            ADD_FAILURE() << "no exception";
        } catch (const UException& e) {
            // The exception carries code -1, a message prefixed with "EXCEPTION - ", and the same
            // file tag that the log lines use.
            EXPECT_EQ(-1, e.getCode());
            EXPECT_EQ(std::string("EXCEPTION - ") + c.message, e.getMessage());
            EXPECT_STREQ("/EventHandlerImplBase", e.getFile());
            // Only IS_SESSION_CLOSED names a function in its exception; the other events carry an
            // empty function string.
            EXPECT_STREQ(c.event == EVENT_TYPE_IS_SESSION_CLOSED ? "UEventHandlerImpl::HandleEvent()" : "",
                         e.getFunction());
        }
    }
    // With every argument present the host-specific defaults decline.
    const Case valid[] = {
        {EVENT_TYPE_WOCD_START, hostPtr, portPtr, "d", nullptr},
        {EVENT_TYPE_WOCD_STOP, 0, 0, nullptr, nullptr},
        {EVENT_TYPE_TUNNEL_SETTINGS_GET, 1, 0, nullptr, nullptr},
        {EVENT_TYPE_TUNNEL_REMOTE_HOST_RESOLVE, 1, 1, "x", nullptr},
        {EVENT_TYPE_SOFTWOC_CTRL_CHANNEL_CLOSED, 0, 0, nullptr, nullptr},
        {EVENT_TYPE_SOFTWOC_CTRL_CHANNEL_NEW_CONFIG, 0, 0, nullptr, nullptr},
        {EVENT_TYPE_SOFTWOC_NA_RESOURCE_CONF_GET, 1, 1, "x", nullptr},
        {EVENT_TYPE_SOFTWOC_APP_RESOURCE_CONF_GET, 1, 0, "x", nullptr},
        {EVENT_TYPE_SOFTWOC_CONFIGURATION_GENERATION, 1, 0, nullptr, nullptr},
        {EVENT_TYPE_FEC_CONF_GET, 1, 0, nullptr, nullptr},
        {EVENT_TYPE_IS_SESSION_CLOSED, 1, 0, nullptr, nullptr},
    };
    // Once every checked argument is present, these events return EVENT_RESULT_FAILED instead of
    // NOT_HANDLED. WOCD_STOP does so even with all arguments zero.
    for (const Case& c : valid) {
        SCOPED_TRACE(c.event);
        EXPECT_EQ(EVENT_RESULT_FAILED, handler.HandleEvent(c.event, 0, c.p1, c.p2, c.descr));
    }
}

TEST(DefaultEventHandler, AnswersNameEventsFromItsCache)
{
    UEventHandlerImplBase handler;
    CString address;
    // Setting the preferred IP stores it in the handler's DNS cache, and a resolve with flags 0
    // returns that stored address.
    EXPECT_EQ(EVENT_RESULT_DONE, uEventHandlerSetPreferredTunnelIP(&handler, "gw.test", "192.0.2.7"));
    EXPECT_EQ(EVENT_RESULT_DONE, uEventHandlerResolveHostName(&handler, "gw.test", 0, &address));
    EXPECT_EQ("192.0.2.7", str(address));
    // With flags 1 the same name gives FAILED; the test does not look at address after this call.
    EXPECT_EQ(EVENT_RESULT_FAILED, uEventHandlerResolveHostName(&handler, "gw.test", 1, &address));

    // Clearing answers 0 and forgets the preferred address; a literal needs no resolver.
    EXPECT_EQ(EVENT_RESULT_DONE, uEventHandlerClearLocalDNSCache(&handler));
    // dnsCache() exposes the cache directly, so the test can see that the entry is gone, not only
    // that a resolve fails.
    handler.dnsCache().GetPreferredAddress("gw.test", address);
    EXPECT_TRUE(address.IsEmpty());
    // A dotted literal resolves to itself even after the cache has been cleared.
    EXPECT_EQ(EVENT_RESULT_DONE, uEventHandlerResolveHostName(&handler, "192.0.2.9", 0, &address));
    EXPECT_EQ("192.0.2.9", str(address));
}

TEST(DefaultEventHandler, OffersTheLogonFaceAndDeclinesCredentials)
{
    UEventHandlerImplBase handler;
    IUEventHandler& face1 = handler;
    // getEventHandler2 returns the same object through its second interface. A handler without
    // one, like Capture further down, returns nullptr.
    IUEventHandler2* face2 = face1.getEventHandler2();
    ASSERT_EQ(static_cast<IUEventHandler2*>(&handler), face2);
    CString user("u"), password("p");
    // RequestCredentials answers CANCELLED; user and password are not checked afterwards.
    EXPECT_EQ(EVENT_RESULT_CANCELLED, face2->RequestCredentials(user, password));
}

TEST(EventWrappers, WithoutAHandlerAnswerTheirDefaultAndSaySo)
{
    // function is the wrapper name exactly as it appears in the log line, "()" included.
    struct Case
    {
        const char* function;
        int expected;
        std::function<int()> call;
    };
    // a and text are captured by reference, so after the loop the test can see that
    // GetClientCertKeyPassword left them as they were.
    int a = 5;
    CString text("kept");
    // With no handler, VerifySSLCert defaults to NOT_TRUSTED and every other wrapper listed here
    // defaults to NOT_HANDLED.
    const Case cases[] = {
        {"uEventHandlerVerifySSLCert()", EVENT_RESULT_NOT_TRUSTED,
         [] { return uEventHandlerVerifySSLCert(nullptr, nullptr, nullptr); }},
        {"uEventHandlerConnectFailed()", EVENT_RESULT_NOT_HANDLED,
         [] { return uEventHandlerConnectFailed(nullptr, "h", 1, 2, "e"); }},
        {"uEventHandlerStartWOCD()", EVENT_RESULT_NOT_HANDLED,
         [] { return uEventHandlerStartWOCD(nullptr, "h", 1, "d", 0); }},
        {"uEventHandlerStopWOCD()", EVENT_RESULT_NOT_HANDLED, [] { return uEventHandlerStopWOCD(nullptr); }},
        {"uEventHandlerStartPortRedirector()", EVENT_RESULT_NOT_HANDLED,
         [] { return uEventHandlerStartPortRedirector(nullptr, true); }},
        {"uEventHandlerGetClientCertKeyPassword()", EVENT_RESULT_NOT_HANDLED,
         [&] { return uEventHandlerGetClientCertKeyPassword(nullptr, &a, &text); }},
        {"uEventHandlerSetSSLCertPolicy()", EVENT_RESULT_NOT_HANDLED,
         [] { return uEventHandlerSetSSLCertPolicy(nullptr, 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        CapturingErrorLog log(48);
        EXPECT_EQ(c.expected, c.call());
        // The line carries level 48 and the wrapper's source tag, then the function name followed
        // by a fixed reason.
        EXPECT_TRUE(log.contains(std::string("48, /EventHandlerWrappers, ")));
        EXPECT_TRUE(log.contains(std::string(c.function) + ", event handler pointer not supplied\n"));
    }
    // Without a handler the outputs are left as they were.
    EXPECT_EQ(5, a);
    EXPECT_EQ("kept", str(text));
}

TEST(EventWrappers, ResolveHostNameLeavesTheNameWhenNobodyAnswers)
{
    // The capture runs at level 63, which shows that the no-handler path of resolve logs nothing
    // at all, unlike the wrappers above.
    CapturingErrorLog log(63);
    CString address("old");
    // With no handler, the name itself is copied into the output, replacing "old".
    EXPECT_EQ(EVENT_RESULT_NOT_HANDLED, uEventHandlerResolveHostName(nullptr, "gw.test", 0, &address));
    EXPECT_EQ("gw.test", str(address));
    EXPECT_TRUE(log.lines().empty());

    // A null output is rejected with FAILED, and an error at level 2 names the parameter
    // pszIPAddress.
    EXPECT_EQ(EVENT_RESULT_FAILED, uEventHandlerResolveHostName(nullptr, "gw.test", 0, nullptr));
    EXPECT_TRUE(log.contains("2, /EventHandlerWrappers, "));
    EXPECT_TRUE(log.contains(", uEventHandlerResolveHostName, Invalid argument: pszIPAddress\n"));
}

TEST(EventWrappers, InlineWrappersResetTheirOutputsFirst)
{
    CString host("proxy");
    int port = 8080;
    // The outputs are cleared before dispatch even though no handler is present, so the caller
    // sees an empty host and port 0, not its old values.
    EXPECT_EQ(EVENT_RESULT_NOT_HANDLED, uEventHandlerFindProxyForURL(nullptr, nullptr, host, port));
    EXPECT_TRUE(host.IsEmpty());
    EXPECT_EQ(0, port);

    // certificate is pointed at port only so that it is non-null before the call.
    void* certificate = &port;
    EXPECT_EQ(EVENT_RESULT_NOT_HANDLED, uEventHandlerFindClientCertForHost(nullptr, "gw", &certificate));
    EXPECT_EQ(nullptr, certificate);

    // A host that reports a proxy hands it back through the record.
    struct ProxyHost : RecordingEventHandler
    {
        // Records the call, then fills the UProxyInfo that the wrapper passes in p1. The wrapper
        // then copies strProxyHost and nProxyPort back into host and port.
        int HandleEvent(int event, unsigned int flags, intptr_t p1, intptr_t p2, const char* d) override
        {
            RecordingEventHandler::HandleEvent(event, flags, p1, p2, d);
            auto* info = reinterpret_cast<UProxyInfo*>(p1);
            info->bFound = true;
            info->strProxyHost = "proxy.test";
            info->nProxyPort = 3128;
            return EVENT_RESULT_DONE;
        }
    } proxyHost;
    EXPECT_EQ(EVENT_RESULT_DONE, uEventHandlerFindProxyForURL(&proxyHost, nullptr, host, port));
    EXPECT_EQ("proxy.test", str(host));
    EXPECT_EQ(3128, port);
}

TEST(EventWrappers, PlaceTheirArgumentsWhereTheHostExpectsThem)
{
    // Capture keeps the raw arguments of the last HandleEvent and returns 0. Its getEventHandler2
    // returns nullptr, so it offers only the first interface.
    struct Capture : IUEventHandler
    {
        int event = 0;
        unsigned int flags = 0;
        intptr_t p1 = 0, p2 = 0;
        const char* descr = nullptr;
        int HandleEvent(int e, unsigned int f, intptr_t a, intptr_t b, const char* d) override
        {
            event = e, flags = f, p1 = a, p2 = b, descr = d;
            return 0;
        }
        IUEventHandler2* getEventHandler2() override { return nullptr; }
    } h;
    // x, y, text and out give distinct addresses, so an argument placed in the wrong slot shows up
    // as a mismatch.
    int x = 0, y = 0;
    const intptr_t X = reinterpret_cast<intptr_t>(&x), Y = reinterpret_cast<intptr_t>(&y);
    const char* text = "t";
    const intptr_t T = reinterpret_cast<intptr_t>(text);
    const CString name("n");
    CString out;
    const intptr_t OUT = reinterpret_cast<intptr_t>(&out);
    struct Case
    {
        std::function<int()> call;
        int event;
        unsigned int flags;
        intptr_t p1, p2;
        const char* descr;
    };
    // Arguments do not always keep their call order. ConnectFailed puts the port in flags and the
    // error code in p2. TunnelRemoteHostResolve and both SGSession wrappers put their second
    // pointer in p1 and their first in p2. GetCACert passes its output in p2, SetSSLCertPolicy
    // passes the policy (here -2) as p1, and NotifyReconnect passes true as 1.
    const Case cases[] = {
        {[&] { return uEventHandlerVerifySSLCert(&h, &x, &y); }, EVENT_TYPE_VERIFY_SSL_CERT, 0, X, Y, nullptr},
        {[&] { return uEventHandlerConnectFailed(&h, text, 443, 111, "e"); },
         EVENT_TYPE_CONNECT_FAILED, 443, T, 111, "e"},
        {[&] { return uEventHandlerSelectClientCert(&h, "s", &x, 9, &y); },
         EVENT_TYPE_SELECT_CLIENT_CERT, 9, X, Y, "s"},
        {[&] { return uEventHandlerSetClientCertForHost(&h, "gw", &x); },
         EVENT_TYPE_SET_CLIENT_CERT_FOR_HOST, 0, X, 0, "gw"},
        {[&] { return uEventHandlerResolveHostName(&h, "gw", 2, &out); }, EVENT_RESOLVE_HOST_NAME, 2, OUT, 0, "gw"},
        {[&] { return uEventHandlerSetPreferredTunnelIP(&h, "gw", text); },
         EVENT_SET_PREFERRED_TUNNEL_IP_FOR_HOST_NAME, 0, T, 0, "gw"},
        {[&] { return uEventHandlerTunnelRemoteHostResolve(&h, name, 4, &x, &y); },
         EVENT_TYPE_TUNNEL_REMOTE_HOST_RESOLVE, 4, Y, X, "n"},
        {[&] { return uEventHandlerSoftWOCCtrlChannelOnClose(&h, 6); },
         EVENT_TYPE_SOFTWOC_CTRL_CHANNEL_CLOSED, 6, 0, 0, nullptr},
        {[&] { return uEventHandlerNAResourceConfigGet(&h, name, &x, &y); },
         EVENT_TYPE_SOFTWOC_NA_RESOURCE_CONF_GET, 0, X, Y, "n"},
        {[&] { return uEventHandlerTunnelCodecsGet(&h, name, &x); },
         EVENT_TYPE_SOFTWOC_APP_RESOURCE_CONF_GET, 0, X, 0, "n"},
        {[&] { return uEventHandlerStartPortRedirector(&h, true); },
         EVENT_TYPE_PORT_REDIRECTOR_STATE_SET, 1, 0, 0, nullptr},
        {[&] { return uEventHandlerGetCACert(&h, 3, &out); }, EVENT_TYPE_GET_CA_CERT, 3, 0, OUT, nullptr},
        {[&] { return uEventHandlerSetSSLCertPolicy(&h, -2); }, EVENT_TYPE_SET_SSL_CERT_POLICY, 0, -2, 0, nullptr},
        {[&] { return uEventHandlerNeedToReconnect(&h, text); }, EVENT_NEED_TO_RECONNECT, 0, T, 0, nullptr},
        {[&] { return uEventHandlerSGSessionCheckOrCreate(&h, &x, &y); },
         EVENT_TYPE_SG_SESSION_CHECK_OR_CREATE, 0, Y, X, nullptr},
        {[&] { return uEventHandlerSGSessionGetCurrent(&h, &x, &y); },
         EVENT_TYPE_SG_SESSION_GET_CURRENT, 0, Y, X, nullptr},
        {[&] { return uEventHandlerNotifyReconnect(&h, true, &y); }, EVENT_NOTIFY_RECONNECT, 0, 1, Y, nullptr},
        {[&] { return uEventHandlerNotifyTunnelClosed(&h, &x); }, EVENT_NOTIFY_TUNNEL_CLOSED, 0, 0, X, nullptr},
        {[&] { return uEventHandlerIsOpenConnection(&h); }, EVENT_TYPE_IS_OPEN_CONNECTION, 0, 0, 0, nullptr},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.event);
        // Resetting the capture means a field the wrapper leaves unset reads as 0, not as the
        // previous case's value.
        h = Capture();
        EXPECT_EQ(EVENT_RESULT_DONE, c.call());
        EXPECT_EQ(c.event, h.event);
        EXPECT_EQ(c.flags, h.flags);
        EXPECT_EQ(c.p1, h.p1);
        EXPECT_EQ(c.p2, h.p2);
        EXPECT_STREQ(c.descr, h.descr);
    }

    // The port of WOCD start travels as the address of a copy.
    h = Capture();
    uEventHandlerStartWOCD(&h, "gw", 4433, "d", 1);
    EXPECT_EQ(EVENT_TYPE_WOCD_START, h.event);
    // Only the host is compared, because p2 holds the address of the wrapper's copy of 4433, which
    // the test cannot know in advance.
    EXPECT_STREQ("gw", reinterpret_cast<const char*>(h.p1));
}

TEST(EventWrappers, EventNames)
{
    // eventTypeName returns the constant's name, or EVENT_TYPE_UNKNOWN(n) for codes without one, 0
    // included.
    const std::pair<int, const char*> cases[] = {
        {EVENT_RESOLVE_HOST_NAME, "EVENT_RESOLVE_HOST_NAME"},
        {EVENT_SET_PREFERRED_TUNNEL_IP_FOR_HOST_NAME, "EVENT_SET_PREFERRED_TUNNEL_IP_FOR_HOST_NAME"},
        {EVENT_TYPE_SET_SSL_CERT_POLICY, "EVENT_TYPE_SET_SSL_CERT_POLICY"},
        {EVENT_TYPE_EXIT_CMD, "EVENT_TYPE_EXIT_CMD"},
        {29, "EVENT_TYPE_UNKNOWN(29)"},  // codes without a name
        {0, "EVENT_TYPE_UNKNOWN(0)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, str(eventTypeName(c.first)));
}

}  // namespace
