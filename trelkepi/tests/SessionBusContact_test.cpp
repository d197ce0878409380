#include "trelk/qt/SessionBusContact.h"

#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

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

TEST(SessionBusContact, ABusAnswersOnEveryTransportItListensOn)
{
    // A dbus-daemon of the test's own, on a local path, an abstract name, tcp and nonce-tcp.
    const ScratchFolder folder("trelk-contact");
    const std::string config = folder.write(
        "bus.conf", "<busconfig><type>session</type><listen>unix:path=" + folder.file("bus") +
                        "</listen><listen>unix:abstract=trelk-contact-" + std::to_string(getpid()) +
                        "</listen><listen>tcp:host=127.0.0.1,port=0</listen>"
                        "<listen>nonce-tcp:host=127.0.0.1,port=0</listen></busconfig>");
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
    for (const BusAddress& each : *addresses)
        EXPECT_EQ(contactBus(each, Clock::now() + kAnswerWait), BusContact::Answered) << each.text;
    daemon.terminate();
    EXPECT_TRUE(daemon.waitForFinished(std::chrono::milliseconds(kAnswerWait).count())) << "the bus did not end";
}

TEST(SessionBusContact, ABusThatTakesTheConnectionAndSaysNothingIsSilentUntilTheDeadline)
{
    const ScratchFolder folder("trelk-contact");
    SilentListener local;
    listenLocal(local, folder.file("silent"));
    SilentListener tcp;
    bindLoopback(tcp, true);
    for (const SilentListener* listener : {&local, &tcp}) {
        const Clock::time_point started = Clock::now();
        EXPECT_EQ(contactBus(address(listener->text), started + kSilentWait), BusContact::Silent) << listener->text;
        EXPECT_GE(Clock::now() - started, kSilentWait) << listener->text;
    }
}

TEST(SessionBusContact, ABusThatClosesTheConnectionHasAnswered)
{
    const ScratchFolder folder("trelk-contact");
    SilentListener closing;
    listenLocal(closing, folder.file("closing"));
    std::thread closer([&closing] { close(accept(closing.fd, nullptr, nullptr)); });
    EXPECT_EQ(contactBus(address(closing.text), Clock::now() + kAnswerWait), BusContact::Answered);
    closer.join();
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
    } rows[] = {
        {"unix:path=" + folder.file("none"), BusContact::Unreachable},
        {"unix:abstract=trelk-contact-none-" + std::to_string(getpid()), BusContact::Unreachable},
        {refusing.text, BusContact::Unreachable},
        // Addresses the library refuses, and transports it does not know.
        {"unix:tmpdir=/tmp", BusContact::Unreachable},
        {"unix:path=/x,abstract=y", BusContact::Unreachable},
        {"unix:path=" + tooLong, BusContact::Unreachable},
        {"tcp:host=127.0.0.1", BusContact::Unreachable},
        {"tcp:port=1,family=ipv5", BusContact::Unreachable},
        {"nonce-tcp:host=127.0.0.1,port=1", BusContact::Unreachable},
        {"nonce-tcp:host=127.0.0.1,port=1,noncefile=" + folder.file("none"), BusContact::Unreachable},
        {"disabled:", BusContact::Unreachable},
        {"systemd:", BusContact::Unreachable},
        // The library runs it for every connection it makes.
        {"unixexec:path=/bin/true", BusContact::NotTried},
    };
    for (const auto& row : rows)
        EXPECT_EQ(contactBus(address(row.text), Clock::now() + kAnswerWait), row.contact) << row.text;
}

}  // namespace
