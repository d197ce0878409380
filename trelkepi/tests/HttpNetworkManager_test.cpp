// The HTTP client against the gateway simulator over HTTPS (HTTP where a case needs it),
// asserting the outcome and the bytes the simulator recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include "HttpHead.h"
#include "ScriptedGateway.h"
#include "trelk/qt/DownloadFolder.h"
#include "support/CapturingErrorLog.h"
#include "support/ScratchFolder.h"
#include "trelk/qt/FileDownloader.h"
#include "trelk/qt/HttpNetworkManager.h"
#include "trelk/qt/TlsSessionCache.h"

using testing::HasSubstr;
using testing::Not;
using testsupport::ScriptedGateway;
using trelk::qt::HttpNetworkManager;
using trelk::qt::TlsSessionCache;
namespace Err = trelk::qt::Err;

namespace {

// No result of the client's: the request never finished.
constexpr auto kUnfinished = static_cast<Err::HttpNetworkManager>(-1);

// The defaults describe a request that has not finished: code kUnfinished, no message, no emission
// counted.
struct Outcome {
    Err::HttpNetworkManager code = kUnfinished;
    QString message;
    bool finished = false;
    int finishedCount = 0;
};

// Every request ends by itself (its inactivity time-out at the latest); the wait for that end
// leaves room for a sanitizer build on a busy machine, and running out of it is a failure.
constexpr int kFinishWaitMs = 120000;

// Waits for the request's one RequestFinished (and a little longer, to see a second one).
Outcome waitFinished(HttpNetworkManager& client, QSignalSpy& spy, int timeoutMs = kFinishWaitMs)
{
    Outcome outcome;
    // An emission that already happened inside HttpGet or HttpPost is taken from the spy;
    // QSignalSpy::wait would otherwise wait for a second one.
    outcome.finished = spy.count() > 0 || spy.wait(timeoutMs);
    // One more pass over the event loop lets a queued second emission land, so finishedCount can
    // show it.
    QCoreApplication::processEvents();
    outcome.finishedCount = spy.count();
    if (outcome.finished) {
        // The first emission's arguments: the result code, then its message.
        outcome.code = spy.first().at(0).value<Err::HttpNetworkManager>();
        outcome.message = spy.first().at(1).toString();
    } else {
        ADD_FAILURE() << "the request did not finish within " << timeoutMs << " ms";
    }
    spy.clear();
    (void)client;
    return outcome;
}

Outcome get(HttpNetworkManager& client, const QUrl& url, uint32_t timeoutMs = 20000)
{
    // The spy exists before the request starts, so a finish emitted inside HttpGet itself is
    // recorded.
    QSignalSpy spy(&client, HttpNetworkManager::finishedSignal());
    client.HttpGet(url, timeoutMs);
    return waitFinished(client, spy);
}

Outcome post(HttpNetworkManager& client, const QUrl& url, const QString& body)
{
    QSignalSpy spy(&client, HttpNetworkManager::finishedSignal());
    // No time-out is passed: a POST runs under the client's default time-out, which the inactivity
    // test sets with setDefaultTimeout.
    client.HttpPost(url, body);
    return waitFinished(client, spy);
}

// Builds a JSON answer list without its brackets: redirects(2, "/x") gives two 302 answers
// pointing at "/x" and then a 200 with the body "done", joined by commas.
std::string redirects(int count, const std::string& location)
{
    std::string list;
    for (int i = 0; i < count; ++i)
        list += R"({"status": 302, "location": ")" + location + R"("},)";
    return list + R"({"status": 200, "body": "done"})";
}

TEST(HttpNetworkManager, StatusTable)
{
    // Each path has its answers given in turn; "/ten" and "/eleven" send a request back to
    // themselves ten and eleven times before their 200.
    ScriptedGateway gateway(R"({
        "/200": [{"status": 200, "body": "hello"}], "/204": [{"status": 204}], "/303": [{"status": 303, "location": "/200"}],
        "/304": [{"status": 304}], "/404": [{"status": 404}], "/500": [{"status": 500}],
        "/ten": [)" + redirects(10, "/ten") + R"(], "/eleven": [)" + redirects(11, "/eleven") + R"(]})");
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    struct Case {
        const char* path;
        Err::HttpNetworkManager code;
        const char* message;
    } cases[] = {
        {"/200", Err::Success, "Success"},
        {"/204", Err::WrongHttpCode, "Wrong HTTP code 204"},
        {"/303", Err::WrongHttpCode, "Wrong HTTP code 303"},
        {"/304", Err::WrongHttpCode, "Wrong HTTP code 304"},
        {"/404", Err::NetworkError, "Network error"},
        {"/500", Err::NetworkError, "Network error"},
        {"/ten", Err::Success, "Success"},
        {"/eleven", Err::MaxHttpRedirection, "Max HTTP redirection (10) reached"},
        // A new request counts from 0 again: the eleventh answer is now the 200.
        {"/eleven", Err::Success, "Success"},
    };
    // One client serves every case, which shows the redirect count starting over with each new
    // request.
    HttpNetworkManager client("", false, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Outcome outcome = get(client, gateway.url(c.path));
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.finishedCount, 1);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.message, c.message);
    }
    // m_data holds the body of the last request, the second "/eleven", which reached the 200
    // "done".
    EXPECT_EQ(client.m_data, QByteArray("done"));
    // 1 + 1 + 1 + 1 + 1 + 1 + 11 + 11 + 1 requests: 303 is not followed.
    EXPECT_EQ(gateway.requests().size(), 29u);
}

