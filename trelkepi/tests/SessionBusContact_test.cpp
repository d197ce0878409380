#include "trelk/qt/SessionBusContact.h"

#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using trelk::qt::BusAddress;
using trelk::qt::BusContact;
using trelk::qt::contactBus;
using trelk::qt::readBusAddresses;
using Clock = std::chrono::steady_clock;

/// How long a row waits for a bus that should answer at once; a silent one is given less.
constexpr std::chrono::seconds kAnswerWait{60};
constexpr std::chrono::milliseconds kSilentWait{300};

BusAddress address(const std::string& text)
{
    const auto read = readBusAddresses(text);
    EXPECT_TRUE(read && read->size() == 1) << text;
    return read ? read->front() : BusAddress{};
}

/// A listening socket that takes connections (the system does) and never reads them; its
/// address in the bus's syntax.
struct SilentListener {
    int fd = -1;
    std::string text;
    ~SilentListener()
    {
        if (fd >= 0)
            close(fd);
    }
};

void listenLocal(SilentListener& listener, const std::string& path)
{
    listener.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    path.copy(at.sun_path, sizeof at.sun_path - 1);
    ASSERT_EQ(bind(listener.fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener.fd, 8), 0);
    listener.text = "unix:path=" + path;
}

/// A loopback port: listening (silent) or, listen false, bound and refusing.
void bindLoopback(SilentListener& listener, bool listening)
{
    listener.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener.fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    if (listening) {
        ASSERT_EQ(listen(listener.fd, 8), 0);
    }
    socklen_t size = sizeof at;
    ASSERT_EQ(getsockname(listener.fd, reinterpret_cast<sockaddr*>(&at), &size), 0);
    listener.text = "tcp:host=127.0.0.1,port=" + std::to_string(ntohs(at.sin_port));
}

/// A listener on a local path and one on a loopback port, both silent until a row serves them.
struct Listeners {
    ScratchFolder folder{"trelk-contact"};
    SilentListener local;
    SilentListener tcp;

    Listeners()
    {
        listenLocal(local, folder.file("bus"));
        bindLoopback(tcp, true);
    }
};

TEST(SessionBusContact, ABusAnswersOnEveryTransportItListensOn)
{
    // A dbus-daemon of the test's own, on a local path, an abstract name, tcp and nonce-tcp.
    const ScratchFolder folder("trelk-contact");
    const std::string config = folder.write(
        "bus.conf", "<busconfig><type>session</type><listen>unix:path=" + folder.file("bus") +
                        "</listen><listen>unix:abstract=trelk-contact-" + std::to_string(getpid()) +
                        "</listen><listen>tcp:host=127.0.0.1,port=0</listen>"
                        "<listen>nonce-tcp:host=127.0.0.1,port=0</listen>"
                        // Without a policy it drops its own answer to Hello.
                        "<policy context=\"default\"><allow send_destination=\"*\"/><allow eavesdrop=\"true\"/>"
                        "</policy></busconfig>");
    // Its nonce-tcp transport makes a folder for the nonce in TMPDIR and leaves it there however
    // it ends: in the test's own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", QString::fromStdString(folder.path()));
    QProcess daemon;
    daemon.setProcessEnvironment(environment);
    daemon.start("dbus-daemon", {QString::fromStdString("--config-file=" + config), "--nofork", "--print-address=1"});
    ASSERT_TRUE(daemon.waitForReadyRead(std::chrono::milliseconds(kAnswerWait).count())) << daemon.errorString().toStdString();
    const auto addresses = readBusAddresses(daemon.readLine().trimmed().toStdString());
    ASSERT_TRUE(addresses);
    ASSERT_EQ(addresses->size(), 4u);
    for (const BusAddress& each : *addresses) {
        const trelk::qt::BusContactResult result = contactBus(each, Clock::now() + kAnswerWait);
        EXPECT_EQ(result.contact, BusContact::Answered) << each.text;
        // Over tcp it takes no EXTERNAL, and the library's connection goes on with a mechanism
        // that it takes: the refusal is why the connection failed only where it failed.
        EXPECT_EQ(result.why, each.transport == "unix" ? "" : "it refused every way of authenticating") << each.text;
        // A nonce that is not the bus's: it closes the connection, where the library's
        // connection ends too.
        if (each.transport == "nonce-tcp") {
            const std::string wrongNonce = folder.write("wrong-nonce", std::string(16, 'x'));
            const trelk::qt::BusContactResult wrong =
                contactBus(trelk::qt::withParameter(each, "noncefile", wrongNonce), Clock::now() + kAnswerWait);
            EXPECT_EQ(wrong.contact, BusContact::Answered);
            EXPECT_EQ(wrong.why, "it closed the connection");
        }
    }
    daemon.terminate();
    EXPECT_TRUE(daemon.waitForFinished(std::chrono::milliseconds(kAnswerWait).count())) << "the bus did not end";
}

