// The flags file, the server key and the remembered answers of the certificate policy.
#include "trelk/qt/CertificatePolicy.h"

#include "CertificateMaker.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>


#include <fstream>

namespace {

using namespace trelk::qt;

TEST(CheckFlag, ReadsTheFirstLineWithTheKey)
{
    const ScratchFolder dir("trelk-flags");
    const std::string path = dir.file("trelk_epi.conf");
    struct Case {
        const char* name;
        const char* text;  // null: no file
        bool set;
    } cases[] = {
        {"absent", nullptr, false},
        {"plain", "ALLOW_UNTRUSTED_SERVERS=yes\n", true},
        {"any case, blanks and CR", "OTHER=1\n  ALLOW_UNTRUSTED_SERVERS \t=  YeS \r\n", true},
        {"last line without line feed", "ALLOW_UNTRUSTED_SERVERS=Yes", true},
        {"key in small letters", "allow_untrusted_servers=yes\n", false},
        {"more words after yes", "ALLOW_UNTRUSTED_SERVERS=yes please\n", false},
        {"earlier line decides", "ALLOW_UNTRUSTED_SERVERS=no\nALLOW_UNTRUSTED_SERVERS=yes\n", false},
        {"no comments", "#ALLOW_UNTRUSTED_SERVERS=yes\n", false},
        {"other flag", "ALLOW_HTTP_SERVERS=yes\n", false},
        {"empty value", "ALLOW_UNTRUSTED_SERVERS=\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path.c_str());
        if (c.text)
            std::ofstream(path) << c.text;
        EXPECT_EQ(checkFlag(path.c_str(), kAllowUntrustedServersFlag), c.set);
    }
}

TEST(UrlKey, IsTheOriginWithItsPortMadeExplicit)
{
    struct Case {
        const char* url;
        const char* key;
    } cases[] = {
        {"https://gw.example.com/my.policy?x=1", "https://gw.example.com:443"},
        {"https://gw.example.com:443/", "https://gw.example.com:443"},
        {"https://gw.example.com:8443/a", "https://gw.example.com:8443"},
        {"http://gw.example.com/a", "http://gw.example.com:80"},
        {"ftp://gw.example.com/a", "ftp://gw.example.com"},
        // One origin, one key: user info and fragment name no other server.
        {"https://user:secret@gw.example.com/a#frag", "https://gw.example.com:443"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UrlKey(QUrl(c.url)), c.key) << c.url;
}

TEST(AcceptedCertificates, RemembersCertificateAndErrorsPerServer)
{
    CertificateMaker maker;
    const QSslCertificate first = maker.Make("first", {}, CertificateMaker::SelfSigned).Qt();
    const QSslCertificate second = maker.Make("second", {}, CertificateMaker::SelfSigned).Qt();
    const QList<QSslError> selfSigned = {QSslError(QSslError::SelfSignedCertificate, first)};
    const QList<QSslError> withHost = {QSslError(QSslError::SelfSignedCertificate, first),
                                       QSslError(QSslError::HostNameMismatch, first)};
    AcceptedCertificates table;
    const QString key = UrlKey(QUrl("https://gw.example.com/"));
    EXPECT_FALSE(table.IsAccepted(key, first, selfSigned));
    EXPECT_EQ(table.AcceptedSha256(QUrl("https://gw.example.com/")), "");
    table.Accept(key, first, selfSigned);
    EXPECT_TRUE(table.IsAccepted(key, first, selfSigned));
    EXPECT_TRUE(table.IsAccepted(UrlKey(QUrl("https://gw.example.com:443/other")), first, selfSigned));
    EXPECT_FALSE(table.IsAccepted(key, second, selfSigned)) << "another certificate";
    EXPECT_FALSE(table.IsAccepted(key, first, withHost)) << "another set of errors";
    EXPECT_FALSE(table.IsAccepted(UrlKey(QUrl("https://gw.example.com:8443/")), first, selfSigned));
    EXPECT_EQ(table.AcceptedSha256(QUrl("https://gw.example.com:443/x")),
              first.digest(QCryptographicHash::Sha256).toHex().toStdString());
    table.Accept(key, second, withHost);
    EXPECT_FALSE(table.IsAccepted(key, first, selfSigned)) << "replaced";
}

}  // namespace