TEST(HttpNetworkManager, RedirectTargetsAndTemplateHeaders)
{
    // Only the first two answers of "/dir/start" are used, one per GET, which makes the four
    // requests checked below.
    ScriptedGateway gateway(R"({
        "/dir/start": [{"status": 302, "location": "next?b=2"}, {"status": 301, "location": "/abs/path"},
                       {"status": 307, "location": "{https}"}],
        "/dir/next": [{"status": 200}], "/abs": [{"status": 200}]})");
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    const std::string session = "0123456789abcdef0123456789abcdef";
    // A client with a session: its template requests carry the MRHSession cookie.
    HttpNetworkManager client(session, false, false);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(get(client, gateway.url("/dir/start?a=1")).code, Err::Success);
    const auto heads = gateway.requests();
    ASSERT_EQ(heads.size(), 4u);
    // "next?b=2" resolves against "/dir/start?a=1" to "/dir/next?b=2": the same folder, with the
    // new query in place of the old one.
    EXPECT_THAT(gateway.requestLines(), testing::ElementsAre("GET /dir/start?a=1 HTTP/1.1", "GET /dir/next?b=2 HTTP/1.1",
                                                             "GET /dir/start?a=1 HTTP/1.1", "GET /abs/path HTTP/1.1"));
    // The template goes with the first request of each GET only.
    for (size_t i : {0u, 2u}) {
        EXPECT_EQ(testsupport::headerOf(heads[i], "User-Agent"), "Mozilla/5.0 (Linux) TrelkLauncher/1.0");
        EXPECT_EQ(testsupport::headerOf(heads[i], "Cookie"), "MRHSession=" + session);
        EXPECT_EQ(testsupport::headerOf(heads[i], "Content-Type"), "application/x-www-form-urlencoded");
    }
    // The requests that follow a redirect carry neither the launcher's user agent nor the session
    // cookie.
    for (size_t i : {1u, 3u}) {
        EXPECT_THAT(testsupport::headerOf(heads[i], "User-Agent"), Not(HasSubstr("TrelkLauncher")));
        EXPECT_EQ(testsupport::headerOf(heads[i], "Cookie"), "<none>");
    }
    // Qt negotiates compression itself.
    EXPECT_THAT(testsupport::headerOf(heads[0], "Accept-Encoding"), HasSubstr("gzip"));
    // m_url ends as the last hop of the last GET.
    EXPECT_EQ(client.m_url, gateway.url("/abs/path"));
}

TEST(HttpNetworkManager, RedirectOriginRules)
{
    // Each start path leads to another origin: a different host name, HTTPS down to HTTP, HTTP up
    // to HTTPS, or a 302 with no location at all.
    ScriptedGateway gateway(R"({"/away": [{"status": 302, "location": "https://localhost:{https}/landed"}],
        "/down": [{"status": 302, "location": "http://127.0.0.1:{http}/landed"}],
        "/up": [{"status": 302, "location": "https://127.0.0.1:{https}/landed"}],
        "/nowhere": [{"status": 302}],
        "/landed": [{"status": 200, "body": "landed"}]})");
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    struct Case {
        const char* name;
        std::string session;
        QUrl url;
        Err::HttpNetworkManager code;
        bool landed;
    } cases[] = {
        {"session client to another host", "0123456789abcdef0123456789abcdef", gateway.url("/away"), Err::NetworkError, false},
        {"other client to another host", "", gateway.url("/away"), Err::Success, true},
        {"https to http", "", gateway.url("/down"), Err::NetworkError, false},
        {"http to https, other client", "", gateway.url("/up", false), Err::Success, true},
        {"http to https, session client: another origin", "0123456789abcdef0123456789abcdef", gateway.url("/up", false),
         Err::NetworkError, false},
        {"redirect without a target", "", gateway.url("/nowhere"), Err::NetworkError, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh client per case, so no cookie or session state from one case reaches the next.
        HttpNetworkManager client(c.session, false, false);
        // A cookie of the first origin never travels to another one.
        client.cookieJar()->setCookiesFromUrl({QNetworkCookie("Jar", "1")}, c.url);
        // A cookie is also set for the landing URL, so the jar itself has one to offer there; the
        // followed request must still carry no Cookie field.
        client.cookieJar()->setCookiesFromUrl({QNetworkCookie("Jar", "1")}, gateway.url("/landed"));
        // Requests are counted from here: one when the redirect is refused and not followed, two
        // when it is followed.
        const size_t before = gateway.requests().size();
        const Outcome outcome = get(client, c.url);
        EXPECT_EQ(outcome.code, c.code);
        const auto heads = gateway.requests();
        ASSERT_EQ(heads.size(), before + (c.landed ? 2 : 1));
        if (c.landed) {
            EXPECT_EQ(testsupport::headerOf(heads.back(), "Cookie"), "<none>");
        }
    }
}

TEST(HttpNetworkManager, PostRedirects)
{
    ScriptedGateway gateway(R"({"/p307": [{"status": 307, "location": "/target"}],
        "/p302": [{"status": 302, "location": "/target"}], "/p308": [{"status": 308, "location": "/target"}],
        "/target": [{"status": 200}]})");
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    HttpNetworkManager client("", false, false);
    // The '+', '/' and '=' stay as they are: the gateway's recorded bodies are compared with this
    // text byte for byte.
    const QString body = QStringLiteral("version=2.0&client_data=YWJj+/==");
    EXPECT_EQ(post(client, gateway.url("/p307"), body).code, Err::Success);
    // The 302 turns the POST into a GET without a body, while the 307 before it resent the POST
    // with its body.
    EXPECT_EQ(post(client, gateway.url("/p302"), body + QChar(0) + QStringLiteral("cut")).code, Err::Success);
    const Outcome permanent = post(client, gateway.url("/p308"), body);
    // A 308 is not followed; the POST ends on its status code.
    EXPECT_EQ(permanent.code, Err::WrongHttpCode);
    EXPECT_EQ(permanent.message, "Wrong HTTP code 308");
    EXPECT_THAT(gateway.requestLines(), testing::ElementsAre("POST /p307 HTTP/1.1", "POST /target HTTP/1.1",
                                                             "POST /p302 HTTP/1.1", "GET /target HTTP/1.1",
                                                             "POST /p308 HTTP/1.1"));
    // The recorded bodies in request order: the 307's two POSTs, the 302's POST cut at the NUL,
    // and the GET that followed it; the 308's body is not checked.
    const auto bodies = gateway.requestBodies();
    EXPECT_EQ(bodies[0], body.toStdString());
    EXPECT_EQ(bodies[1], body.toStdString());
    EXPECT_EQ(bodies[2], body.toStdString());  // up to the NUL
    EXPECT_EQ(bodies[3], "");
}

