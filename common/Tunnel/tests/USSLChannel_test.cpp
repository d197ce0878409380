// The TLS channel against an OpenSSL server on loopback, with certificates made by a test CA.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "AutoMemory.h"
#include "ChannelControl.h"
#include "EventHandlerImplBase.h"
#include "UCertContext.h"
#include "UChannelChain.h"
#include "UException.h"
#include "UHTTP.h"
#include "UHashTable.h"
#include "TunnelStallLimit.h"
#include "USSLChannel.h"
#include "support/CapturingErrorLog.h"
#include "support/LoopbackListener.h"
#include "support/LoopbackServer.h"
#include "support/ScriptedChannel.h"
#include "support/TestCA.h"

namespace {

std::string str(const CString& text)
{
    return std::string(static_cast<const char*>(text));
}

// A host that answers the three certificate questions as the test says; everything else
// (name resolution) goes to the default behaviour.
class CertificateHost : public UEventHandlerImplBase
{
public:
    int verifyResult = EVENT_RESULT_NOT_HANDLED;  // HandleEvent's answer to the verification
    int verifyAnswer = 0;                         // UCertContext::answer it leaves
    bool verifyThrows = false;                    // throws after leaving its answer
    int verifyEvents = 0;
    std::string verifiedName;

    int clientCertResult = EVENT_RESULT_NOT_HANDLED;
    bool clientCertThrows = false;  // throws after filling the record
    X509* clientCert = nullptr;  // duplicated into the record
    std::string clientKeyDer;    // copied into an OPENSSL_malloc buffer

    int passwordResult = EVENT_RESULT_DONE;
    int noPassPhrase = 0;
    std::string passPhrase;

    int HandleEvent(int event, unsigned int flags, intptr_t pContext1, intptr_t pContext2,
                    const char* szDescr) override
    {
        if (event == EVENT_TYPE_VERIFY_SSL_CERT) {
            ++verifyEvents;
            verifiedName = reinterpret_cast<const char*>(pContext1);
            reinterpret_cast<UCertContext*>(pContext2)->answer = verifyAnswer;
            if (verifyThrows)
                throw UException(-1, "/host", "HandleEvent", 1, "EXCEPTION - %s", "host failed");
            return verifyResult;
        }
        if (event == EVENT_TYPE_SELECT_CLIENT_CERT) {
            UCertContext* record = *reinterpret_cast<UCertContext**>(pContext2);
            if (clientCert != nullptr)
                record->certificate = X509_dup(clientCert);
            if (!clientKeyDer.empty()) {
                record->key = static_cast<unsigned char*>(OPENSSL_malloc(clientKeyDer.size()));
                std::memcpy(record->key, clientKeyDer.data(), clientKeyDer.size());
                record->keyLength = static_cast<int>(clientKeyDer.size());
            }
            if (clientCertThrows)
                throw std::runtime_error("host failed");
            return clientCertResult;
        }
        if (event == EVENT_TYPE_GET_CERT_PASSWORD) {
            *reinterpret_cast<int*>(pContext1) = noPassPhrase;
            *reinterpret_cast<CString*>(pContext2) = passPhrase.c_str();
            return passwordResult;
        }
        return UEventHandlerImplBase::HandleEvent(event, flags, pContext1, pContext2, szDescr);
    }
};

// Puts a host behind g_pEventHandler for one test.
class GlobalHandler
{
public:
    explicit GlobalHandler(IUEventHandler* handler) : m_saved(g_pEventHandler) { g_pEventHandler = handler; }
    ~GlobalHandler() { g_pEventHandler = m_saved; }

private:
    IUEventHandler* m_saved;
};

class TlsChannelTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_ca = new TestCA;
        // The context adds the file named here to the system store.
        setenv("SSL_CERT_FILE", s_ca->caFile().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        unsetenv("SSL_CERT_FILE");
        delete s_ca;
        s_ca = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_ca->ok()) << s_ca->error(); }

    static std::unique_ptr<LoopbackServer> serve(TestCA::Kind kind)
    {
        auto server = std::make_unique<LoopbackServer>(s_ca->leaf(kind).cert, s_ca->leaf(kind).key);
        server->setAnswer({{"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"}});
        return server;
    }

    // A socket + TLS chain to the loopback port; a name or pin only when given.
    static void buildChain(UChannelChain& chain, unsigned short port, const char* serverName = nullptr,
                           const char* pin = nullptr)
    {
        UPropertyList settings;
        settings.setProperty("TunnelHost", "127.0.0.1");
        settings.setProperty("TunnelPort", std::to_string(port).c_str());
        if (serverName != nullptr)
            settings.setProperty("ServerName", serverName);
        if (pin != nullptr)
            settings.setProperty("ServerCertSHA256", pin);
        chain.createChain(U_ENABLE_SOCKET_CHANNEL | U_ENABLE_SSL_CHANNEL, settings);
    }

    // A socket + TLS chain to the loopback port, opened, with a bare GET written to it.
    static IUChannel* openWithRequest(UChannelChain& chain, unsigned short port)
    {
        buildChain(chain, port, "localhost");
        IUChannel* tls = chain.getTopChannel();
        EXPECT_EQ(0, tls->Open()) << str(tls->getLastErrorText());
        const char request[] = "GET / HTTP/1.0\r\n\r\n";
        EXPECT_EQ(static_cast<int>(sizeof request - 1), tls->Write(request, 0, sizeof request - 1));
        return tls;
    }

    // One request through a socket + TLS chain; the chain's last error goes to `error`, and a
    // failure must carry `refusedCode`.
    static int request(unsigned short port, const char* serverName, const char* pin, int& status, CString& error,
                       int refusedCode = USSLChannel::kErrorCertificateRefused)
    {
        UChannelChain chain;
        buildChain(chain, port, serverName, pin);
        UHTTP http(chain.getTopChannel());
        AutoMemory body;
        UHTTPHeaders headers;
        const int result = http.makeRequest("GET /x HTTP/1.0\r\nHost: localhost\r\n\r\n", body, headers);
        status = headers.m_nStatusCode;
        error = chain.getLastErrorText();
        if (result == 0)
            EXPECT_EQ("hello", std::string(static_cast<const char*>(body.m_pBuffer), http.getBodyLength()));
        else
            EXPECT_EQ(refusedCode, chain.getLastErrorCode()) << str(error);
        return result;
    }

    static TestCA* s_ca;
};

TestCA* TlsChannelTest::s_ca = nullptr;

// Reads until the stream ends or fails, as a pump does: a Read that has nothing yet answers
// at once, and isAvailable waits for more (5 s at most). The last Read's result goes to
// `last`.
std::string ReadToTheEnd(IUChannel* tls, int& last)
{
    std::string got;
    char buffer[256];
    do {
        last = tls->Read(buffer, sizeof buffer);
        got.append(buffer, last > 0 ? static_cast<size_t>(last) : 0);
    } while (last > 0 || (last == CHANNEL_NOTHING_YET && tls->isAvailable(5000) > 0));
    return got;
}

enum class Policy { Default, HandlerAccepts, PinnedThisLeaf, PinnedOtherLeaf };

