// A sender of one signal that stays on the bus, on the session bus of DBUS_SESSION_BUS_ADDRESS:
//
//     bus_signal_sender <destination> <object path> <interface> <member> <string argument>
//
// Sends the signal to <destination> alone, prints "sent <unique name>" once the bus has read
// it, and stays connected until it is terminated, so that the receiver can still ask the bus
// whose process sent it (a sender that has left can no longer be told apart). Exits with 2
// when it cannot send.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <cstdio>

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
    return app.exec();
}
