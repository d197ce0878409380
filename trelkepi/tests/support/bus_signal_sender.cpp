// A sender of one signal that stays on the bus, on the session bus of DBUS_SESSION_BUS_ADDRESS:
//
//     bus_signal_sender <destination> <object path> <interface> <member> <string argument>
//
// Sends the signal to <destination> alone, prints "sent <unique name>" once the bus has read
// it, and stays connected until it is terminated, so that the receiver can still ask the bus
// whose process sent it (a sender that has left can no longer be told apart). Meanwhile each
// line on standard input names a method that it calls on <destination>, <object path> and
// <interface>, from the same connection (a start's follow-up call, as late as the test likes);
// it prints the answer, "reply" or "error <name>: <message>". Exits with 2 when it cannot send.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: bus_signal_sender <destination> <object path> <interface> <member> <argument>\n");
        return 2;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage signal = QDBusMessage::createTargetedSignal(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                                                             QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    signal << QString::fromLocal8Bit(argv[5]);
    if (!bus.send(signal))
        return 2;
    // The bus reads a connection's messages in order: once it has answered this call, it has
    // routed the signal.
    if (!bus.interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus")).isValid())
        return 2;
    std::printf("sent %s\n", qPrintable(bus.baseService()));
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[256];
        const ssize_t got = ::read(STDIN_FILENO, line, sizeof line);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        const QString member = QString::fromLocal8Bit(line, static_cast<int>(got)).trimmed();
        const QDBusMessage answer = bus.call(QDBusMessage::createMethodCall(
            QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), member));
        if (answer.type() == QDBusMessage::ReplyMessage)
            std::printf("reply\n");
        else
            std::printf("error %s: %s\n", qPrintable(answer.errorName()), qPrintable(answer.errorMessage()));
        std::fflush(stdout);
    });
    return app.exec();
}