// Only a whole time-out without data ends a request: a trickle runs as long as it needs,
// however long that is beside the time-out (data every two thirds of it, as every 10 s
// against 15 s).
TEST(HttpNetworkManager, InactivityTimeouts)
{
    // Against 900 ms, "/drip" sends five pieces 0.3 s apart, and "/trickle" six pieces 0.6 s
    // apart, two thirds of the time-out, 3.6 s in all.
    const uint32_t timeoutMs = 900;
    ScriptedGateway gateway(R"({"/stall": [{"stall": true}],
        "/drip": [{"status": 200, "body": "0123456789", "drip": [0.3, 5]}],
        "/trickle": [{"status": 200, "body": "0123456789ab", "drip": [0.6, 6]}],
        "/late-redirect": [{"status": 302, "location": "/stall"}]})");
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    struct Case {
        const char* name;
        bool isPost;
        const char* path;
        Err::HttpNetworkManager code;
        bool toFile = false;
    } cases[] = {
        {"GET that stalls", false, "/stall", Err::NetworkError},
        {"GET that drips within the time-out", false, "/drip", Err::Success},
        {"POST that stalls", true, "/stall", Err::NetworkError},
        {"redirect follow-up that stalls", false, "/late-redirect", Err::NetworkError},
        {"GET that trickles for over three times its time-out", false, "/trickle", Err::Success},
        {"POST answered by the trickle", true, "/trickle", Err::Success},
        {"file download of the trickle", false, "/trickle", Err::Success, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The default time-out governs the POSTs, which pass none; the GETs pass the same value
        // explicitly.
        HttpNetworkManager client("", c.toFile, false);
        client.setDefaultTimeout(timeoutMs);
        const Outcome outcome = c.isPost ? post(client, gateway.url(c.path), "a=1") : get(client, gateway.url(c.path), timeoutMs);
        EXPECT_EQ(outcome.code, c.code);
        // A request ended by its time-out still finishes exactly once.
        EXPECT_EQ(outcome.finishedCount, 1);
        if (c.code != Err::Success)
            continue;
        // "/trickle" answers with the twelve-character body, every other successful path with the
        // ten-character one.
        const QByteArray expected = std::string(c.path) == "/trickle" ? "0123456789ab" : "0123456789";
        if (c.toFile) {
            QFile saved(client.tempFileName());
            ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
            EXPECT_EQ(saved.readAll(), expected);
            // Removed so no download file of this case remains.
            saved.remove();
        } else {
            EXPECT_EQ(client.m_data, expected);
        }
    }
}

// Header fields and bytes of an answer's head, as the client sees them (Qt merges repeated
// names into one field).
std::pair<int, qint64> headOf(HttpNetworkManager& client, const QUrl& url)
{
    // Stays (-1, -1) when ResponseDataAvailable does not fire; otherwise the field count and the
    // summed bytes of names and values, separators not counted.
    std::pair<int, qint64> head{-1, -1};
    QObject::connect(&client, &HttpNetworkManager::ResponseDataAvailable, [&](QNetworkReply* reply) {
        // Recomputed on each emission, so the last one counts.
        head = {static_cast<int>(reply->rawHeaderPairs().size()), 0};
        for (const auto& field : reply->rawHeaderPairs())
            head.second += field.first.size() + field.second.size();
    });
    get(client, url);
    // Disconnected before head goes out of scope, so no later emission writes to this function's
    // local.
    QObject::disconnect(&client, &HttpNetworkManager::ResponseDataAvailable, nullptr, nullptr);
    return head;
}