TEST_F(TlsChannelTest, OnlyTrustedOrExplicitlyAcceptedCertificatesConnect)
{
    struct Case
    {
        TestCA::Kind kind;
        const char* reason;  // of a refusal under the default policy
    };
    const Case cases[] = {
        {TestCA::Valid, ""},
        {TestCA::Expired, "certificate has expired"},
        {TestCA::WrongHost, "hostname mismatch"},
        {TestCA::UnknownCA, "unable to get local issuer certificate"},
        {TestCA::SelfSigned, "self-signed certificate"},
    };
    const Policy policies[] = {Policy::Default, Policy::HandlerAccepts, Policy::PinnedThisLeaf,
                               Policy::PinnedOtherLeaf};
    for (const Case& c : cases) {
        for (Policy policy : policies) {
            SCOPED_TRACE(std::string(TestCA::name(c.kind)) + ", policy " + std::to_string(static_cast<int>(policy)));
            CertificateHost host;
            GlobalHandler scope(&host);
            if (policy == Policy::HandlerAccepts) {
                host.verifyResult = EVENT_RESULT_DONE;
                host.verifyAnswer = 1;
            }
            std::string pin;
            if (policy == Policy::PinnedThisLeaf)  // upper case: compared without regard to case
                for (char ch : TestCA::sha256Of(s_ca->leaf(c.kind).cert))
                    pin += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (policy == Policy::PinnedOtherLeaf)
                pin = TestCA::sha256Of(s_ca->leaf(c.kind == TestCA::Valid ? TestCA::Expired : TestCA::Valid).cert);
            ASSERT_EQ(64u, pin.empty() ? 64u : pin.size());

            auto server = serve(c.kind);
            CapturingErrorLog log(1);
            int status = 0;
            CString error;
            const bool expectConnect = c.kind == TestCA::Valid || policy == Policy::HandlerAccepts ||
                                       policy == Policy::PinnedThisLeaf;
            const int result = request(server->port(), "localhost", pin.empty() ? nullptr : pin.c_str(), status, error);
            if (expectConnect) {
                EXPECT_EQ(0, result) << str(error);
                EXPECT_EQ(200, status);
                ASSERT_EQ(1u, server->requests().size());
            } else {
                EXPECT_EQ(-1, result);
                // The request (with whatever cookie it carries) never reaches the server.
                EXPECT_TRUE(server->requests().empty() || server->requests()[0].empty());
                EXPECT_NE(std::string::npos, str(error).find(c.reason)) << str(error);
                EXPECT_TRUE(log.contains("server certificate refused")) << log.text();
            }
            if (c.kind == TestCA::Valid || policy == Policy::PinnedThisLeaf)
                EXPECT_EQ(0, host.verifyEvents);  // nothing to ask
            else
                EXPECT_EQ("localhost", host.verifiedName);
        }
    }
}

