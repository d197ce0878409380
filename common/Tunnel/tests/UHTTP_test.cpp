// The HTTP request client against scripted answers, a plain loopback server and byte streams.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "AutoMemory.h"
#include "EventHandlerImplBase.h"
#include "UChannelChain.h"
#include "UHTTP.h"
#include "UHashTable.h"
#include "support/CapturingErrorLog.h"
#include "support/LoopbackServer.h"
#include "support/ScriptedChannel.h"

namespace {

// Most cases send this request. It ends in CRLF CRLF, so its head is complete, and the cases check
// that the transport received exactly these bytes.
const char kRequest[] = "GET /x HTTP/1.0\r\nHost: gw\r\n\r\n";

// Stops at the first NUL, which suits header strings but not bodies; bodies go through bodyOf
// instead.
std::string str(const CString& text)
{
    return std::string(static_cast<const char*>(text));
}

// Takes getBodyLength bytes rather than reading up to a NUL, so a body such as "a\0b" compares in
// full.
std::string bodyOf(const AutoMemory& body, const UHTTP& http)
{
    return std::string(static_cast<const char*>(body.m_pBuffer), http.getBodyLength());
}

TEST(HTTPClient, AnswersAreReadWithinTheirFraming)
{
    // Each answer is what the peer sends. endResult is what Read returns once the script runs out,
    // and result, status and body are what makeRequest must give. Content-Length bounds the body
    // both ways: a length of 2 over "hello" keeps "he", while 10 promised and 5 received fails
    // with -1 yet keeps "hello". Only CRLF CRLF ends the head, so "\n\n" leaves an empty body, and
    // an answer without one complete line gives status 0.
    const struct
    {
        const char* name;
        // In the binary case the explicit 41 (17 + 19 + 2 + 3 bytes) keeps the NUL inside "a\0b",
        // which the const char* constructor would cut off.
        std::string answer;
        int endResult;  // what Read answers after the script
        int result;
        int status;
        std::string body;
    } cases[] = {
        {"length", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", CHANNEL_PEER_CLOSED, 0, 200, "hello"},
        {"length, more bytes follow", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhello",
         CHANNEL_PEER_CLOSED, 0, 200, "he"},
        {"no length: read to the close", "HTTP/1.1 404\r\nServer: x\r\n\r\nnot here\n",
         CHANNEL_PEER_CLOSED, 0, 404, "not here\n"},
        {"truncated body", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nhello", CHANNEL_PEER_CLOSED, -1, 200, "hello"},
        {"closed after the status line", "HTTP/1.0 204 No Content\r\n", CHANNEL_PEER_CLOSED, 0, 204, ""},
        {"closed after a header line", "HTTP/1.0 302 Found\r\nLocation: /y\r\n", CHANNEL_FAILED, 0, 302, ""},
        {"LF LF does not end the header", "HTTP/1.0 200 OK\n\nbody", CHANNEL_PEER_CLOSED, 0, 200, ""},
        {"closed before any line", "HTTP/1.0 200", CHANNEL_PEER_CLOSED, -1, 0, ""},
        {"nothing at all", "", CHANNEL_PEER_CLOSED, -1, 0, ""},
        {"zero length", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", CHANNEL_PEER_CLOSED, 0, 200, ""},
        {"binary body", std::string("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\na\0b", 41),
         CHANNEL_PEER_CLOSED, 0, 200, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        // Every answer is replayed under three piece sizes handed to ScriptedChannel::cut, so the
        // framing result cannot depend on how the bytes are split across reads.
        for (size_t piece : {size_t(0), size_t(1), size_t(7)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            ScriptedChannel peer;
            peer.script(ScriptedChannel::cut(c.answer, piece));
            peer.endResult = c.endResult;
            UHTTP http(&peer);
            AutoMemory body;
            UHTTPHeaders headers;
            EXPECT_EQ(c.result, http.makeRequest(kRequest, body, headers));
            EXPECT_EQ(kRequest, peer.written());
            EXPECT_EQ(c.status, headers.m_nStatusCode);
            // A status of 0 means no status line was parsed, so body and close count are checked
            // only once one was. The body must then carry a NUL just past its length, and the
            // transport must be closed exactly once.
            if (c.status != 0) {
                EXPECT_EQ(c.body, bodyOf(body, http));
                EXPECT_EQ('\0', static_cast<const char*>(body.m_pBuffer)[http.getBodyLength()]);
                EXPECT_EQ(1, peer.closes);
            }
        }
    }
}

TEST(HTTPClient, HeaderItemsKeepTheirBytes)
{
    ScriptedChannel peer;
    // Three items survive because the line without a colon is dropped. Names match regardless of
    // case, while values keep the space after the colon and the trailing CR. The status line is
    // kept upper-cased, with its CR.
    peer.script({{"HTTP/1.0 301 moved\r\nLocation:/x\r\nno colon here\r\nContent-Length: 0\r\nX-Empty:\r\n\r\n"}});
    UHTTP http(&peer);
    AutoMemory body;
    UHTTPHeaders headers;
    ASSERT_EQ(0, http.makeRequest(kRequest, body, headers));
    EXPECT_EQ("HTTP/1.0 301 MOVED\r", str(headers.m_strStatusLine));
    EXPECT_EQ("HTTP/1.0", str(headers.m_strVersion));
    ASSERT_EQ(3, headers.m_items.getCount());
    CString value;
    EXPECT_EQ(1, headers.getHeader("location", value));
    EXPECT_EQ("/x\r", str(value));
    EXPECT_EQ(1, headers.getHeader("content-LENGTH", value));
    EXPECT_EQ(" 0\r", str(value));
    EXPECT_EQ(1, headers.getHeader("X-Empty", value));
    EXPECT_EQ("\r", str(value));
    EXPECT_EQ(0, headers.getHeader("Server", value));
}

TEST(HTTPClient, StatusLineWithoutBlankKeepsThePreviousCode)
{
    UHTTPHeaders headers;
    headers.m_nStatusCode = 77;
    // parseHeader sets the status code only when the status line has a blank after the version;
    // "HTTP/1.0" alone still parses but leaves the earlier 77. A buffer without any line feed, the
    // empty one included, is rejected.
    UHTTPHeaderBuffer raw("HTTP/1.0\nA: b\n");
    ASSERT_TRUE(parseHeader(raw, headers));
    EXPECT_EQ(77, headers.m_nStatusCode);
    UHTTPHeaderBuffer none("no line feed");
    EXPECT_FALSE(parseHeader(none, headers));
    UHTTPHeaderBuffer empty("");
    EXPECT_FALSE(parseHeader(empty, headers));
}

TEST(HTTPClient, LimitsEndTheRequest)
{
    struct Case
    {
        const char* name;
        std::string answer;
        const char* logText;
        int closes;            // the header phase leaves the transport open
        bool keepsBody;        // the bytes up to the limit stay, NUL-terminated
    };
    // Minimal head with its blank line, so every byte appended after it counts as body.
    const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
    const Case cases[] = {
        {"over-long header", "HTTP/1.0 200 OK\r\nX: " + std::string(32768, 'a'),
         "header length exceeded maximum allowed value. Abort.", 0, false},
        {"over-long body", head + std::string(512500, 'b'), "response length exceeded maximum allowed value. Abort.", 1,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingErrorLog log(1);
        ScriptedChannel peer;
        // Both answers arrive in 4096-byte pieces. The header case never ends its head and trips
        // the header limit on one 32768-byte value; the body case trips the response limit.
        peer.script(ScriptedChannel::cut(c.answer, 4096));
        UHTTP http(&peer);
        AutoMemory body;
        UHTTPHeaders headers;
        EXPECT_EQ(-1, http.makeRequest(kRequest, body, headers));
        EXPECT_TRUE(log.contains(c.logText)) << log.text();
        EXPECT_EQ(c.closes, peer.closes);
        if (c.keepsBody) {
            const std::string kept = bodyOf(body, http);
            EXPECT_GT(kept.size(), UHTTP::kBodyLimit - 1000);
            EXPECT_LE(kept.size(), UHTTP::kBodyLimit);
            EXPECT_EQ(std::string::npos, kept.find_first_not_of('b'));
            EXPECT_EQ('\0', static_cast<const char*>(body.m_pBuffer)[kept.size()]);
        } else {
            // A header that hits its limit leaves no body at all.
            EXPECT_EQ(0u, http.getBodyLength());
        }
    }
}

TEST(HTTPClient, OneDeadlineBoundsAServerThatTrickles)
{
    const struct
    {
        const char* name;
        std::string answer;
    } cases[] = {
        {"header", "HTTP/1.0 200 OK\r\nX: " + std::string(200, 'a')},
        {"body", "HTTP/1.0 200 OK\r\n\r\n" + std::string(200, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingErrorLog log(1);
        ScriptedChannel peer;
        // The header case sends 20 bytes of "HTTP/1.0 200 OK\r\nX: " and then 200 more; the body
        // case sends a 19-byte head and then 200. At one byte every 20 ms after the first 20, the
        // trickle would take about 4 s. Ending under 3 s therefore shows that the 300 ms deadline
        // bounds the whole request, not each read.
        std::deque<ScriptedChannel::ReadStep> drip = ScriptedChannel::cut(c.answer, 1);
        for (size_t i = 20; i < drip.size(); ++i)  // the first bytes at once, then one every 20 ms
            drip[i].delayMs = 20;
        peer.script(drip);
        UHTTP http(&peer);
        http.setRequestDeadlineMs(300);
        AutoMemory body;
        UHTTPHeaders headers;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(-1, http.makeRequest(kRequest, body, headers));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_TRUE(log.contains("response deadline passed")) << log.text();
        // The deadline went down to the transport and was withdrawn afterwards.
        EXPECT_EQ(2, peer.deadlineCalls);
        EXPECT_EQ(0u, peer.deadline);
    }
}

TEST(HTTPClient, TransportFailuresAreReported)
{
    // A failed open and a failed write both end the request. So does a write that reports only 3
    // of the request's bytes; each leaves its own log line.
    const struct
    {
        const char* name;
        int openResult;
        int writeResult;
        const char* logText;
    } cases[] = {
        {"open", CHANNEL_FAILED, 0, "error m_iTransport->Open()"},
        {"send", CHANNEL_OK, CHANNEL_FAILED, "send request error"},
        {"short send", CHANNEL_OK, 3, "send request error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingErrorLog log(1);
        ScriptedChannel peer;
        peer.openResult = c.openResult;
        peer.writeResult = c.writeResult;
        UHTTP http(&peer);
        AutoMemory body;
        UHTTPHeaders headers;
        EXPECT_EQ(-1, http.makeRequest(kRequest, body, headers));
        EXPECT_TRUE(log.contains(c.logText)) << log.text();
    }
    // Without a transport, makeRequest fails at once with -1.
    UHTTP none(nullptr);
    AutoMemory body;
    UHTTPHeaders headers;
    EXPECT_EQ(-1, none.makeRequest(kRequest, body, headers));
}

TEST(HTTPClient, RequestsWithControlBytesInTheirHeadAreNotSent)
{
    // Only the head, up to the first CRLF CRLF, is screened, so the POST body after it may hold
    // \x01. A bare LF or CR, DEL (0x7f) or ESC (0x1b) in the head, a head with no CRLF CRLF and an
    // empty head are all refused before the transport is opened. In those cases nothing is written
    // and opens stays 0.
    const struct
    {
        std::string request;
        bool sent;
    } cases[] = {
        {"GET / HTTP/1.0\r\nCookie: a=b\r\n\r\n", true},
        {"POST / HTTP/1.0\r\nContent-Length: 3\r\n\r\n\r\n\x01", true},  // the body is free
        {"GET / HTTP/1.0\r\nCookie: a=b\r\nX-Injected: 1\r\n\r\n", true},
        {"GET / HTTP/1.0\r\nCookie: a=b\nX-Injected: 1\r\n\r\n", false},  // bare LF
        {"GET / HTTP/1.0\r\nCookie: a=b\rX: 1\r\n\r\n", false},          // bare CR
        {"GET /\x7f HTTP/1.0\r\n\r\n", false},
        {"GET /\x1b HTTP/1.0\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nHost: gw\r\n", false},  // no end of the head
        {"\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        ScriptedChannel peer;
        peer.script({{"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"}});
        UHTTP http(&peer);
        AutoMemory body;
        UHTTPHeaders headers;
        EXPECT_EQ(c.sent ? 0 : -1, http.makeRequest(c.request.c_str(), body, headers));
        EXPECT_EQ(c.sent ? c.request : std::string(), peer.written());
        EXPECT_EQ(c.sent ? 1 : 0, peer.opens);
    }
    // SIsSafeHTTPHeaderText treats a null pointer as safe and lets a tab through, but refuses CR,
    // LF, DEL and control bytes such as 0x01.
    const struct
    {
        const char* text;
        bool safe;
    } texts[] = {{"MRHSession=abc; path=/", true}, {"tab\tok", true}, {nullptr, true}, {"a\r\nSet-Cookie: x", false},
                 {"a\nb", false}, {"a\x7f", false}, {"\x01", false}};
    for (const auto& t : texts)
        EXPECT_EQ(t.safe, SIsSafeHTTPHeaderText(t.text)) << (t.text ? t.text : "(null)");
}

TEST(HTTPClient, PlainAnswerOverALoopbackSocket)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    // The answer is split inside the name Content-Length and between the CR and LF of a line end,
    // so the client must join the pieces. The length 11 covers "hello world".
    server.setAnswer({{"HTTP/1.0 200 OK\r\nCont"}, {"ent-Length: 11\r", 30}, {"\n\r\nhello", 30}, {" world", 30}});
    UPropertyList settings;
    settings.setProperty("TunnelHost", "127.0.0.1");
    settings.setProperty("TunnelPort", std::to_string(server.port()).c_str());
    UChannelChain chain;
    // The chain's top channel is a plain socket to TunnelHost:TunnelPort, here the loopback
    // server.
    chain.createChain(U_ENABLE_SOCKET_CHANNEL, settings);
    UHTTP http(chain.getTopChannel());
    AutoMemory body;
    UHTTPHeaders headers;
    ASSERT_EQ(0, http.makeRequest(kRequest, body, headers));
    EXPECT_EQ(200, headers.m_nStatusCode);
    EXPECT_EQ("hello world", bodyOf(body, http));
    EXPECT_EQ(std::vector<std::string>{kRequest}, server.requests());
}

// An in-memory stream for UHTTPRespond.
class TextStream : public CStream
{
public:
    explicit TextStream(std::string text) : m_text(std::move(text)) {}
    // Hands out at most count bytes of what is left, and 0 once the text is used up; the reader
    // takes that 0 as the end of the stream.
    int receive(long count, void* buffer) override
    {
        const int n = static_cast<int>(std::min<long>(count, static_cast<long>(m_text.size() - m_used)));
        std::memcpy(buffer, m_text.data() + m_used, static_cast<size_t>(n));
        m_used += static_cast<size_t>(n);
        return n;
    }
    // Writing is not supported here and always answers -1.
    int send(long, const void*) override { return -1; }

private:
    std::string m_text;
    // Bytes already handed out; it never passes m_text.size().
    size_t m_used = 0;
};

TEST(HTTPRespond, ReadsHeaderAndBodyFromAStream)
{
    const struct
    {
        // Content-Length 3 cuts "abcdef" to "abc". "Connection: close", with extra blanks around
        // the value, reads to the end, and a head with neither header gives an empty body. A short
        // body fails with "Reading body failed" but keeps the status and the bytes read. An
        // unfinished head or a 1000-byte header line fails in the header.
        std::string text;
        int result;
        std::string body;
        const char* error;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", 0, "abc", ""},
        {"HTTP/1.0 200 OK\r\nConnection:  close \r\n\r\nto the end", 0, "to the end", ""},
        {"HTTP/1.0 200 OK\r\nX: y\r\n\r\nignored", 0, "", ""},
        {"HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nabc", -1, "abc", "Reading body failed"},
        {"HTTP/1.0 200 OK\r\nX: y", -1, "", "Reading header failed"},
        {"HTTP/1.0 200 OK\r\nX: " + std::string(1000, 'y') + "\r\n\r\n", -1, "", "Reading header failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        TextStream stream(c.text);
        UHTTPRespond respond;
        EXPECT_EQ(c.result, respond.read(stream));
        EXPECT_EQ(c.error, str(respond.m_strLastError));
        // The status and body are also kept when only the body failed, so that case is checked as
        // well.
        if (c.result == 0 || std::strcmp(c.error, "Reading body failed") == 0) {
            EXPECT_EQ(200, respond.m_headers.m_nStatusCode);
            EXPECT_EQ(c.body, std::string(respond.body(), respond.bodyLength()));
        }
    }
}

}  // namespace