TEST(SessionBusContact, ABusThatTakesTheConnectionAndSaysNothingIsSilentUntilTheDeadline)
{
    const Listeners silent;
    for (const SilentListener* listener : {&silent.local, &silent.tcp}) {
        const Clock::time_point started = Clock::now();
        EXPECT_EQ(contactBus(address(listener->text), started + kSilentWait).contact, BusContact::Silent)
            << listener->text;
        EXPECT_GE(Clock::now() - started, kSilentWait) << listener->text;
    }
}

TEST(SessionBusContact, ABusThatClosesTheConnectionHasAnswered)
{
    const ScratchFolder folder("trelk-contact");
    SilentListener closing;
    listenLocal(closing, folder.file("closing"));
    std::thread closer([&closing] { close(accept(closing.fd, nullptr, nullptr)); });
    const trelk::qt::BusContactResult result = contactBus(address(closing.text), Clock::now() + kAnswerWait);
    closer.join();
    EXPECT_EQ(result.contact, BusContact::Answered);
    EXPECT_EQ(result.why, "it closed the connection");
}

TEST(SessionBusContact, WhereTheLibraryWouldGoOnThereIsNoBusAndACommandIsNotRun)
{
    const ScratchFolder folder("trelk-contact");
    SilentListener refusing;
    bindLoopback(refusing, false);
    const std::string tooLong = "/tmp/" + std::string(95, 'a');
    const struct {
        std::string text;
        BusContact contact;
        std::string why;  // for the start's line
    } rows[] = {
        {"unix:path=" + folder.file("none"), BusContact::Unreachable, "No such file or directory"},
        {"unix:abstract=trelk-contact-none-" + std::to_string(getpid()), BusContact::Unreachable, "Connection refused"},
        {refusing.text, BusContact::Unreachable, "Connection refused"},
        // Addresses the library refuses, and transports it does not know.
        {"unix:tmpdir=/tmp", BusContact::Unreachable, "an address to listen on, not to connect to"},
        {"unix:path=/x,abstract=y", BusContact::Unreachable, "an address to listen on, not to connect to"},
        {"unix:path=" + tooLong, BusContact::Unreachable, "a socket name longer than the bus library takes"},
        {"tcp:host=127.0.0.1", BusContact::Unreachable, "no port"},
        {"tcp:port=1,family=ipv5", BusContact::Unreachable, "the unknown family ipv5"},
        {"nonce-tcp:host=127.0.0.1,port=1", BusContact::Unreachable, "its nonce file cannot be read"},
        {"nonce-tcp:host=127.0.0.1,port=1,noncefile=" + folder.file("none"), BusContact::Unreachable,
         "its nonce file cannot be read"},
        {"disabled:", BusContact::Unreachable, "a transport the bus library does not know"},
        {"systemd:", BusContact::Unreachable, "a transport the bus library does not know"},
        // The library runs it for every connection it makes.
        {"unixexec:path=/bin/true", BusContact::NotTried, ""},
    };
    for (const auto& row : rows) {
        const trelk::qt::BusContactResult result = contactBus(address(row.text), Clock::now() + kAnswerWait);
        EXPECT_EQ(result.contact, row.contact) << row.text;
        EXPECT_EQ(result.why.substr(0, row.why.size()), row.why) << row.text;
    }
}

/// A bus of the test's own for one connection on listener: it answers each line of the
/// authentication it reads with the next of replies, and once it has them all says nothing
/// more; with closeOnHello it closes the connection once it holds BEGIN and a message of
/// Hello's length behind it. heard() is everything it read, once the connection has ended.
class ScriptedBus
{
public:
    ScriptedBus(int listener, std::vector<std::string> replies, bool closeOnHello)
        : m_thread([this, listener, replies = std::move(replies), closeOnHello] { serve(listener, replies, closeOnHello); })
    {
    }
    ~ScriptedBus() { finish(); }

    std::string heard()
    {
        finish();
        return m_heard;
    }

private:
    /// The length of the library's Hello.
    static constexpr size_t kHelloLength = 128;