// The next connection to a server resumes the last session made with it; a connection under
// another pin (or none) makes a full handshake, whose certificate checks still refuse a leaf
// only the first pin accepted.
TEST_F(TlsChannelTest, TheNextConnectionResumesAndAFullHandshakeStillChecksThePin)
{
    auto server = serve(TestCA::SelfSigned);
    const std::string pin = TestCA::sha256Of(s_ca->leaf(TestCA::SelfSigned).cert);
    const std::string otherPin = TestCA::sha256Of(s_ca->leaf(TestCA::Valid).cert);
    CertificateHost host;  // refuses whatever it is asked
    GlobalHandler scope(&host);
    struct Step
    {
        const char* pin;
        int result;
        int handshakes;
        int resumed;
    };
    const Step steps[] = {
        {pin.c_str(), 0, 1, 0},
        {pin.c_str(), 0, 2, 1},
        {otherPin.c_str(), -1, 2, 1},
        {nullptr, -1, 2, 1},
        {pin.c_str(), 0, 3, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(&step - steps);
        CapturingErrorLog log(1);
        int status = 0;
        CString error;
        EXPECT_EQ(step.result, request(server->port(), "localhost", step.pin, status, error)) << str(error);
        EXPECT_EQ(step.handshakes, server->handshakes());
        EXPECT_EQ(step.resumed, server->resumedHandshakes());
        if (step.result != 0) {
            EXPECT_TRUE(log.contains("self-signed certificate")) << log.text();
        }
    }
}

// A certificate the host accepted when asked is asked about again: its session is not kept.
TEST_F(TlsChannelTest, ASessionTheHostAcceptedIsNotResumed)
{
    auto server = serve(TestCA::SelfSigned);
    CertificateHost host;
    host.verifyResult = EVENT_RESULT_DONE;
    host.verifyAnswer = 1;
    GlobalHandler scope(&host);
    for (int round = 0; round < 2; ++round) {
        CapturingErrorLog log(1);
        int status = 0;
        CString error;
        EXPECT_EQ(0, request(server->port(), "localhost", nullptr, status, error)) << str(error);
    }
    EXPECT_EQ(2, host.verifyEvents);
    EXPECT_EQ(0, server->resumedHandshakes());
}

TEST_F(TlsChannelTest, HandlerAnswersOtherThanAnExplicitAcceptRefuse)
{
    const struct
    {
        int result;
        int answer;
        bool throws;  // the host throws after an accepting answer
    } answers[] = {{EVENT_RESULT_NOT_HANDLED, 1, false},
                   {EVENT_RESULT_FAILED, 1, false},
                   {EVENT_RESULT_DONE, 0, false},
                   {EVENT_RESULT_DONE, 2, false},
                   {EVENT_RESULT_DONE, 1, true}};
    for (const auto& a : answers) {
        SCOPED_TRACE(std::to_string(a.result) + "/" + std::to_string(a.answer) + (a.throws ? " throws" : ""));
        CapturingErrorLog log(1);
        CertificateHost host;
        host.verifyResult = a.result;
        host.verifyAnswer = a.answer;
        host.verifyThrows = a.throws;
        GlobalHandler scope(&host);
        auto server = serve(TestCA::SelfSigned);
        int status = 0;
        CString error;
        if (a.throws) {
            // The exception stays out of OpenSSL; the connection is refused all the same.
            EXPECT_EQ(-1, request(server->port(), "localhost", nullptr, status, error, SSL_ERROR_SSL));
            EXPECT_NE(std::string::npos, str(error).find("certificate verify failed")) << str(error);
            EXPECT_TRUE(log.contains("verify_server_cert_cb()- EXCEPTION")) << log.text();
            EXPECT_TRUE(server->requests().empty() || server->requests()[0].empty());
        } else {
            EXPECT_EQ(-1, request(server->port(), "localhost", nullptr, status, error));
        }
        EXPECT_EQ(1, host.verifyEvents);
    }
}

TEST_F(TlsChannelTest, HostIsCheckedByNameOrByAddressWithServerNameIndicationOnlyForNames)
{
    const struct
    {
        const char* serverName;  // null: the chain's TunnelHost (127.0.0.1) is the name
        TestCA::Kind kind;
        bool connects;
        const char* indication;
    } cases[] = {
        {nullptr, TestCA::Valid, true, ""},            // IP literal, matched by the IP name
        {nullptr, TestCA::WrongHost, false, ""},       // no IP name in it
        {"localhost", TestCA::Valid, true, "localhost"},
        {"LOCALHOST", TestCA::Valid, true, "LOCALHOST"},
        {"other.invalid", TestCA::Valid, false, "other.invalid"},
        {"other.invalid", TestCA::WrongHost, true, "other.invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.serverName ? c.serverName : "(address)") + " " + TestCA::name(c.kind));
        auto server = serve(c.kind);
        int status = 0;
        CString error;
        EXPECT_EQ(c.connects ? 0 : -1, request(server->port(), c.serverName, nullptr, status, error)) << str(error);
        if (c.connects) {
            ASSERT_EQ(1u, server->serverNames().size());
            EXPECT_EQ(c.indication, server->serverNames()[0]);
        }
    }
}

TEST_F(TlsChannelTest, ReopenedChannelStartsAFreshSessionWithTheCurrentName)
{
    auto server = serve(TestCA::Valid);
    UPropertyList settings;
    settings.setProperty("TunnelHost", "127.0.0.1");
    settings.setProperty("TunnelPort", std::to_string(server->port()).c_str());
    settings.setProperty("ServerName", "localhost");
    UChannelChain chain;
    chain.createChain(U_ENABLE_SOCKET_CHANNEL | U_ENABLE_SSL_CHANNEL, settings);
    auto* tls = static_cast<USSLChannel*>(chain.getTopChannel());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        UHTTP http(tls);
        AutoMemory body;
        UHTTPHeaders headers;
        ASSERT_EQ(0, http.makeRequest("GET / HTTP/1.0\r\n\r\n", body, headers)) << str(tls->getLastErrorText());
        EXPECT_EQ(200, headers.m_nStatusCode);
        EXPECT_FALSE(tls->isOpened());  // makeRequest closes after the body
        if (round == 0) {
            UPropertyList properties;
            tls->getProperties(properties);
            EXPECT_EQ("TLSv1.3", str(properties.getValue("TunnelTransportSecurityProto", "")));
            EXPECT_EQ("127.0.0.1", str(properties.getValue("TunnelHost", "")));
            settings.setProperty("ServerName", "LocalHost");
            tls->setProperties(settings);
        }
    }
    EXPECT_EQ(2, server->handshakes());
    EXPECT_EQ((std::vector<std::string>{"localhost", "LocalHost"}), server->serverNames());
}

// The server's count of the application-data records it received (TLS 1.3 inner type).
void CountApplicationRecords(int writing, int, int contentType, const void* bytes, size_t length, SSL*, void* count)
{
    if (writing == 0 && contentType == SSL3_RT_INNER_CONTENT_TYPE && length == 1 &&
        *static_cast<const unsigned char*>(bytes) == SSL3_RT_APPLICATION_DATA)
        ++*static_cast<std::atomic<int>*>(count);
}

// The held writes that a failed send dropped since the last ask, as a pump takes them.
unsigned long long TakeDroppedWrites(IUChannel* channel)
{
    unsigned long long dropped = 0;
    channel->IOControl(CHANNEL_IOCTL_TAKE_DROPPED_WRITES, reinterpret_cast<intptr_t>(&dropped), 0);
    return dropped;
}

// Small writes held back travel as one record, sent on release or before the channel reads
// its answer; the server reads the same bytes either way.
TEST_F(TlsChannelTest, HeldWritesTravelAsOneRecord)
{
    struct Case
    {
        bool hold;
        bool release;
        int records;
    };
    const Case cases[] = {{false, false, 3}, {true, true, 1}, {true, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hold) + std::to_string(c.release));
        auto server = serve(TestCA::Valid);
        std::atomic<int> records{0};
        SSL_CTX_set_msg_callback(server->context(), CountApplicationRecords);
        SSL_CTX_set_msg_callback_arg(server->context(), &records);
        UChannelChain chain;
        buildChain(chain, server->port(), "localhost");
        IUChannel* tls = chain.getTopChannel();
        ASSERT_EQ(0, tls->Open()) << str(tls->getLastErrorText());
        if (c.hold) {
            EXPECT_EQ(CHANNEL_OK, tls->IOControl(CHANNEL_IOCTL_HOLD_WRITES, 1, 0));
        }
        for (const char* piece : {"GET /x HTTP/1.0\r\n", "Host: localhost\r\n", "\r\n"}) {
            const int length = static_cast<int>(std::strlen(piece));
            EXPECT_EQ(length, tls->Write(piece, 0, length));
        }
        if (c.release) {
            EXPECT_EQ(CHANNEL_OK, tls->IOControl(CHANNEL_IOCTL_HOLD_WRITES, 0, 0));
        }
        int last = 0;
        const std::string answer = ReadToTheEnd(tls, last);
        EXPECT_EQ(CHANNEL_PEER_CLOSED, last);
        EXPECT_NE(std::string::npos, answer.find("hello")) << answer;
        ASSERT_EQ(1u, server->requests().size());
        EXPECT_EQ("GET /x HTTP/1.0\r\nHost: localhost\r\n\r\n", server->requests()[0]);
        EXPECT_EQ(c.records, records.load());
        EXPECT_EQ(0u, TakeDroppedWrites(tls));
    }
}

TEST_F(TlsChannelTest, HeldWritesOnATransportThatHasGoneAnswerTheFailure)
{
    // A pump holds a burst and learns from the flush whether it went out: bytes held for a
    // dead connection must not count as sent. It learns too how many of its writes the
    // failed send dropped, each once; a Write that fails drops its own bytes, which its
    // caller knows of.
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "shut down");
        auto server = serve(TestCA::Valid);
        UChannelChain chain;
        IUChannel* tls = openWithRequest(chain, server->port());
        IUChannel* socket = tls->getTransport();
        if (closed)
            socket->Close();
        else
            socket->shutdown(2);
        EXPECT_EQ(CHANNEL_OK, tls->IOControl(CHANNEL_IOCTL_HOLD_WRITES, 1, 0));
        EXPECT_EQ(4, tls->Write("ping", 0, 4));  // held
        EXPECT_EQ(4, tls->Write("pong", 0, 4));
        EXPECT_EQ(CHANNEL_FAILED, tls->IOControl(CHANNEL_IOCTL_HOLD_WRITES, 0, 0));
        EXPECT_EQ(2u, TakeDroppedWrites(tls));
        EXPECT_EQ(0u, TakeDroppedWrites(tls));
        // Held bytes that fill the buffer go out inside a Write: its failure is the Write's.
        EXPECT_EQ(CHANNEL_OK, tls->IOControl(CHANNEL_IOCTL_HOLD_WRITES, 1, 0));
        const std::string piece(4000, 'p');
        int result = 0;
        int writes = 0;
        for (; writes < 8 && result >= 0; ++writes)
            result = tls->Write(piece.data(), 0, static_cast<int>(piece.size()));
        EXPECT_EQ(CHANNEL_FAILED, result);
        EXPECT_EQ(5, writes);  // four held, and the one that found no room for itself
        EXPECT_EQ(4u, TakeDroppedWrites(tls));
        // Nothing is held any more: the release has nothing to drop.
        tls->IOControl(CHANNEL_IOCTL_HOLD_WRITES, 0, 0);
        EXPECT_EQ(0u, TakeDroppedWrites(tls));
    }
}

