// The certificate texts on certificates made at test time, and on a null certificate.
#include "trelk/qt/CertificateHelpers.h"

#include "CertificateMaker.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <QFile>

namespace {

using namespace trelk::qt;

// One CertificateMaker is shared by the suite and is made once before its tests run.
class CertificateHelpersTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_maker = new CertificateMaker; }
    static void TearDownTestSuite() { delete s_maker; }
    static CertificateMaker* s_maker;
};

CertificateMaker* CertificateHelpersTest::s_maker = nullptr;

// A fixed certificate (self-signed, CN "hash.example") with known digests: MD5 of its DER
// form b568a634e3a28dd988fef373c25d0256 (openssl dgst -md5), and 2093849649 as Qt's seed-0
// hash of those bytes (h = 31 * h + byte, modulo 2^32), both worked out with other tools.
constexpr char kFixedCertificatePem[] = R"(-----BEGIN CERTIFICATE-----
MIIBcjCCARigAwIBAgIBATAKBggqhkjOPQQDAjAXMRUwEwYDVQQDDAxoYXNoLmV4
YW1wbGUwIBcNMjYxMjEyMjE1NjAyWhgPMjEyNjExMTgyMTU2MDJaMBcxFTATBgNV
BAMMDGhhc2guZXhhbXBsZTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABL91dX4n
uN+EyCyUGcmAVBD/ES/F1tHDmDt4HydZk20geskrsX9+ZRmTCjbHGCvcrUfkdi4W
GoEn3OEW3lY2+aijUzBRMB0GA1UdDgQWBBTBxqGIBTkhEocA8E4nfWUhA0JInzAf
BgNVHSMEGDAWgBTBxqGIBTkhEocA8E4nfWUhA0JInzAPBgNVHRMBAf8EBTADAQH/
MAoGCCqGSM49BAMCA0gAMEUCIHpk6hLykXl4q72dmFQx0ObgOZh046mHTbx4Uoef
kic+AiEA0BSkADqkenmZabZ/ddbgfhaUg3CGYZwQWQTQP5tUUts=
-----END CERTIFICATE-----
)";
constexpr uint kFixedCertificateHash = 2093849649u;

TEST_F(CertificateHelpersTest, ReasonsListOnlyErrorsAUserMayAccept)
{
    // Each accepted error becomes a line "- text\n". No errors, or only NoError, gives an empty
    // text.
    EXPECT_EQ(sslErrorsText({QSslError(QSslError::CertificateExpired), QSslError(QSslError::HostNameMismatch)}),
              "- Subject certificate is expired\n- Host name mismatch\n");
    EXPECT_EQ(sslErrorsText({}), "");
    EXPECT_EQ(sslErrorsText({QSslError(QSslError::NoError)}), "");

    const QSslError notYetValid(QSslError::CertificateNotYetValid);
    // try/catch is used instead of EXPECT_THROW so the message can be checked.
    // SelfSignedCertificate is accepted, and the exception names the first error that is not, here
    // CertificateNotYetValid.
    try {
        sslErrorsText({QSslError(QSslError::SelfSignedCertificate), notYetValid});
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unhandled ssl error: " + notYetValid.errorString().toStdString());
    }
    EXPECT_THROW(sslErrorsText({QSslError(QSslError::UnspecifiedError)}), std::runtime_error);
    EXPECT_THROW(sslErrorsText({QSslError(QSslError::CertificateRevoked)}), std::runtime_error);
    // sslErrorText still gives a text for errors that sslErrorsText refuses.
    EXPECT_EQ(sslErrorText(QSslError(QSslError::UnspecifiedError)), "Unspecified error");
    EXPECT_EQ(sslErrorText(QSslError(QSslError::CertificateBlacklisted)), "Certificate is blacklisted");
    const QSslError outside(QSslError::OcspNoResponseFound);
    // For OcspNoResponseFound the text is expected to equal Qt's own errorString.
    EXPECT_EQ(sslErrorText(outside), outside.errorString());
}