TEST(HttpNetworkManager, AnswerHeadsBeyondTheLimitsAreRefused)
{
    ScriptedGateway plain(R"({"/": [{"status": 200, "body": "ok"}]})");
    ASSERT_TRUE(plain.ok()) << plain.error();
    HttpNetworkManager probe("", false, false);
    // The plain answer's own fields and bytes are measured first, so the cases below add exactly
    // what is left to reach the limits.
    const auto [baseFields, baseBytes] = headOf(probe, plain.url("/"));
    ASSERT_GT(baseFields, 0);

    // count fields named name (with a number each when numbered), as the simulator's JSON.
    const auto fields = [](int count, const std::string& name, const std::string& value, bool numbered) {
        // fields(2, "X-Field-", "v", true) gives [["X-Field-0", "v"],["X-Field-1", "v"]];
        // unnumbered, every name is the same.
        std::string list;
        for (int i = 0; i < count; ++i)
            list += std::string(i ? "," : "") + R"([")" + name + (numbered ? std::to_string(i) : "") + R"(", ")" +
                    value + R"("])";
        return "[" + list + "]";
    };
    // Adding freeFields fields brings the answer to kMaxHeaderFields exactly; one more goes past
    // it.
    const int freeFields = HttpNetworkManager::kMaxHeaderFields - baseFields;
    // The value takes the bytes left after the base head and the five characters of "X-Big", so
    // name and value bring the total to kMaxHeaderBytes exactly.
    const qint64 bigValue = HttpNetworkManager::kMaxHeaderBytes - baseBytes - 5;  // beside the name "X-Big"
    // The last case repeats one name 6000 times with a ten-character value; merged by Qt into one
    // field, only the byte limit can refuse it.
    struct Case {
        const char* name;
        std::string headers;
        Err::HttpNetworkManager code;
    } cases[] = {
        {"fields at the limit", fields(freeFields, "X-Field-", "v", true), Err::Success},
        {"one field more", fields(freeFields + 1, "X-Field-", "v", true), Err::NetworkError},
        {"bytes at the limit", fields(1, "X-Big", std::string(bigValue, 'b'), false), Err::Success},
        {"one byte more", fields(1, "X-Big", std::string(bigValue + 1, 'b'), false), Err::NetworkError},
        {"one name repeated past the bytes", fields(6000, "X-Same", "0123456789", false), Err::NetworkError},
    };
    // One path per case, named by its index &c - cases: the first entry opens the object with "{"
    // as "/0", each later one follows a comma.
    std::string script;
    for (const Case& c : cases)
        script += std::string(script.empty() ? "{" : ",") + R"("/)" + std::to_string(&c - cases) +
                  R"(": [{"status": 200, "body": "ok", "headers": )" + c.headers + "}]";
    ScriptedGateway gateway(script + "}");
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh log per case: the "Response header too large" line must appear exactly for the
        // refused cases.
        CapturingErrorLog log;
        HttpNetworkManager client("", false, false);
        const Outcome outcome = get(client, gateway.url("/" + std::to_string(&c - cases)));
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.finishedCount, 1);
        EXPECT_EQ(log.contains("Response header too large"), c.code != Err::Success) << log.text();
    }
}

// The permission bits with setuid, setgid and sticky; 0 when stat fails, so a missing path never
// matches 0600 or 0700.
mode_t modeOf(const QString& path)
{
    struct stat info = {};
    return stat(path.toLocal8Bit().constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The regular files of the download folder; comparing these lists before and after a request shows
// whether it left anything.
QStringList downloadFiles()
{
    return QDir(HttpNetworkManager::downloadFolder()).entryList(QDir::Files);
}

TEST(HttpNetworkManager, BodiesInMemoryAndInFiles)
{
    // A null content_type sends no Content-Type and a false content_length no length; "/hop"
    // carries a body on the redirect itself.
    ScriptedGateway gateway(R"({"/plain": [{"status": 200, "body": "plain body"}],
        "/untyped": [{"status": 200, "body": "x", "content_type": null}],
        "/unsized": [{"status": 200, "body": "abcdefgh", "content_length": false, "drip": [0.05, 4]}],
        "/zipped": [{"status": 200, "body": "inflated by Qt", "gzip": true}],
        "/hop": [{"status": 302, "location": "/plain", "body": "redirect body"}],
        "/missing": [{"status": 404, "body": "not here"}]})");
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    struct Case {
        const char* path;
        bool toFile;
        Err::HttpNetworkManager code;
        QByteArray body;
        bool progress;
    } cases[] = {
        {"/plain", false, Err::Success, "plain body", true},
        {"/plain", true, Err::Success, "plain body", true},
        {"/untyped", false, Err::Success, "x", true},
        {"/untyped", true, Err::NetworkError, "", false},  // no file without a content type
        {"/unsized", false, Err::Success, "abcdefgh", false},
        {"/unsized", true, Err::Success, "abcdefgh", false},
        // Qt drops the compressed length when it inflates: no progress.
        {"/zipped", false, Err::Success, "inflated by Qt", false},
        {"/zipped", true, Err::Success, "inflated by Qt", false},
        {"/hop", true, Err::Success, "plain body", true},  // the redirect's body file is gone
        {"/missing", true, Err::NetworkError, "", true},  // the error page's body, then removed
    };
    const QStringList before = downloadFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.toFile ? " to a file" : " in memory"));
        HttpNetworkManager client("", c.toFile, false);
        QSignalSpy progress(&client, &HttpNetworkManager::DownloadProgress);
        EXPECT_EQ(get(client, gateway.url(c.path)).code, c.code);
        // Whether DownloadProgress fired at all must match the case: it does not for the unsized
        // or the compressed answer.
        EXPECT_EQ(!progress.isEmpty(), c.progress);
        if (!c.toFile) {
            EXPECT_EQ(client.m_data, c.body);
            continue;
        }
        // In file mode the body goes to the file, not to m_data.
        EXPECT_TRUE(client.m_data.isEmpty());
        const QString file = client.tempFileName();
        // A failed file download reports no file name and leaves no file in the folder.
        if (c.code != Err::Success) {
            EXPECT_TRUE(file.isEmpty());
            EXPECT_EQ(downloadFiles(), before) << "a failed download left a file";
            continue;
        }
        EXPECT_TRUE(QFileInfo(file).fileName().startsWith("launcherDownloaded."));
        // Only the owner can read the file and enter the folder.
        EXPECT_EQ(modeOf(file), 0600u);
        EXPECT_EQ(modeOf(HttpNetworkManager::downloadFolder()), 0700u);
        QFile saved(file);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), c.body);
        // The owner removes what it consumed: then nothing of this request is left.
        saved.remove();
        EXPECT_EQ(downloadFiles(), before);
    }
}

