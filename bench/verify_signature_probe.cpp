// One package signature check through the updater (AutoUpdater::VerifySignature) for
// verify_signature.sh: prints "ns=<wall time> valid=<0|1>".
//
//     verify_signature_probe <package> <file holding the base64 signature>
#include <cstdio>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include "trelk/qt/AutoUpdater.h"

namespace {

class ProbeUpdater : public trelk::qt::AutoUpdater
{
public:
    ProbeUpdater() : AutoUpdater(1, QUrl(), false) {}
    void start(const trelk::qt::ConnectivityProfile&) override {}
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <package> <signature file>\n", argv[0]);
        return 2;
    }
    QFile signatureFile(QString::fromLocal8Bit(argv[2]));
    if (!signatureFile.open(QIODevice::ReadOnly))
        return 2;
    const QString signature = QString::fromLatin1(signatureFile.readAll());
    ProbeUpdater updater;
    QElapsedTimer timer;
    timer.start();
    const bool valid = updater.VerifySignature(QString::fromLocal8Bit(argv[1]), signature);
    std::printf("ns=%lld valid=%d\n", static_cast<long long>(timer.nsecsElapsed()), valid ? 1 : 0);
    return 0;
}