// Key usages are keyed by their standard bit position, e.g. digitalSignature 0, keyEncipherment 2,
// decipherOnly 8. Extended usages are keyed 1 to 5.
TEST_F(CertificateHelpersTest, PurposesFromKeyUsageAndExtendedKeyUsage)
{
    CertificateMaker::Spec plain;
    const QSslCertificate none = s_maker->Make("none", plain).Qt();
    EXPECT_TRUE(keyUsages(none).isEmpty());
    // Without an extended key usage extension, the single entry {0, "All application policies"} is
    // returned.
    EXPECT_EQ(extendedKeyUsages(none), (QHash<int, QString>{{0, "All application policies"}}));

    CertificateMaker::Spec both;
    both.keyUsage = "digitalSignature,keyEncipherment,decipherOnly";
    // serverAuth appears twice but yields one entry, and codeSigning yields none.
    both.extendedKeyUsage = "serverAuth,clientAuth,codeSigning,emailProtection,OCSPSigning,timeStamping,serverAuth";
    const QSslCertificate all = s_maker->Make("both", both).Qt();
    EXPECT_EQ(keyUsages(all), (QHash<int, QString>{{0, "Digital signature"}, {2, "Key encipherment"},
                                                   {8, "Decipher only"}}));
    EXPECT_EQ(extendedKeyUsages(all),
              (QHash<int, QString>{{1, "Proves your identity to a remote computer"},
                                   {2, "Ensures the identity of a remote computer"},
                                   {3, "Protects e-mail messages"},
                                   {4, "OCSP signing"},
                                   {5, "Time Stamping"}}));

    CertificateMaker::Spec codeSigning;
    codeSigning.extendedKeyUsage = "codeSigning";
    // A certificate listing only codeSigning gives an empty hash, not the fallback policy.
    EXPECT_TRUE(extendedKeyUsages(s_maker->Make("code", codeSigning).Qt()).isEmpty());
}