// For each TCP connection of this process to the IPv4 address and port: whether it sends
// small writes at once.
std::vector<bool> lowDelayOfConnectionsTo(int port, const char* address = "127.0.0.1")
{
    // Walks this process's descriptors in /proc/self/fd; "." and ".." parse to 0 and fall below 3
    // with the standard streams, and descriptors that are not connected IPv4 sockets fail one of
    // the checks.
    std::vector<bool> found;
    DIR* folder = opendir("/proc/self/fd");
    // A failed opendir leaves the loop unrun and the result empty.
    while (const dirent* entry = folder ? readdir(folder) : nullptr) {
        const int fd = atoi(entry->d_name);
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int on = 0;
        socklen_t size = sizeof on;
        // inet_addr and sin_addr are both in network byte order and compare as they are; the port
        // is converted with ntohs first.
        if (fd > 2 && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port && peer.sin_addr.s_addr == inet_addr(address) &&
            getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0)
            found.push_back(on != 0);
    }
    if (folder)
        closedir(folder);
    return found;
}

// A client's requests share its kept-alive connection, which sends a POST's body without
// waiting for the server to acknowledge its head; another client's connection to the same
// origin, also one opened ahead of its request, resumes the TLS session. A connection of the
// process to the same port at another address is not the gateway's and is left as it is.
TEST(HttpNetworkManager, ConnectionsKeptAndTlsSessionsShared)
{
    // Emptied so the first connection of this test has to make a full handshake.
    TlsSessionCache::instance().clear();
    // The second host lets a connection of this process reach the gateway's port at 127.0.0.2.
    ScriptedGateway gateway(R"({"/p": [{"status": 200, "body": "ok"}]})", TestCA::Valid,
                            {"--second-host", "127.0.0.2"});
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    const int port = gateway.url("/p").port();
    // The bystander is counted only when the other address is asked for; its TCP_NODELAY, off for
    // a new socket, must still be off at the end.
    const int bystander = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in other{};
    other.sin_family = AF_INET;
    other.sin_port = htons(static_cast<uint16_t>(port));
    other.sin_addr.s_addr = inet_addr("127.0.0.2");
    ASSERT_EQ(connect(bystander, reinterpret_cast<sockaddr*>(&other), sizeof other), 0);
    {
        HttpNetworkManager first("", false, false);
        first.Preconnect(gateway.url("/p"));  // no session kept yet: nothing opened ahead
        ASSERT_EQ(get(first, gateway.url("/p")).code, Err::Success);
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(post(first, gateway.url("/p"), "a=1").code, Err::Success);
        // One connection, with low delay on: the GET and both POSTs went over it.
        EXPECT_EQ(lowDelayOfConnectionsTo(port), std::vector<bool>{true});
    }
    // The session outlives the client and is found for another path and query of the same origin.
    ASSERT_TRUE(TlsSessionCache::instance().holds(gateway.url("/other?q=1")));
    // The first client's connection closes once the client is gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return lowDelayOfConnectionsTo(port).empty(); }, 5000));

    HttpNetworkManager second("", false, false);
    // Until the early connection's hidden reply is done Qt opens another connection for a
    // request, one that no reply of ours is told about.
    QSignalSpy early(static_cast<QNetworkAccessManager*>(&second), &QNetworkAccessManager::finished);
    second.Preconnect(gateway.url("/p"));
    // The POSTs start only after that reply is done, so they use its connection.
    ASSERT_TRUE(early.count() > 0 || early.wait(20000));
    EXPECT_EQ(lowDelayOfConnectionsTo(port), std::vector<bool>{true});
    ASSERT_EQ(post(second, gateway.url("/p"), "b=2").code, Err::Success);
    ASSERT_EQ(post(second, gateway.url("/p"), "c=3").code, Err::Success);
    using Connections = std::vector<std::pair<int, std::string>>;
    // One entry per request: the first client's three on connection 1 with a full handshake, the
    // second client's two on connection 2, resumed; the reply opened ahead adds no recorded
    // request.
    EXPECT_EQ(gateway.connections(), (Connections{{1, "full"}, {1, "full"}, {1, "full"}, {2, "resumed"}, {2, "resumed"}}));
    // The empty body is the first client's GET.
    EXPECT_EQ(gateway.requestBodies(), (std::vector<std::string>{"", "a=1", "a=1", "b=2", "c=3"}));
    EXPECT_EQ(lowDelayOfConnectionsTo(port), std::vector<bool>{true});

    // By a host name the addresses come from Qt's look-up, through the event loop.
    HttpNetworkManager third("", false, false);
    QUrl byName = gateway.url("/p");
    // A host name in place of the address; the third client opens its own connection, so two
    // low-delay connections appear.
    byName.setHost("localhost");
    ASSERT_EQ(post(third, byName, "d=4").code, Err::Success);
    EXPECT_TRUE(QTest::qWaitFor([&] { return lowDelayOfConnectionsTo(port) == std::vector<bool>{true, true}; }, 5000));
    // The bystander still has TCP_NODELAY off.
    EXPECT_EQ(lowDelayOfConnectionsTo(port, "127.0.0.2"), std::vector<bool>{false});
    close(bystander);
}