// Channels share one client context, but a changed trust setting takes effect at once.
TEST_F(TlsChannelTest, ChannelsShareOneContextUntilTheTrustSettingChanges)
{
    auto server = serve(TestCA::Valid);
    auto contextOfOpenChain = [&](UChannelChain& chain) -> SSL_CTX* {
        buildChain(chain, server->port(), "localhost");
        auto* tls = static_cast<USSLChannel*>(chain.getTopChannel());
        EXPECT_EQ(0, tls->Open());
        return tls->session() != nullptr ? SSL_get_SSL_CTX(tls->session()) : nullptr;
    };
    UChannelChain first, second;
    SSL_CTX* shared = contextOfOpenChain(first);
    ASSERT_NE(nullptr, shared);
    EXPECT_EQ(shared, contextOfOpenChain(second));

    // The same certificate under another name: a new context, which trusts it.
    const std::string copy = s_ca->caFile() + ".copy";
    ASSERT_EQ(0, std::system(("cp '" + s_ca->caFile() + "' '" + copy + "'").c_str()));
    setenv("SSL_CERT_FILE", copy.c_str(), 1);
    UChannelChain third;
    EXPECT_NE(shared, contextOfOpenChain(third));
    int status = 0;
    CString error;
    EXPECT_EQ(0, request(server->port(), "localhost", nullptr, status, error)) << str(error);

    // The file emptied in place: its trust is gone for the next connection.
    ASSERT_EQ(0, truncate(copy.c_str(), 0));
    {
        CapturingErrorLog log(1);
        EXPECT_EQ(-1, request(server->port(), "localhost", nullptr, status, error));
    }
    setenv("SSL_CERT_FILE", s_ca->caFile().c_str(), 1);
    unlink(copy.c_str());
}

TEST_F(TlsChannelTest, PropertiesDescribeANegotiatedTls12Cipher)
{
    auto server = serve(TestCA::Valid);
    SSL_CTX_set_max_proto_version(server->context(), TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(server->context(), "ECDHE-ECDSA-AES256-GCM-SHA384");
    UChannelChain chain;
    buildChain(chain, server->port());
    IUChannel* tls = chain.getTopChannel();

    UPropertyList before;
    tls->getProperties(before);
    EXPECT_EQ("", str(before.getValue("TunnelTransportSecurityProto", "")));

    ASSERT_EQ(CHANNEL_OK, tls->Open());
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(static_cast<int>(sizeof request - 1), tls->Write(request, 0, sizeof request - 1));
    UPropertyList after;
    tls->getProperties(after);
    EXPECT_EQ("TLSv1.2", str(after.getValue("TunnelTransportSecurityProto", "")));
    EXPECT_EQ("256", str(after.getValue("TunnelTransportSecurityCipherStrengthInt", "")));
    EXPECT_EQ("ECDH", str(after.getValue("TunnelTransportSecurityExchAlgo", "")));
    EXPECT_EQ("AESGCM(256)", str(after.getValue("TunnelTransportSecurityCipherAlgo", "")));
    EXPECT_EQ("AEAD", str(after.getValue("TunnelTransportSecurityHashAlgo", "")));

    // Zero sizes touch nothing; an open channel's shutdown sends the close notification once.
    EXPECT_EQ(CHANNEL_NOTHING_YET, tls->Read(nullptr, 0));
    EXPECT_EQ(0, tls->Write(request, 0, 0));
    tls->shutdown(1);
    EXPECT_NE(0, SSL_get_shutdown(static_cast<USSLChannel*>(tls)->session()) & SSL_SENT_SHUTDOWN);
    tls->Close();
    EXPECT_EQ(-1, tls->shutdown(2));
    EXPECT_EQ(-1, tls->isAvailable(0));
}

// Only the server's close notification ends the stream in order. Every other end (anyone on
// the path can reset or close a connection; a record that fails its check is tampering) is a
// failure with its cause kept: a reader that relays the stream must not pass it on as a
// complete one.
TEST_F(TlsChannelTest, OnlyTheCloseNotificationEndsTheStreamInOrder)
{
    using Ending = LoopbackServer::Ending;
    const struct
    {
        const char* name;
        Ending ending;
        int result;
        int code;
    } cases[] = {
        {"close notification", Ending::Close, CHANNEL_PEER_CLOSED, ESHUTDOWN},
        {"TCP close alone", Ending::Abrupt, CHANNEL_FAILED, ESHUTDOWN},
        {"TCP reset", Ending::Reset, CHANNEL_FAILED, ECONNRESET},
        {"a record that fails its check", Ending::BadRecord, CHANNEL_FAILED, SSL_ERROR_SSL},
        {"a record cut short", Ending::CutRecord, CHANNEL_FAILED, ESHUTDOWN},
    };
    const std::string answer = "HTTP/1.0 200 OK\r\n\r\nhello";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = serve(TestCA::Valid);
        server->setAnswer({{answer}}, c.ending);
        UChannelChain chain;
        IUChannel* tls = openWithRequest(chain, server->port());
        int result = 0;
        const std::string got = ReadToTheEnd(tls, result);
        EXPECT_EQ(answer, got);
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.code, tls->getLastErrorCode()) << str(tls->getLastErrorText());
    }
}