TEST_F(CertificateHelpersTest, SerialSignatureAndKeyTexts)
{
    // The cases trace hex to decimal: 0x0A1B = 10 * 256 + 27 = 2587, and 0x7F00FF = 127 * 65536 +
    // 255 = 8323327. The signature algorithm follows the issuer's key, so only the self-signed RSA
    // certificate shows sha256WithRSAEncryption.
    struct Case {
        const char* serial;
        bool rsa;
        const char* hex;
        const char* decimal;
        const char* algorithm;  // the issuer's: the test CA's key is EC
        CertificateMaker::Issuer issuer;
    } cases[] = {
        {"0", false, "0", "0", "ecdsa-with-SHA256", CertificateMaker::TestCA},
        {"0A1B", true, "0A1B", "2587", "sha256WithRSAEncryption", CertificateMaker::SelfSigned},
        {"7F00FF", false, "7F00FF", "8323327", "ecdsa-with-SHA256", CertificateMaker::OtherCA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        CertificateMaker::Spec spec;
        spec.serialHex = c.serial;
        spec.rsa = c.rsa;
        const QSslCertificate certificate = s_maker->Make(std::string("serial") + c.serial, spec, c.issuer).Qt();
        EXPECT_EQ(serialNumberText(certificate, true), QByteArray(c.hex));
        EXPECT_EQ(serialNumberText(certificate, false), QByteArray(c.decimal));
        EXPECT_EQ(signatureAlgorithmText(certificate), c.algorithm);
        // RSA keys show as the algorithm with its bit size, and EC keys as the curve name.
        EXPECT_EQ(publicKeyAlgorithmText(certificate), c.rsa ? "RSA (2048)" : "prime256v1");

        const QString key = publicKeyHex(certificate);
        const QByteArray der = QByteArray::fromHex(key.toLatin1().replace(' ', ""));
        // n bytes give 2n hex digits plus n - 1 blanks, i.e. 3n - 1 characters; for example, 3
        // bytes give "0A 1B 2C", 8 characters.
        EXPECT_EQ(key.size(), der.size() * 3 - 1) << "pairs with one blank between";
        EXPECT_EQ(key, key.toUpper());
        // The bytes are a public key OpenSSL reads back, with the certificate's parameters.
        const unsigned char* in = reinterpret_cast<const unsigned char*>(der.constData());
        // d2i_PUBKEY reads the hex back as a DER public key. Only the EC case asserts that it
        // parses and equals the certificate's key.
        EVP_PKEY* parsed = d2i_PUBKEY(nullptr, &in, der.size());
        if (!c.rsa) {
            ASSERT_NE(parsed, nullptr);
            EXPECT_EQ(EVP_PKEY_eq(parsed, X509_get0_pubkey(static_cast<X509*>(certificate.handle()))), 1);
        }
        // EVP_PKEY_free accepts null, so this runs whether or not parsing succeeded.
        EVP_PKEY_free(parsed);
    }
}

TEST_F(CertificateHelpersTest, NullCertificateGivesEmptyTexts)
{
    // A null certificate gives empty texts, except the fallback extended usage and the "Unknown"
    // key algorithm.
    const QSslCertificate null;
    EXPECT_TRUE(serialNumberText(null, true).isEmpty());
    EXPECT_TRUE(signatureAlgorithmText(null).isEmpty());
    EXPECT_TRUE(publicKeyHex(null).isEmpty());
    EXPECT_TRUE(keyUsages(null).isEmpty());
    EXPECT_EQ(extendedKeyUsages(null), (QHash<int, QString>{{0, "All application policies"}}));
    EXPECT_EQ(publicKeyAlgorithmText(null), "Unknown");
    EXPECT_EQ(certificateExtension(null, 83), nullptr);
    EXPECT_FALSE(isCertificateAuthority(null));
    EXPECT_TRUE(certificatePolicies(null).isEmpty());
    EXPECT_TRUE(certificateFromX509(nullptr).isNull());
    EXPECT_TRUE(keyFromEvpKey(nullptr).isNull());
}

TEST_F(CertificateHelpersTest, ExtensionReadersAndConversions)
{
    const CertificateMaker::Made& leaf = s_maker->Make("leaf", CertificateMaker::Spec{});
    const QSslCertificate ca = s_maker->CA().Qt();
    // Only the test CA carries the authority flag; the leaf it issued does not.
    EXPECT_TRUE(isCertificateAuthority(ca));
    EXPECT_FALSE(isCertificateAuthority(leaf.Qt()));
    EXPECT_EQ(subjectKeyIdentifier(leaf.Qt()).size(), 20);
    // The leaf's authority key identifier equals the CA's 20-byte subject key identifier, which
    // links the two.
    EXPECT_EQ(authorityKeyIdentifier(leaf.Qt()), subjectKeyIdentifier(ca));
    EXPECT_EQ(certificateFromX509(leaf.x509), leaf.Qt());
    const QSslCertificate fixed(QByteArray(kFixedCertificatePem), QSsl::Pem);
    ASSERT_FALSE(fixed.isNull());
    // Checking the MD5 first confirms the PEM parsed to the expected DER before its hash is
    // compared.
    EXPECT_EQ(fixed.digest(QCryptographicHash::Md5).toHex(), "b568a634e3a28dd988fef373c25d0256");
    EXPECT_EQ(certificateHash(fixed), kFixedCertificateHash);
    // The hash is the same whether the certificate comes from the maker or from the raw X509
    // handle.
    EXPECT_EQ(certificateHash(leaf.Qt()), certificateHash(certificateFromX509(leaf.x509)));

    CertificateMaker::Spec rsa;
    rsa.rsa = true;
    const CertificateMaker::Made& rsaLeaf = s_maker->Make("rsa", rsa);
    // An RSA private key converts to a 2048-bit private QSslKey.
    const QSslKey privateKey = keyFromEvpKey(rsaLeaf.key);
    ASSERT_FALSE(privateKey.isNull());
    EXPECT_EQ(privateKey.type(), QSsl::PrivateKey);
    EXPECT_EQ(privateKey.algorithm(), QSsl::Rsa);
    EXPECT_EQ(privateKey.length(), 2048);
    // The public key as a peer's certificate carries it (read back, without the private part).
    const QSslCertificate rsaCertificate = rsaLeaf.Qt();
    // Passing only the certificate's public key gives a public QSslKey equal to Qt's own.
    const QSslKey publicKey = keyFromEvpKey(X509_get0_pubkey(static_cast<X509*>(rsaCertificate.handle())));
    ASSERT_FALSE(publicKey.isNull());
    EXPECT_EQ(publicKey.type(), QSsl::PublicKey);
    EXPECT_EQ(publicKey, rsaLeaf.Qt().publicKey());
    EXPECT_TRUE(keyFromEvpKey(leaf.key).isNull()) << "EC keys are not converted";

    // The file is read from the test data directory, and the certificate in it is expected to
    // carry exactly one policy identifier.
    QFile withPolicies(TRELK_TEST_DATA_DIR "/certificate_texts_corpus/ec_policies.der");
    ASSERT_TRUE(withPolicies.open(QIODevice::ReadOnly));
    EXPECT_EQ(certificatePolicies(QSslCertificate(withPolicies.readAll(), QSsl::Der)), QStringList{"1.2.3.4"});
    EXPECT_TRUE(certificatePolicies(leaf.Qt()).isEmpty());
}

TEST(CertificateTexts, SeparatedHexAndTitleCase)
{
    // Bytes become upper-case hex with the separator only between bytes, so a single byte or empty
    // input has none.
    EXPECT_EQ(toSeparatedHex(QByteArray("\x0a\x1b\x2c", 3), ' '), QByteArray("0A 1B 2C"));
    EXPECT_EQ(toSeparatedHex(QByteArray("\xff", 1), ':'), QByteArray("FF"));
    EXPECT_EQ(toSeparatedHex(QByteArray(), ' '), QByteArray());
    // A letter after any non-letter, such as a blank, hyphen or digit, is upper-cased ("3rd"
    // becomes "3Rd"), the rest are lower-cased, and non-ASCII letters like é follow the same rule.
    EXPECT_EQ(toTitleCase(QString::fromUtf8("hello wORLD-foo 3rd élan")), QString::fromUtf8("Hello World-Foo 3Rd Élan"));
}

}  // namespace