// Over plain HTTP Qt writes a request as soon as its connection is made: the client tells that
// the server may have it (RequestSent) only once a connection it made first is there, before
// the request exists, and the request then goes over that connection; a request whose connect
// is refused, or never answered within its time-out, was never sent. The client's next request
// counts from its start, on the kept connection.
TEST(HttpNetworkManager, PlainRequestSentOverTheConnectionMadeForIt)
{
    const ScratchFolder scratch("trelk-plain");
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    // Serves the "never answered" case; its events must later show a plain-HTTP connect waiting.
    ScriptedGateway unanswering("{}", TestCA::Valid, {"--hold-connects", scratch.file("never")});
    ASSERT_TRUE(unanswering.ok()) << unanswering.error();
    // Bound to a port the kernel picks, as address is zeroed and sin_port is 0, but not listening,
    // so a connect to it is refused.
    const int closed = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Reads back the port the kernel chose, for the "refused" URL.
    ASSERT_EQ(getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const struct {
        const char* name;
        QUrl url;
    } failedConnects[] = {
        {"refused", QUrl(QStringLiteral("http://127.0.0.1:%1/p").arg(ntohs(address.sin_port)))},
        {"never answered", unanswering.url("/p", false)},
    };
    for (const auto& c : failedConnects) {
        SCOPED_TRACE(c.name);
        HttpNetworkManager client("", false, false);
        QSignalSpy sent(&client, &HttpNetworkManager::RequestSent);
        // Both failures end as NetworkError within the 1000 ms time-out, and RequestSent is not
        // emitted.
        EXPECT_EQ(get(client, c.url, 1000).code, Err::NetworkError);
        EXPECT_EQ(sent.count(), 0);
    }
    // Closed only after the cases, so this socket holds the port while the refused connect is
    // tried.
    close(closed);
    EXPECT_THAT(unanswering.events(), testing::Contains("- http connect-waiting"));

    ScriptedGateway gateway(R"({"/p": [{"status": 200, "body": "ok"}]})");
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    HttpNetworkManager client("", false, false);
    std::vector<size_t> atTheGateway;  // the requests the gateway had when each was told sent
    // Records how many requests the gateway had seen each time RequestSent fires.
    QObject::connect(&client, &HttpNetworkManager::RequestSent,
                     [&] { atTheGateway.push_back(gateway.requests().size()); });
    ASSERT_EQ(get(client, gateway.url("/p", false)).code, Err::Success);
    // 0 for the first: the signal came before the request reached the gateway.
    ASSERT_EQ(atTheGateway, std::vector<size_t>{0});
    ASSERT_EQ(post(client, gateway.url("/p", false), "a=1").code, Err::Success);
    // The POST emitted RequestSent once as well.
    EXPECT_EQ(atTheGateway.size(), 2u);
    using Connections = std::vector<std::pair<int, std::string>>;
    // Both requests went over connection 1, with no TLS handshake to record.
    EXPECT_EQ(gateway.connections(), (Connections{{1, "-"}, {1, "-"}}));
}

TEST(DownloadFolder, MadeWhenFirstNeededAndRemovedWhenLeftEmpty)
{
    const ScratchFolder scratch("trelk-downloads-parent");
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    const QString parent = QString::fromStdString(scratch.path());
    const auto entries = [&] { return QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); };
    QString kept;
    {
        // Constructing it creates nothing; the first path() call makes the folder, and later calls
        // return the same path.
        trelk::qt::DownloadFolder empty(parent);
        EXPECT_TRUE(entries().isEmpty()) << "nothing is made before a download needs it";
        const QString path = empty.path();
        EXPECT_EQ(entries(), QStringList{QFileInfo(path).fileName()});
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith("trelkepi-downloads-"));
        EXPECT_EQ(modeOf(path), 0700u);
        EXPECT_EQ(empty.path(), path) << "made once";

        // A second folder in the same parent, which holds a file when the scope ends.
        trelk::qt::DownloadFolder holding(parent);
        kept = holding.path();
        // Declared after holding, so the file is closed before holding is destroyed.
        QFile partial(kept + "/launcherDownloaded.abc123");
        ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
        partial.write("part");
    }
    // When the scope ended the empty folder was removed and the one holding a file kept.
    EXPECT_EQ(entries(), QStringList{QFileInfo(kept).fileName()}) << "only the folder holding a file stays";
    EXPECT_TRUE(QFileInfo::exists(kept + "/launcherDownloaded.abc123"));
}