    void finish()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    void serve(int listener, const std::vector<std::string>& replies, bool closeOnHello)
    {
        pollfd waiting{listener, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(std::chrono::milliseconds(kAnswerWait).count())) != 1)
            return;  // nothing came: the row's checks say so
        const int connection = accept(listener, nullptr, nullptr);
        if (connection < 0)
            return;
        size_t lines = 0;
        size_t scanned = 0;
        for (;;) {
            char chunk[512];
            const ssize_t got = recv(connection, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            m_heard.append(chunk, static_cast<size_t>(got));
            const size_t begun = m_heard.find("BEGIN\r\n");
            if (begun != std::string::npos) {
                if (closeOnHello && m_heard.size() >= begun + 7 + kHelloLength)
                    break;
                continue;
            }
            for (size_t end = m_heard.find("\r\n", scanned); end != std::string::npos;
                 end = m_heard.find("\r\n", scanned)) {
                scanned = end + 2;
                if (lines < replies.size())
                    send(connection, replies[lines].data(), replies[lines].size(), MSG_NOSIGNAL);
                ++lines;
            }
        }
        close(connection);
    }

    std::string m_heard;
    std::thread m_thread;
};

constexpr const char* kTaken = "OK 0123456789abcdef0123456789abcdef\r\n";
constexpr const char* kAgreed = "AGREE_UNIX_FD\r\n";

TEST(SessionBusContact, SaysWhatTheLibrarysConnectionSaysAndNamesTheTcpHostThatAnsweredByItsNumber)
{
    // A bus that takes the authentication and closes the connection once it has Hello: the
    // library's connection ends there too, without a wait.
    const Listeners buses;
    const SilentListener& local = buses.local;
    const SilentListener& tcp = buses.tcp;
    const std::string port = *address(tcp.text).parameter("port");
    const struct {
        const SilentListener& listener;
        std::string text;
        std::vector<std::string> replies;
        std::string reached;
    } rows[] = {
        {local, local.text, {kTaken, kAgreed}, local.text},
        // Looked up, where the library's connection looks it up again.
        {tcp, "tcp:host=localhost,port=" + port, {kTaken}, "tcp:host=127.0.0.1,port=" + port},
    };
    for (const auto& row : rows) {
        ScriptedBus contacted(row.listener.fd, row.replies, true);
        const trelk::qt::BusContactResult result = contactBus(address(row.text), Clock::now() + kAnswerWait);
        EXPECT_EQ(result.contact, BusContact::Answered) << row.text;
        EXPECT_EQ(result.why, "it closed the connection") << row.text;
        EXPECT_EQ(result.reached.text, row.reached);
        ScriptedBus library(row.listener.fd, row.replies, true);
        EXPECT_FALSE(QDBusConnection::connectToBus(QString::fromStdString(row.text), "trelk-contact").isConnected());
        QDBusConnection::disconnectFromBus("trelk-contact");
        const std::string said = contacted.heard();
        EXPECT_EQ(said, library.heard()) << row.text;
        EXPECT_NE(said.find("BEGIN\r\n"), std::string::npos) << row.text;
    }
}

TEST(SessionBusContact, ABusThatStallsBeforeItAnswersHelloIsSilentAndOneThatRefusesHasAnswered)
{
    // Where the library's connection would wait without a bound (its authentication), and where
    // it would wait 25 s for each connection (Hello): the contact waits until the deadline.
    const Listeners buses;
    const SilentListener& local = buses.local;
    const SilentListener& tcp = buses.tcp;
    const struct {
        const char* row;
        const SilentListener& listener;
        std::vector<std::string> replies;
        BusContact contact;
        std::string why;
    } rows[] = {
        {"answers the first line", local, {kTaken}, BusContact::Silent, "it did not answer within 25 s"},
        {"answers no Hello", local, {kTaken, kAgreed}, BusContact::Silent, "it did not answer within 25 s"},
        {"answers no Hello on tcp", tcp, {kTaken}, BusContact::Silent, "it did not answer within 25 s"},
        // The library goes on with mechanisms of its own, and fails only once it has tried them all.
        {"refuses the first mechanism", local, {"REJECTED EXTERNAL\r\n"}, BusContact::Answered,
         "it refused every way of authenticating"},
    };
    for (const auto& row : rows) {
        ScriptedBus bus(row.listener.fd, row.replies, false);
        const Clock::time_point started = Clock::now();
        const bool silent = row.contact == BusContact::Silent;
        const trelk::qt::BusContactResult result =
            contactBus(address(row.listener.text), started + (silent ? kSilentWait : kAnswerWait));
        EXPECT_EQ(result.contact, row.contact) << row.row;
        EXPECT_EQ(result.why, row.why) << row.row;
        if (silent) {
            EXPECT_GE(Clock::now() - started, kSilentWait) << row.row;
        }
    }
}

}  // namespace
