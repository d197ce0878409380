// The updater base: package signatures (signed at test time with the build's test key, whose
// certificate the build carries), hashing, the progress dialog and the base slots.
#include "trelk/qt/AutoUpdater.h"

#include "support/CapturingErrorLog.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>

namespace {

using trelk::qt::AutoUpdater;

// A minimal concrete updater: start does nothing, and dialog() exposes progressDialog so the tests
// can check it.
class BareUpdater : public AutoUpdater
{
public:
    BareUpdater(bool appLaunch = false) : AutoUpdater(1, QUrl("https://127.0.0.1:1/"), appLaunch) {}
    void start(const trelk::qt::ConnectivityProfile&) override {}
    QProgressDialog* dialog() const { return progressDialog.data(); }
};

// The base64 signature of the file, as the gateway publishes it (with a line end).
QString Sign(const QString& path)
{
    // Signs the file with an MD5 digest through the openssl command line and base64-encodes the
    // result on one line; echo adds the line end that the published form carries.
    QProcess openssl;
    openssl.start("sh", {"-c", QString("openssl dgst -md5 -sign '%1' '%2' | base64 -w0; echo")
                                   .arg(TRELK_TEST_SIGNING_KEY, path)});
    openssl.waitForFinished();
    return QString::fromLatin1(openssl.readAllStandardOutput());
}

QString Write(const ScratchFolder& dir, const std::string& name, const QByteArray& content)
{
    QFile file(QString::fromStdString(dir.file(name)));
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return file.fileName();
}

// A signature must verify with or without its line end, must fail for another file's content or
// for an arbitrary base64 value, and must hold for an empty file; a missing file fails and logs an
// error.
TEST(AutoUpdaterBase, VerifiesPackageSignatures)
{
#ifndef TRELK_TEST_SIGNING_KEY
    // Without a test key compiled in, there is nothing to sign with.
    GTEST_SKIP() << "no test signing key";
#else
    const ScratchFolder dir("trelk-updater");
    BareUpdater updater;
    const QString package = Write(dir, "package.tar", QByteArray(300000, 'p'));
    const QString signature = Sign(package);
    ASSERT_TRUE(signature.endsWith('\n'));
    // The streamed message names the case if this check fails.
    EXPECT_TRUE(updater.VerifySignature(package, signature)) << "with its line end";
    EXPECT_TRUE(updater.VerifySignature(package, signature.trimmed()));
    const QString other = Write(dir, "other.tar", QByteArray(300000, 'q'));
    EXPECT_FALSE(updater.VerifySignature(other, signature));
    EXPECT_FALSE(updater.VerifySignature(package, "bm90IGEgc2lnbmF0dXJl"));

    const QString empty = Write(dir, "empty", QByteArray());
    EXPECT_TRUE(updater.VerifySignature(empty, Sign(empty)));

    CapturingErrorLog log;
    EXPECT_FALSE(updater.VerifySignature(QString::fromStdString(dir.file("missing")), signature));
    EXPECT_TRUE(log.contains("Failed to open file, " + dir.file("missing"))) << log.text();
#endif
}

TEST(AutoUpdaterBase, HashesTheWholeFile)
{
    const ScratchFolder dir("trelk-updater");
    BareUpdater updater;
    // Three full reads plus five bytes, so the last read is a partial one and must still be
    // hashed.
    const QByteArray content(3 * AutoUpdater::kHashReadBytes + 5, 'x');
    QCryptographicHash hash(QCryptographicHash::Md5);
    EXPECT_TRUE(updater.GetHash(Write(dir, "f", content), hash));
    EXPECT_EQ(hash.result(), QCryptographicHash::hash(content, QCryptographicHash::Md5));
    QCryptographicHash none(QCryptographicHash::Md5);
    // An empty file hashes successfully; only a file that cannot be opened makes GetHash fail.
    EXPECT_TRUE(updater.GetHash(Write(dir, "e", QByteArray()), none));
    EXPECT_FALSE(updater.GetHash(QString::fromStdString(dir.file("missing")), none));
}

TEST(AutoUpdaterBase, ProgressDialogKeepsItsFirstMaximum)
{
    BareUpdater updater;
    QSignalSpy fail(&updater, &AutoUpdater::UpdateFail);
    // A failure before any progress emits UpdateFail with its text and false, and creates no
    // dialog.
    updater.FileDownloadFailed("before any progress");
    EXPECT_EQ(updater.dialog(), nullptr);
    ASSERT_EQ(fail.count(), 1);
    EXPECT_EQ(fail.first().at(0).toString(), "before any progress");
    EXPECT_FALSE(fail.first().at(1).toBool());

    // The first progress report creates the dialog, shows it, and fixes its maximum at 1000.
    updater.FileDownloadProgress(1000, 10);
    ASSERT_NE(updater.dialog(), nullptr);
    EXPECT_TRUE(updater.dialog()->isVisible());
    updater.FileDownloadProgress(5000, 400);
    // The maximum stays at 1000 although the second report gave 5000, while the value follows the
    // new figure.
    EXPECT_EQ(updater.dialog()->maximum(), 1000);
    EXPECT_EQ(updater.dialog()->value(), 400);
    // The label names the gateway's package and version: markup in them shows as text.
    const QString shown = R"(Downloading PolicyServer update v<img src="x"><b>7</b>)";
    updater.dialog()->setLabelText(shown);
    auto* label = updater.dialog()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), shown);
    // A successful download hides the dialog.
    updater.FileDownloadSuccess("/tmp/x");
    EXPECT_FALSE(updater.dialog()->isVisible());

    // With appLaunch true, the dialog is created but stays hidden.
    BareUpdater hidden(true);
    hidden.FileDownloadProgress(100, 1);
    EXPECT_FALSE(hidden.dialog()->isVisible());

    // A fresh spy counts only the signals emitted from here on.
    QSignalSpy installFail(&updater, &AutoUpdater::UpdateFail);
    updater.InstallFailed("broken");
    ASSERT_EQ(installFail.count(), 1);
    EXPECT_EQ(installFail.first().at(0).toString(), "broken");
}

}  // namespace