// A reply that announces body bytes and then cannot read them.
class UnreadableReply : public QNetworkReply
{
public:
    // All of the reply's state is set here; no network is involved.
    UnreadableReply(const QNetworkRequest& request, QObject* parent) : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
        // Unbuffered, so each read reaches readData, which fails with -1.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        // readyRead is queued, so it arrives after the client has connected to the reply's
        // signals.
        QTimer::singleShot(0, this, [this] { emit readyRead(); });
    }
    // A second abort does nothing; the first marks the reply cancelled and emits errorOccurred,
    // then finished.
    void abort() override
    {
        if (isFinished())
            return;
        setError(OperationCanceledError, QStringLiteral("aborted"));
        setFinished(true);
        emit errorOccurred(OperationCanceledError);
        emit finished();
    }
    // Claims 16 readable bytes until the reply is finished, then none, so the client tries to read
    // and fails.
    qint64 bytesAvailable() const override { return isFinished() ? 0 : 16; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

class ClientWithUnreadableReplies : public HttpNetworkManager
{
public:
    using HttpNetworkManager::HttpNetworkManager;

protected:
    // Every request of this client gets an UnreadableReply, parented to the client.
    QNetworkReply* createRequest(Operation, const QNetworkRequest& request, QIODevice*) override
    {
        return new UnreadableReply(request, this);
    }
};

// Sets the immutable flag of a folder (refused even to root); false where the file system has
// no such flag.
bool setImmutable(const QString& folder, bool on)
{
    // O_DIRECTORY makes the open fail unless the path is a folder.
    const int fd = open(folder.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The current flags are read first, so only the immutable flag changes; a failure of either
    // ioctl gives false.
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
}

TEST(HttpNetworkManager, BodyThatCannotBeTakenInEndsTheRequest)
{
    // A 200000-byte tar answer, written to a file in file mode and far past the 4096-byte
    // file-size limit of the write case.
    ScriptedGateway gateway(R"({"/big": [{"status": 200, "body_size": 200000, "content_type": "application/x-tar"}]})");
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    struct Case {
        const char* name;
        bool unreadable;
        // Makes the fault; answers what undoes it, or nothing when it cannot be made here.
        std::function<std::function<void()>()> arrange;
        const char* logged;
    } cases[] = {
        {"the body file cannot be opened", false,
         []() -> std::function<void()> {
             const QString folder = HttpNetworkManager::downloadFolder();
             // No undo when the flag cannot be set, so the case is reported as impossible here.
             if (!setImmutable(folder, true))
                 return nullptr;
             return [folder] { setImmutable(folder, false); };
         },
         "File creation failed"},
        {"a write to the body file fails", false,
         []() -> std::function<void()> {
             // Past the file-size limit a write fails with EFBIG (the signal it would raise
             // is ignored).
             rlimit saved = {};
             getrlimit(RLIMIT_FSIZE, &saved);
             rlimit small = saved;
             // A soft limit of 4096 bytes; the hard limit stays as saved.
             small.rlim_cur = 4096;
             // The old handler is kept so undo can restore it along with the old limit.
             const auto handler = signal(SIGXFSZ, SIG_IGN);
             setrlimit(RLIMIT_FSIZE, &small);
             return [saved, handler] {
                 setrlimit(RLIMIT_FSIZE, &saved);
                 signal(SIGXFSZ, handler);
             };
         },
         "Error while writing to the file"},
        {"the reply's bytes cannot be read", true, []() -> std::function<void()> { return [] {}; }, "Failed to read data"},
    };
    const QStringList before = downloadFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the unreadable case uses the subclass; the others use the ordinary client in file
        // mode.
        std::unique_ptr<HttpNetworkManager> client = c.unreadable
                                                         ? std::make_unique<ClientWithUnreadableReplies>("", true, false)
                                                         : std::make_unique<HttpNetworkManager>("", true, false);
        // The fault is made after the client exists, just before the request.
        const std::function<void()> undo = c.arrange();
        if (!undo) {
            ADD_FAILURE() << "cannot make the fault on this file system";
            continue;
        }
        CapturingErrorLog log;
        const Outcome outcome = get(*client, gateway.url("/big"));
        // Undone straight after the request, before anything else runs under the fault.
        undo();
        EXPECT_EQ(outcome.code, Err::NetworkError);
        EXPECT_EQ(outcome.finishedCount, 1);
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        // Each of these faults makes the client abort its reply and log that it does.
        EXPECT_TRUE(log.contains("is being aborted")) << log.text();
        EXPECT_TRUE(client->tempFileName().isEmpty());
        EXPECT_EQ(downloadFiles(), before) << "a failed download left a file";
    }
}

TEST(HttpNetworkManager, SizeCapAtExactly200MiB)
{
    const qint64 cap = HttpNetworkManager::kMaxResponseBytes;
    // 200 × 1024 × 1024 = 209715200 bytes.
    ASSERT_EQ(cap, 209715200);
    ScriptedGateway gateway(R"({"/under": [{"status": 200, "body_size": 209715199, "content_type": "application/x-tar"}],
        "/at": [{"status": 200, "body_size": 209715200, "content_type": "application/x-tar"}]})");
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    for (const bool toFile : {false, true}) {
        SCOPED_TRACE(toFile ? "file" : "memory");
        HttpNetworkManager client("", toFile, false);
        // Each request must have ended before the next starts on the same client.
        const Outcome under = get(client, gateway.url("/under", false));
        ASSERT_TRUE(under.finished);
        EXPECT_EQ(under.code, Err::Success);
        // One byte under the cap passes, every byte counted.
        EXPECT_EQ(client.m_bytesReceived, cap - 1);
        if (toFile) {
            EXPECT_EQ(QFileInfo(client.tempFileName()).size(), cap - 1);
            // Removed so the next nearly 200 MiB file does not come on top of this one.
            QFile::remove(client.tempFileName());
        }
        client.m_data.clear();
        // The previous body's memory is given back before the next 200 MiB request.
        client.m_data.squeeze();
        const Outcome at = get(client, gateway.url("/at", false));
        ASSERT_TRUE(at.finished);
        // A body of exactly the cap is refused in both modes, so an accepted body stays below it.
        EXPECT_EQ(at.code, Err::NetworkError);
        EXPECT_TRUE(client.tempFileName().isEmpty());
    }
}

TEST(MachineId, SourcesAppendedAsTheyAre)
{
    // A folder per process id, so runs in parallel do not share files.
    const QString dir = QDir::tempPath() + "/trelk-machineid-" + QString::number(getpid());
    QDir().mkpath(dir);
    // Writes the file and returns its path.
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile file(dir + "/" + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return (dir + "/" + name).toStdString();
    };
    const std::string boot = write("boot_id", "1b2c3d4e-0000-4000-8000-000000000001\n");
    const std::string empty = write("empty", "");
    const std::string dbus = write("machine-id", "0123456789abcdef0123456789abcdef\n");
    HttpNetworkManager client("", false, false);
    // Of the five sources only the boot id and the machine id add anything: the missing file, the
    // empty file and the folder add nothing.
    client.getMachineId({boot, dir.toStdString() + "/missing", empty, dir.toStdString(), dbus});
    // The contents are joined as they are, newlines included, with no separator added.
    EXPECT_EQ(client.m_machineId, "1b2c3d4e-0000-4000-8000-000000000001\n0123456789abcdef0123456789abcdef\n");
    client.getMachineId({boot});
    // The second call appends rather than replaces: 37 + 33 bytes from before plus another 37, the
    // boot id's 36 characters and newline, 107 in all.
    EXPECT_EQ(client.m_machineId.size(), 2 * 37u + 33u);
    QDir(dir).removeRecursively();

    // This machine: the readable sources, in order.
    std::string expected;
    // The expected value reads the same sources in order, skipping those that cannot be opened.
    for (const std::string& path : HttpNetworkManager::machineIdSources()) {
        QFile file(QString::fromStdString(path));
        if (file.open(QIODevice::ReadOnly))
            expected += file.readAll().toStdString();
    }
    HttpNetworkManager own("", false, false);
    own.getMachineId();
    EXPECT_EQ(own.m_machineId, expected);
    EXPECT_FALSE(own.m_machineId.empty());  // the boot id is always there
}

