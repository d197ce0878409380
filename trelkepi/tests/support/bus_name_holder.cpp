// A stand-in owner of the program's bus name, on the session bus of DBUS_SESSION_BUS_ADDRESS:
//
//     bus_name_holder <name> <error name>
//
// Owns <name>, prints "owner <unique name>" once it does, then answers every method call to
// every object path with the error <error name>, printing "call <interface>.<member>" for each
// first, until it is terminated. Exits with 2 when it cannot own the name.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <cstdio>

namespace {

class RefusingObject : public QDBusVirtualObject
{
public:
    explicit RefusingObject(QString error) : m_error(std::move(error)) {}

    QString introspect(const QString&) const override { return QString(); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        std::printf("call %s.%s\n", qPrintable(message.interface()), qPrintable(message.member()));
        std::fflush(stdout);
        if (message.type() == QDBusMessage::MethodCallMessage && message.isReplyRequired())
            connection.send(message.createErrorReply(m_error, QStringLiteral("refused by the stand-in")));
        return true;
    }

private:
    QString m_error;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bus_name_holder <name> <error name>\n");
        return 2;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    RefusingObject object(QString::fromLocal8Bit(argv[2]));
    if (!bus.registerVirtualObject(QStringLiteral("/"), &object, QDBusConnection::SubPath))
        return 2;
    const auto owned = bus.interface()->registerService(QString::fromLocal8Bit(argv[1]),
                                                        QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (!owned.isValid() || owned.value() != QDBusConnectionInterface::ServiceRegistered)
        return 2;
    std::printf("owner %s\n", qPrintable(bus.baseService()));
    std::fflush(stdout);
    return app.exec();
}