// The start of a record is no data: a caller that waits with isAvailable waits on the socket
// for the rest, and a Read finds nothing yet at once instead of waiting the socket's receive
// time-out for bytes that may never come.
TEST_F(TlsChannelTest, TheStartOfARecordIsNoData)
{
    auto server = serve(TestCA::Valid);
    const std::string answer = "HTTP/1.0 200 OK\r\n\r\nhello";
    server->setAnswer({{answer}}, LoopbackServer::Ending::CutRecordHeld);
    UChannelChain chain;
    IUChannel* tls = openWithRequest(chain, server->port());
    std::string got;
    char buffer[256];
    while (got.size() < answer.size() && tls->isAvailable(5000) > 0) {
        const int n = tls->Read(buffer, sizeof buffer);
        ASSERT_GE(n, 0);
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(answer, got);
    // The 15 bytes have come (on the socket, or read ahead with the answer).
    SSL* session = static_cast<USSLChannel*>(tls)->session();
    for (int waited = 0; waited < 5000 && !SSL_has_pending(session) && tls->getTransport()->isAvailable(10) == 0;
         waited += 10) {
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CHANNEL_NOTHING_YET, tls->Read(buffer, sizeof buffer));
    EXPECT_EQ(0, tls->isAvailable(0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A pump that waits is woken when the record runs out of time, not at its next idle wait.
    const int push = tls->OnPushEvent();
    EXPECT_GT(push, 0);
    EXPECT_LE(push, static_cast<int>(tunnelStallLimitMs()) * 1000);
}

TEST_F(TlsChannelTest, OldServerRefusesTls11)
{
    auto server = serve(TestCA::Valid);
    SSL_CTX_set_security_level(server->context(), 0);
    SSL_CTX_set_min_proto_version(server->context(), TLS1_VERSION);
    SSL_CTX_set_max_proto_version(server->context(), TLS1_1_VERSION);
    int status = 0;
    CString error;
    UChannelChain chain;
    buildChain(chain, server->port());
    UHTTP http(chain.getTopChannel());
    AutoMemory body;
    UHTTPHeaders headers;
    EXPECT_EQ(-1, http.makeRequest("GET / HTTP/1.0\r\n\r\n", body, headers));
    EXPECT_NE(0, chain.getLastErrorCode());
    EXPECT_FALSE(chain.getLastErrorText().IsEmpty());
    EXPECT_TRUE(server->requests().empty());
    (void)status;
    (void)error;
}

namespace {

// A plain TCP listener on loopback that takes one connection and then closes it after the
// first bytes (a clean close: nothing unread) or keeps it, silent, until it goes.
class SilentPeer
{
public:
    explicit SilentPeer(bool closeAtOnce) : m_listen(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(m_listen, 1);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, closeAtOnce] {
            m_peer = ::accept(m_listen, nullptr, nullptr);
            if (closeAtOnce && m_peer >= 0) {
                char hello[4096];
                (void)!::recv(m_peer, hello, sizeof hello, 0);
                ::close(m_peer);
                m_peer = -1;
            }
        });
    }
    ~SilentPeer()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        if (m_peer >= 0)
            ::close(m_peer);
        ::close(m_listen);
    }
    unsigned short port() const { return m_port; }

private:
    int m_listen;
    int m_peer = -1;
    unsigned short m_port = 0;
    std::thread m_thread;
};

// A TLS 1.2 server on loopback for one client: `talk` runs on the server's own thread over the
// accepted session (blocking, with a receive time-out of 10 s), after which the server sends
// its close notification and closes. wait() returns once the client has gone.
class OneClientTls12Server
{
public:
    OneClientTls12Server(const TestCA::Leaf& leaf, std::function<void(SSL*)> talk)
        : m_ctx(SSL_CTX_new(TLS_server_method()))
    {
        // A client that has gone must not end the test program.
        ::signal(SIGPIPE, SIG_IGN);
        SSL_CTX_set_max_proto_version(m_ctx, TLS1_2_VERSION);
        SSL_CTX_use_certificate_chain_file(m_ctx, leaf.cert.c_str());
        SSL_CTX_use_PrivateKey_file(m_ctx, leaf.key.c_str(), SSL_FILETYPE_PEM);
        m_thread = std::thread([this, talk] { serve(talk); });
    }
    ~OneClientTls12Server()
    {
        ::shutdown(m_listener.fd(), SHUT_RDWR);
        wait();
        SSL_CTX_free(m_ctx);
    }
    unsigned short port() const { return m_listener.port(); }
    void wait()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void serve(const std::function<void(SSL*)>& talk)
    {
        const int fd = m_listener.accept();
        if (fd < 0)
            return;
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        SSL* ssl = SSL_new(m_ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            talk(ssl);
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ERR_clear_error();
        ::close(fd);
    }

    SSL_CTX* m_ctx;
    LoopbackListener m_listener{1};
    std::thread m_thread;
};

// A server that asks for a new handshake while its one client sends, as a gateway may: it
// reads `renegotiateAfter` bytes, asks, and sends a piece of answer at once and another a
// little later, while the client's hello is on its way; then it reads on (the handshake runs
// inside its reads) until `total` bytes or the connection's end.
class RenegotiatingServer
{
public:
    RenegotiatingServer(const TestCA::Leaf& leaf, size_t renegotiateAfter, size_t total)
        : m_server(leaf, [this, renegotiateAfter, total](SSL* ssl) { talk(ssl, renegotiateAfter, total); })
    {
    }
    unsigned short port() const { return m_server.port(); }
    // Once it has read `total` bytes, or the client has gone: what it read, and whether the
    // handshake it asked for finished.
    size_t received() { return m_server.wait(), m_received; }
    bool renegotiated() { return m_server.wait(), m_renegotiated; }

private:
    void talk(SSL* ssl, size_t renegotiateAfter, size_t total)
    {
        char buffer[16384];
        bool asked = false;
        while (m_received < total) {
            if (!asked && m_received >= renegotiateAfter) {
                asked = SSL_renegotiate(ssl) == 1 && SSL_write(ssl, "answer", 6) == 6;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (!asked || SSL_write(ssl, "answer", 6) != 6)
                    break;
            }
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0)
                break;
            m_received += static_cast<size_t>(n);
            m_renegotiated = asked && SSL_renegotiate_pending(ssl) == 0;
        }
    }

    size_t m_received = 0;
    bool m_renegotiated = false;
    OneClientTls12Server m_server;  // last: its thread uses the members above
};

// A server's name callback that knows no name.
int RefuseEveryName(SSL*, int* alert, void*)
{
    *alert = SSL_AD_UNRECOGNIZED_NAME;
    return SSL_TLSEXT_ERR_ALERT_FATAL;
}

// The byte at `offset` of a stream that HeldRenegotiation sends: a running pattern, so that a
// byte lost, doubled or moved shows.
char PatternByte(size_t offset)
{
    return static_cast<char>('a' + offset % 23);
}

// A server that, once its one client has sent a byte, asks for a new handshake and sends
// `burst` bytes of the pattern; then it holds its answer to the client's hello, sending another
// burst at each more(), until answer(). From then on it reads to the end of the stream and
// answers the client's end with its own close notification.
class HeldRenegotiation
{
public:
    HeldRenegotiation(const TestCA::Leaf& leaf, size_t burst)
        : m_burst(burst), m_server(leaf, [this](SSL* ssl) { talk(ssl); })
    {
    }
    ~HeldRenegotiation() { answer(); }
    unsigned short port() const { return m_server.port(); }
    void more()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_moreAsked;
        m_changed.notify_all();
    }
    void answer()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_answer = true;
        m_changed.notify_all();
    }
    // Bytes its socket has taken so far.
    size_t written() const { return m_written; }
    // Once the client has gone: whether its stream ended with its close notification.
    bool closedInOrder() { return m_server.wait(), m_closedInOrder; }