// An answer kept in memory arrives in pieces of about the read buffer however slowly the client
// takes them, a POST's as well as a GET's: Qt holds no second copy of the body. An answer cut
// short still ends the request once, and a client gone before Qt started its request leaves
// nothing behind that touches it.
TEST(HttpNetworkManager, AnswerInMemoryHeldInPiecesWhileTheClientIsSlow)
{
    // "/large" is 32 MiB; "/cut" announces 1048576 bytes but sends only the nine of "only this".
    ScriptedGateway gateway(R"({"/large": [{"status": 200, "body_size": 33554432}],
        "/cut": [{"raw": "HTTP/1.0 200 OK\r\nContent-Length: 1048576\r\n\r\nonly this"}]})");
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    struct Case {
        const char* path;
        bool post;
        Err::HttpNetworkManager code;
        qint64 received;
    } cases[] = {
        {"/large", true, Err::Success, 33554432},
        {"/large", false, Err::Success, 33554432},
        {"/cut", true, Err::NetworkError, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.post ? "POST " : "GET ") + c.path);
        HttpNetworkManager client("", false, false);
        // largestPiece is the biggest growth of the received count between two progress signals.
        qint64 largestPiece = 0, previous = 0;
        QObject::connect(&client, &HttpNetworkManager::DownloadProgress, [&](qint64, qint64 received) {
            largestPiece = std::max(largestPiece, received - previous);
            previous = received;
            // Slower than the network thread: unbounded, it would queue the answer ahead of us.
            QThread::usleep(c.path == std::string("/large") ? 2000 : 0);
        });
        const Outcome outcome = c.post ? post(client, gateway.url(c.path), "a=b") : get(client, gateway.url(c.path));
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.finishedCount, 1);
        // For "/cut" the nine bytes that came are counted, though the request fails.
        EXPECT_EQ(client.m_bytesReceived, c.received);
        if (c.code == Err::Success) {
            EXPECT_EQ(client.m_data.size(), c.received);
        }
        // No piece above 1 MiB (1 << 20 bytes).
        EXPECT_LE(largestPiece, 1 << 20);
    }

    // The client and its replies are gone before Qt's queued start of the POST runs: none of
    // the client's signals is emitted up to and during its destruction. (Once it is gone, its
    // connections to the spies are gone with it: later events could not reach them.)
    auto client = std::make_unique<HttpNetworkManager>("", false, false);
    // Spies on each signal the client could emit here, the base class's finished included.
    QSignalSpy finished(client.get(), HttpNetworkManager::finishedSignal());
    QSignalSpy progress(client.get(), &HttpNetworkManager::DownloadProgress);
    QSignalSpy available(client.get(), &HttpNetworkManager::ResponseDataAvailable);
    QSignalSpy denied(client.get(), &HttpNetworkManager::SslCertificateDenied);
    QSignalSpy replyFinished(client.get(), &QNetworkAccessManager::finished);
    client->HttpPost(gateway.url("/large"), "a=b");
    // Destroyed right after HttpPost, before any event has run.
    client.reset();
    QCoreApplication::processEvents();
    // A second pass, so anything queued by the first still runs before the spies are read.
    QCoreApplication::processEvents();
    for (const QSignalSpy* spy : {&finished, &progress, &available, &denied, &replyFinished})
        EXPECT_EQ(spy->count(), 0) << spy->signal().constData();
}

TEST(FileDownloader, OneResultPerDownload)
{
    ScriptedGateway gateway(R"({"/pkg.tar": [{"status": 200, "body": "package bytes", "content_type": "application/x-tar"}],
        "/empty.ver": [{"status": 200, "body": ""}], "/gone.md5": [{"status": 404}],
        "/slow.ver": [{"stall": true}]})");
    ASSERT_TRUE(gateway.ok()) << gateway.error();
    struct Case {
        const char* path;
        QString failure;  // empty: success
    } cases[] = {
        {"/pkg.tar", ""},
        {"/empty.ver", "Empty download"},
        {"/gone.md5", "Network error"},
        {"/slow.ver", "Network error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        trelk::qt::FileDownloader downloader(gateway.url(c.path), "", false);
        // 700 ms, so the stalling "/slow.ver" ends soon.
        downloader.setTimeout(700);
        QSignalSpy failed(&downloader, &trelk::qt::FileDownloader::FileDownloadFailed);
        QSignalSpy succeeded(&downloader, &trelk::qt::FileDownloader::FileDownloadSuccess);
        QSignalSpy progress(&downloader, &trelk::qt::FileDownloader::FileDownloadProgress);
        downloader.StartDownload();
        ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() + succeeded.count() > 0; }, 20000));
        // One more pass, so a second result would be seen.
        QCoreApplication::processEvents();
        EXPECT_EQ(failed.count() + succeeded.count(), 1);
        if (!c.failure.isEmpty()) {
            ASSERT_EQ(failed.count(), 1);
            EXPECT_EQ(failed.first().at(0).toString(), c.failure);
            continue;
        }
        ASSERT_EQ(succeeded.count(), 1);
        // The success signal carries the saved file's path as a std::string.
        const QString file = QString::fromStdString(succeeded.first().at(0).value<std::string>());
        QFile saved(file);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), QByteArray("package bytes"));
        saved.remove();
        ASSERT_FALSE(progress.isEmpty());
        // 13 is the length of "package bytes": in the last progress signal, received and total are
        // equal.
        EXPECT_EQ(progress.last().at(0).toLongLong(), 13);
        EXPECT_EQ(progress.last().at(1).toLongLong(), 13);
    }
}

}  // namespace