private:
    bool sendBurst(SSL* ssl)
    {
        std::string bytes(m_burst, '\0');
        for (char& byte : bytes)
            byte = PatternByte(m_sent++);
        for (size_t done = 0; done < bytes.size();) {
            const int n = SSL_write(ssl, bytes.data() + done, static_cast<int>(std::min<size_t>(bytes.size() - done, 16384)));
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
            m_written += static_cast<size_t>(n);
        }
        return true;
    }
    void talk(SSL* ssl)
    {
        char buffer[16384];
        if (SSL_read(ssl, buffer, 1) != 1 || SSL_renegotiate(ssl) != 1)
            return;
        for (unsigned bursts = 0;;) {
            if (!sendBurst(ssl))
                break;
            std::unique_lock<std::mutex> hold(m_lock);
            m_changed.wait(hold, [&] { return m_answer || m_moreAsked > bursts; });
            if (m_moreAsked == bursts)
                break;
            ++bursts;
        }
        int n;
        while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
        }
        m_closedInOrder = SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
    }

    const size_t m_burst;
    size_t m_sent = 0;
    std::atomic<size_t> m_written{0};
    std::mutex m_lock;
    std::condition_variable m_changed;
    unsigned m_moreAsked = 0;  // under m_lock
    bool m_answer = false;     // under m_lock
    bool m_closedInOrder = false;
    OneClientTls12Server m_server;  // last: its thread uses the members above
};

// Opens a socket + TLS chain to a HeldRenegotiation server, sends it the byte it waits for and
// reads until the server's request for a new handshake has been taken (our hello is on its
// way). What came meanwhile goes to `got`.
IUChannel* OpenIntoARenegotiation(UChannelChain& chain, unsigned short port, std::string& got)
{
    UPropertyList settings;
    settings.setProperty("TunnelHost", "127.0.0.1");
    settings.setProperty("TunnelPort", std::to_string(port).c_str());
    settings.setProperty("ServerName", "localhost");
    chain.createChain(U_ENABLE_SOCKET_CHANNEL | U_ENABLE_SSL_CHANNEL, settings);
    IUChannel* tls = chain.getTopChannel();
    EXPECT_EQ(0, tls->Open()) << str(tls->getLastErrorText());
    EXPECT_EQ(1, tls->Write("!", 0, 1)) << str(tls->getLastErrorText());
    SSL* session = static_cast<USSLChannel*>(tls)->session();
    char buffer[5];
    while (!SSL_renegotiate_pending(session) && tls->isAvailable(5000) > 0) {
        const int n = tls->Read(buffer, sizeof buffer);
        if (n < 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_TRUE(SSL_renegotiate_pending(session));
    return tls;
}

// The time a write into `tls`'s socket may wait, which bounds the finishing of a handshake the
// server asked for; 0: none set (the channel's own then).
void SetSendTimeout(IUChannel* tls, int ms)
{
    timeval bound{ms / 1000, (ms % 1000) * 1000};
    ASSERT_EQ(0, ::setsockopt(tls->getTransport()->getWriteHandle(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound));
}

// Whether `got` is the start of the server's pattern.
bool IsThePattern(const std::string& got)
{
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != PatternByte(i))
            return false;
    return true;
}

}  // namespace

// What a failed TLS connection leaves as the chain's last error, which the gateway requests
// (the heartbeat among them) report.
TEST_F(TlsChannelTest, TransportFailuresKeepTheirCauseAsCodeAndText)
{
    enum Peer { ClosesAtOnce, StaysSilent, RefusesTheName, Serves };
    const struct
    {
        const char* name;
        Peer peer;
        std::string serverName;
        int code;
        const char* text;  // a part of the text
    } cases[] = {
        {"the peer closes during the handshake", ClosesAtOnce, "localhost", ESHUTDOWN,
         "Cannot send after transport endpoint shutdown"},
        {"the peer never answers", StaysSilent, "localhost", ETIMEDOUT,
         "request deadline passed while waiting for the TLS peer"},
        {"the server refuses the name", RefusesTheName, "unknown.invalid", SSL_ERROR_SSL, "unrecognized name"},
        {"a name too long to indicate", Serves, std::string(300, 'a'), USSLChannel::kErrorInit,
         "server name not accepted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SilentPeer> plain;
        std::unique_ptr<LoopbackServer> tls;
        unsigned short port = 0;
        if (c.peer == ClosesAtOnce || c.peer == StaysSilent) {
            plain = std::make_unique<SilentPeer>(c.peer == ClosesAtOnce);
            port = plain->port();
        } else {
            tls = serve(TestCA::Valid);
            if (c.peer == RefusesTheName)
                SSL_CTX_set_tlsext_servername_callback(tls->context(), &RefuseEveryName);
            port = tls->port();
        }
        CapturingErrorLog log(1);
        UChannelChain chain;
        buildChain(chain, port, c.serverName.c_str());
        UHTTP http(chain.getTopChannel());
        http.setRequestDeadlineMs(300);
        AutoMemory body;
        UHTTPHeaders headers;
        EXPECT_NE(0, http.makeRequest("GET / HTTP/1.0\r\n\r\n", body, headers));
        EXPECT_EQ(c.code, chain.getLastErrorCode());
        EXPECT_NE(std::string::npos, str(chain.getLastErrorText()).find(c.text)) << str(chain.getLastErrorText());
    }
}

// A transport without a descriptor fails Open before any OpenSSL object is made.
TEST(TlsChannel, OpenFailsWithoutADescriptorAndErrorNamesAreKnown)
{
    ScriptedChannel transport;  // no read handle
    USSLChannel tls(&transport);
    EXPECT_EQ(CHANNEL_FAILED, tls.Open());
    EXPECT_EQ(nullptr, tls.session());
    EXPECT_EQ("SSL_ERROR-9", str(SGetSSLErrorName(SSL_ERROR_WANT_ASYNC)));  // no name of its own
    EXPECT_EQ("SSL_ERROR_ZERO_RETURN", str(SGetSSLErrorName(SSL_ERROR_ZERO_RETURN)));
}

TEST(TlsChannel, ATransportWithNothingYetIsNotAnErrorWhateverTheErrorQueueHolds)
{
    int pair[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    ScriptedChannel peer;
    peer.readHandle = pair[0];
    peer.script({{"\x16\x03\x03", 60000}});  // the server's answer is not there yet
    USSLChannel tls(&peer);
    ASSERT_EQ(CHANNEL_OK, tls.Open());
    int64_t receivedBefore = 0, received = 0, sent = 0;
    tls.getStatistics(receivedBefore, sent);
    for (int round = 0; round < 2; ++round) {
        ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);  // stale, from some earlier call
        char buffer[16];
        EXPECT_EQ(CHANNEL_NOTHING_YET, tls.Read(buffer, sizeof buffer));
    }
    tls.getStatistics(received, sent);
    EXPECT_GT(peer.written().size(), 0u);  // the client hello went out
    EXPECT_GT(sent, 0);
    EXPECT_EQ(receivedBefore, received);
    ERR_clear_error();
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST_F(TlsChannelTest, ExplicitHandshakeWithTheInformationCallback)
{
    auto server = serve(TestCA::Valid);
    UChannelChain chain;
    buildChain(chain, server->port(), "localhost");
    auto* tls = static_cast<USSLChannel*>(chain.getTopChannel());
    EXPECT_EQ(-1, tls->Connect());  // no session before Open
    ASSERT_EQ(CHANNEL_OK, tls->Open());
    EXPECT_EQ(CHANNEL_OK, tls->Connect());
    UPropertyList properties;
    tls->getProperties(properties);
    EXPECT_EQ("TLSv1.3", str(properties.getValue("TunnelTransportSecurityProto", "")));
}

TEST(CertificateFingerprint, OnlyExactly64HexDigitsArePinned)
{
    const std::string good(64, 'A');
    EXPECT_EQ(std::string(64, 'a'), str(SNormaliseCertSHA256(good.c_str())));
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(62, 'a') + ":a",
                                  std::string(63, 'a') + "g", std::string()}) {
        EXPECT_TRUE(SNormaliseCertSHA256(bad.c_str()).IsEmpty()) << bad;
    }

    // The variable as the desktop program hands it over; a malformed value pins nothing and
    // says so in the log.
    const char* const kMalformed = "TRELK_GATEWAY_CERT_SHA256 is not 64 hexadecimal digits; no certificate is pinned";
    struct {
        const char* value;  // null: unset
        std::string pinned;
        bool logged;
    } variables[] = {
        {good.c_str(), std::string(64, 'a'), false},
        {"ab:cd", "", true},
        {"", "", false},
        {nullptr, "", false},
    };
    for (const auto& v : variables) {
        SCOPED_TRACE(v.value ? v.value : "unset");
        if (v.value)
            setenv(PINNED_CERT_VARIABLE, v.value, 1);
        else
            unsetenv(PINNED_CERT_VARIABLE);
        CapturingErrorLog log;
        EXPECT_EQ(v.pinned, str(SGetPinnedGatewayCertSHA256()));
        EXPECT_EQ(v.logged, log.contains(kMalformed)) << log.text();
    }
    unsetenv(PINNED_CERT_VARIABLE);
}

// The client-certificate and pass-phrase callbacks, called as the library would.
class CallbackTest : public TlsChannelTest
{
protected:
    void SetUp() override
    {
        TlsChannelTest::SetUp();
        m_ctx = SSL_CTX_new(TLS_client_method());
        m_ssl = SSL_new(m_ctx);
        SSL_set_ex_data(m_ssl, 0, &m_channel);
        m_channel.setEventHandler(&m_host);
    }
    void TearDown() override
    {
        SSL_free(m_ssl);
        SSL_CTX_free(m_ctx);
        X509_free(m_host.clientCert);
    }

    static X509* loadCert(const std::string& file)
    {
        FILE* f = std::fopen(file.c_str(), "r");
        X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        return cert;
    }
    static std::string loadKeyDer(const std::string& file)
    {
        FILE* f = std::fopen(file.c_str(), "r");
        EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        unsigned char* der = nullptr;
        const int length = i2d_PrivateKey(key, &der);
        std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
        OPENSSL_free(der);
        EVP_PKEY_free(key);
        return bytes;
    }

    CertificateHost m_host;
    USSLChannel m_channel;
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
};

TEST_F(CallbackTest, ClientCertificateAnswers)
{
    const std::string certFile = s_ca->leaf(TestCA::Valid).cert;
    enum Fault { None, HostThrows, NoOutputs, NoChannel };
    const struct
    {
        int result;
        bool giveCert;
        const char* key;  // "good", "bad" or ""
        Fault fault;
        int expected;
        const char* logged;  // when not empty
    } cases[] = {
        {EVENT_RESULT_NOT_HANDLED, false, "", None, 0, ""},
        {EVENT_RESULT_FAILED, false, "", None, -1, ""},
        {EVENT_RESULT_DONE, true, "good", None, 1, ""},
        {EVENT_RESULT_DONE, true, "bad", None, 0, "Pkey decode failed"},
        // Nothing handed out, and no exception crosses the library.
        {EVENT_RESULT_DONE, true, "good", HostThrows, 0, "get_client_cert_cb() - EXCEPTION, host failed"},
        {EVENT_RESULT_DONE, true, "good", NoOutputs, 0, "Invalid argument"},
        {EVENT_RESULT_DONE, true, "good", NoChannel, 0, "Invalid context"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.result) + " " + c.key + " fault " + std::to_string(c.fault));
        CapturingErrorLog log(63);
        X509_free(m_host.clientCert);
        m_host.clientCert = c.giveCert ? loadCert(certFile) : nullptr;
        m_host.clientCertResult = c.result;
        m_host.clientCertThrows = c.fault == HostThrows;
        m_host.clientKeyDer = std::string(c.key) == "good" ? loadKeyDer(s_ca->leaf(TestCA::Valid).key)
                              : std::string(c.key) == "bad" ? std::string("not a key")
                                                            : std::string();
        X509* cert = nullptr;
        EVP_PKEY* key = nullptr;
        SSL* unowned = c.fault == NoChannel ? SSL_new(m_ctx) : nullptr;  // no channel attached
        const int answer = c.fault == NoOutputs ? USSLChannel::get_client_cert_cb(m_ssl, nullptr, nullptr)
                                                : USSLChannel::get_client_cert_cb(unowned ? unowned : m_ssl, &cert, &key);
        SSL_free(unowned);
        EXPECT_EQ(c.expected, answer);
        EXPECT_EQ(c.expected == 1, cert != nullptr);
        EXPECT_EQ(c.expected == 1, key != nullptr);
        if (cert != nullptr) {
            EXPECT_EQ(0, X509_cmp(cert, m_host.clientCert));
        }
        if (*c.logged != '\0') {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
        X509_free(cert);
        EVP_PKEY_free(key);
    }
}

// A server that asks for a client certificate names its CAs: the host is asked, and its
// certificate and key go out in the handshake.
TEST_F(TlsChannelTest, AServerThatAsksForAClientCertificateGetsTheHostsChoice)
{
    CertificateHost host;
    host.clientCertResult = EVENT_RESULT_DONE;
    FILE* pem = std::fopen(s_ca->leaf(TestCA::Valid).cert.c_str(), "r");
    host.clientCert = PEM_read_X509(pem, nullptr, nullptr, nullptr);
    std::fclose(pem);
    pem = std::fopen(s_ca->leaf(TestCA::Valid).key.c_str(), "r");
    EVP_PKEY* privateKey = PEM_read_PrivateKey(pem, nullptr, nullptr, nullptr);
    std::fclose(pem);
    unsigned char* der = nullptr;
    const int derLength = i2d_PrivateKey(privateKey, &der);
    host.clientKeyDer.assign(reinterpret_cast<char*>(der), static_cast<size_t>(derLength));
    OPENSSL_free(der);
    EVP_PKEY_free(privateKey);
    GlobalHandler scope(&host);

    auto server = serve(TestCA::Valid);
    SSL_CTX_set_client_CA_list(server->context(), SSL_load_client_CA_file(s_ca->caFile().c_str()));
    SSL_CTX_set_verify(server->context(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       [](int, X509_STORE_CTX*) { return 1; });
    CapturingErrorLog log(63);
    int status = 0;
    CString error;
    EXPECT_EQ(0, request(server->port(), "localhost", nullptr, status, error)) << str(error);
    EXPECT_EQ(200, status);
    EXPECT_TRUE(log.contains("uEventHandlerSelectClientCert return, 0")) << log.text();
    EXPECT_FALSE(log.contains("client CA list info")) << "the server named its CAs";
    EXPECT_FALSE(log.contains("No client CA issuers info in list"));
    X509_free(host.clientCert);
}

TEST_F(CallbackTest, PassPhraseMustFitTheBuffer)
{
    GlobalHandler scope(&m_host);
    const struct
    {
        std::string passPhrase;
        int size;
        int expected;
    } cases[] = {
        {"secret", 6, 6},
        {"secret", 5, 0},
        {std::string(257, 'p'), 1024, 0},
        {std::string(256, 'p'), 1024, 256},
        {"secret", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.passPhrase.size());
        m_host.passPhrase = c.passPhrase;
        std::string buffer(1024, 'x');
        EXPECT_EQ(c.expected, USSLChannel::pem_passwd_cb(&buffer[0], c.size, 0, nullptr));
        if (c.expected > 0) {
            EXPECT_EQ(c.passPhrase, buffer.substr(0, static_cast<size_t>(c.expected)));
        }
    }
    m_host.noPassPhrase = 1;
    char buffer[16];
    EXPECT_EQ(0, USSLChannel::pem_passwd_cb(buffer, sizeof buffer, 0, nullptr));
}

}  // namespace

// A TLS 1.2 server may ask for a new handshake in the middle of a stream, and send data
// before it answers the client's hello. The library fails the connection when that data meets
// a handshake that a write drives: the write leaves the handshake to reads, which keep the
// data for Read, and the whole upload arrives.
TEST_F(TlsChannelTest, ARenegotiationWhileTheClientSendsLosesNothing)
{
    constexpr size_t kTotal = 1 << 20;
    constexpr size_t kPiece = 1024;
    RenegotiatingServer server(s_ca->leaf(TestCA::Valid), 64 * 1024, kTotal);
    UChannelChain chain;
    buildChain(chain, server.port(), "localhost");
    IUChannel* tls = chain.getTopChannel();
    ASSERT_EQ(0, tls->Open()) << str(tls->getLastErrorText());
    std::string answer;
    // As the pump does: the stream is read whenever it has something; in reads shorter than
    // what was kept, which give it on from where the last one stopped.
    const auto takeWhatIsThere = [&] {
        char buffer[5];
        for (int n = 0; tls->isAvailable(0) > 0 && (n = tls->Read(buffer, sizeof buffer)) > 0;)
            answer.append(buffer, static_cast<size_t>(n));
    };
    const std::string piece(kPiece, 'u');
    int written = 0;
    for (size_t sent = 0; sent < kTotal && written >= 0; sent += kPiece) {
        written = tls->Write(piece.data(), 0, static_cast<int>(kPiece));
        takeWhatIsThere();
    }
    EXPECT_EQ(static_cast<int>(kPiece), written) << str(tls->getLastErrorText());
    EXPECT_EQ(kTotal, server.received());
    EXPECT_TRUE(server.renegotiated());
    takeWhatIsThere();
    EXPECT_EQ("answeranswer", answer);
    tls->shutdown(2);
}

// Our end while a handshake the server asked for waits for its answer: the close notification
// cannot go in the middle of it, so the end finishes the handshake first, within the socket's
// send time-out as a write does, keeping what the server sent meanwhile; a server that does
// not answer by then gets our end as a bare FIN, and the last error says why.
TEST_F(TlsChannelTest, OurEndFinishesAHandshakeTheServerAskedForBeforeItsCloseNotification)
{
    constexpr size_t kBurst = 3000;
    const struct
    {
        const char* name;
        bool answers;
    } cases[] = {{"the server answers", true}, {"the server holds its answer", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldRenegotiation server(s_ca->leaf(TestCA::Valid), kBurst);
        if (c.answers)
            server.answer();
        UChannelChain chain;
        std::string got;
        IUChannel* tls = OpenIntoARenegotiation(chain, server.port(), got);
        if (!c.answers)
            SetSendTimeout(tls, 300);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(0, tls->shutdown(1));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        if (c.answers) {
            int last = 0;
            got += ReadToTheEnd(tls, last);
            EXPECT_EQ(CHANNEL_PEER_CLOSED, last) << str(tls->getLastErrorText());
            EXPECT_EQ(kBurst, got.size());
            EXPECT_TRUE(IsThePattern(got));
        } else {
            EXPECT_EQ(ETIMEDOUT, tls->getLastErrorCode()) << str(tls->getLastErrorText());
            server.answer();
        }
        EXPECT_EQ(c.answers, server.closedInOrder());
    }
}

// Reads kept while the handshake a server asked for is finished stay bounded however far the
// reader lags: here each finishing runs out of time (the server holds its answer) while the
// server sends on, and the reader leaves a little of each burst for later. The part given
// already is dropped as the reader goes, so the channel holds about what it has still to give,
// never the whole history; and nothing is lost, doubled or reordered.
TEST_F(TlsChannelTest, ReadsKeptThroughARenegotiationStayBoundedWhileTheReaderLags)
{
    constexpr size_t kBurst = 32 * 1024;
    constexpr size_t kLag = 4096;
    constexpr size_t kRounds = 8;
    HeldRenegotiation server(s_ca->leaf(TestCA::Valid), kBurst);
    UChannelChain chain;
    std::string got;
    IUChannel* tls = OpenIntoARenegotiation(chain, server.port(), got);
    auto* channel = static_cast<USSLChannel*>(tls);
    SetSendTimeout(tls, 300);
    size_t mostHeld = 0;
    for (size_t round = 1; round <= kRounds; ++round) {
        if (round > 1)
            server.more();
        // The whole burst is on its way first: each finishing keeps one.
        for (int waited = 0; server.written() < round * kBurst && waited < 10000; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(round * kBurst, server.written());
        // The write waits for the handshake's end, keeping the burst, and runs out of time.
        EXPECT_EQ(CHANNEL_FAILED, tls->Write("x", 0, 1));
        EXPECT_EQ(ETIMEDOUT, tls->getLastErrorCode()) << str(tls->getLastErrorText());
        mostHeld = std::max(mostHeld, channel->keptReadBytes());
        char buffer[8192];
        const size_t wanted = round * kBurst - kLag;
        while (got.size() < wanted && tls->isAvailable(0) > 0) {
            const int n = tls->Read(buffer, static_cast<int>(std::min(sizeof buffer, wanted - got.size())));
            ASSERT_GE(n, 0) << str(tls->getLastErrorText());
            got.append(buffer, static_cast<size_t>(n));
        }
        mostHeld = std::max(mostHeld, channel->keptReadBytes());
    }
    // Twice a burst with a read's room: what the reader has still to take, and at most as much
    // again of what it took.
    EXPECT_LE(mostHeld, 2 * (kBurst + 16384));
    server.answer();
    SetSendTimeout(tls, 0);
    EXPECT_EQ(0, tls->shutdown(1));
    int last = 0;
    got += ReadToTheEnd(tls, last);
    EXPECT_EQ(CHANNEL_PEER_CLOSED, last) << str(tls->getLastErrorText());
    EXPECT_EQ(kRounds * kBurst, got.size());
    EXPECT_TRUE(IsThePattern(got));
    EXPECT_TRUE(server.closedInOrder());
}
