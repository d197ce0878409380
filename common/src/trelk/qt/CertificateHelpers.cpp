/*
 * Turns Qt SSL certificates, keys and handshake errors into display text and raw values by
 * reaching through QSslCertificate's native handle to OpenSSL. Most helpers call
 * certificateExtension, which decodes one X.509 extension by NID into a newly allocated OpenSSL
 * structure. Each caller casts that structure to the matching type and frees it with the matching
 * free function before returning. Error texts come from a table keyed by QSslError code that is
 * filled on first use, and sslErrorsText throws for any error outside the set Askable allows.
 * certificateFromX509 and keyFromEvpKey work the other way, re-encoding OpenSSL objects as DER for
 * Qt to parse.
 */
#include "trelk/qt/CertificateHelpers.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHashFunctions>

#include <map>
#include <memory>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace trelk {
namespace qt {

namespace {

/// A text marked with QT_TRANSLATE_NOOP("QObject", ...) where it was chosen.
QString translated(const char* text)
{
    // The context must be the same "QObject" used with the marker, or the catalogue lookup misses
    // and the untranslated text comes back.
    return QCoreApplication::translate("QObject", text);
}

X509* Native(const QSslCertificate& certificate)
{
    // Lets every caller bail out on a null certificate with one pointer check; the handle is read
    // as OpenSSL's X509 and only borrowed, so callers never free it.
    return certificate.isNull() ? nullptr : static_cast<X509*>(certificate.handle());
}

// Deleter for std::unique_ptr, so serialNumberText releases its BIGNUM on every return path.
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
// Deleter for strings allocated by OpenSSL, such as the output of BN_bn2hex and BN_bn2dec.
struct OpenSslFree {
    void operator()(char* text) const { OPENSSL_free(text); }
};

const std::map<int, QString>& ErrorTable()
{
    // Filled on the first call rather than at static initialisation, so QObject::tr runs once the
    // application exists; after that the texts keep the language that was active at that first
    // call.
    static std::map<int, QString> table;
    if (table.empty()) {
        table = {
            {QSslError::UnspecifiedError, QObject::tr("Unspecified error")},
            {QSslError::NoError, QObject::tr("No Error")},
            {QSslError::UnableToGetIssuerCertificate, QObject::tr("Issuer not found")},
            {QSslError::UnableToDecryptCertificateSignature, QObject::tr("Subject signature decryption failed")},
            {QSslError::UnableToDecodeIssuerPublicKey, QObject::tr("Issuer public key decoding failed")},
            {QSslError::CertificateSignatureFailed, QObject::tr("Subject signature verification failed")},
            {QSslError::CertificateNotYetValid, QObject::tr("Subject certificate is Not yet valid")},
            {QSslError::CertificateExpired, QObject::tr("Subject certificate is expired")},
            {QSslError::InvalidNotBeforeField, QObject::tr("Subject Not before field is invalid")},
            {QSslError::InvalidNotAfterField, QObject::tr("Subject Not after field is invalid")},
            {QSslError::SelfSignedCertificate, QObject::tr("Subject certificate is self signed")},
            {QSslError::SelfSignedCertificateInChain, QObject::tr("Root CA certificate is untrusted")},
            {QSslError::UnableToGetLocalIssuerCertificate, QObject::tr("Unable to get local issuer certificate")},
            {QSslError::UnableToVerifyFirstCertificate, QObject::tr("Unable to verify first certificate in chain")},
            {QSslError::CertificateRevoked, QObject::tr("Subject certificate is Revoked")},
            {QSslError::InvalidCaCertificate, QObject::tr("Invalid CA certificate")},
            {QSslError::PathLengthExceeded, QObject::tr("Path length exceeded")},
            {QSslError::InvalidPurpose, QObject::tr("Invalid purpose")},
            {QSslError::CertificateUntrusted, QObject::tr("Certificate is untrusted")},
            {QSslError::CertificateRejected, QObject::tr("Certificate is rejected")},
            {QSslError::SubjectIssuerMismatch, QObject::tr("Subject issuer mismatch")},
            {QSslError::AuthorityIssuerSerialNumberMismatch, QObject::tr("CA issuer serial mismatch")},
            {QSslError::NoPeerCertificate, QObject::tr("No peer certificate")},
            {QSslError::HostNameMismatch, QObject::tr("Host name mismatch")},
            {QSslError::NoSslSupport, QObject::tr("No SSL support")},
            {QSslError::CertificateBlacklisted, QObject::tr("Certificate is blacklisted")},
        };
    }
    return table;
}

// The error codes a user may be asked to accept; sslErrorsText throws on any other code except
// NoError.
bool Askable(int code)
{
    switch (code) {
    case QSslError::CertificateExpired:
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::InvalidPurpose:
    case QSslError::CertificateUntrusted:
    case QSslError::HostNameMismatch:
        return true;
    default:
        return false;
    }
}

// For the subject key identifier the extension decodes to a bare octet string; for the authority
// key identifier it decodes to AUTHORITY_KEYID, whose keyid is optional, so an authority named
// only by issuer and serial yields empty bytes. The result is also empty when the extension is
// absent or the certificate is null.
QByteArray OctetsOfExtension(const QSslCertificate& certificate, int nid)
{
    QByteArray bytes;
    if (nid == NID_subject_key_identifier) {
        auto* id = static_cast<ASN1_OCTET_STRING*>(certificateExtension(certificate, nid));
        if (id) {
            // QByteArray copies the bytes here, which is why the structure can be freed on the
            // next line.
            bytes = QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id)), ASN1_STRING_length(id));
            ASN1_OCTET_STRING_free(id);
        }
    } else {
        auto* id = static_cast<AUTHORITY_KEYID*>(certificateExtension(certificate, nid));
        if (id) {
            if (id->keyid)
                bytes = QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id->keyid)),
                                   ASN1_STRING_length(id->keyid));
            AUTHORITY_KEYID_free(id);
        }
    }
    return bytes;
}

// The key's DER bytes (traditional form for a private key, SubjectPublicKeyInfo for a public
// one); empty when OpenSSL cannot encode it.
QByteArray KeyDer(EVP_PKEY* key, bool privateKey)
{
    unsigned char* buffer = nullptr;
    // With buffer null, the i2d functions allocate the output themselves and point buffer at it.
    const int length = privateKey ? i2d_PrivateKey(key, &buffer) : i2d_PUBKEY(key, &buffer);
    QByteArray der;
    if (length > 0 && buffer)
        der = QByteArray(reinterpret_cast<const char*>(buffer), length);
    // OPENSSL_free accepts null, so the buffer is released on the failure path as well as the
    // success path.
    OPENSSL_free(buffer);
    return der;
}

bool HasBignumParameter(EVP_PKEY* key, const char* name)
{
    BIGNUM* value = nullptr;
    // The call allocates a new BIGNUM when one is found; only its presence matters, so it is freed
    // at once.
    const bool has = EVP_PKEY_get_bn_param(key, name, &value) == 1 && value != nullptr;
    BN_free(value);
    return has;
}

}  // namespace

QString sslErrorText(const QSslError& error)
{
    const auto& table = ErrorTable();
    auto found = table.find(static_cast<int>(error.error()));
    // Codes missing from the table fall back to Qt's own error string.
    return found != table.end() ? found->second : error.errorString();
}

// Builds one "- text\n" line per error and skips NoError, e.g. [HostNameMismatch,
// CertificateExpired] gives "- Host name mismatch\n- Subject certificate is expired\n". The first
// code Askable rejects throws std::runtime_error, so whatever text was already built is lost and
// callers must catch.
QString sslErrorsText(const QList<QSslError>& errors)
{
    QString text;
    for (const QSslError& error : errors) {
        const int code = static_cast<int>(error.error());
        if (code == QSslError::NoError)
            continue;
        if (!Askable(code))
            throw std::runtime_error("Unhandled ssl error: " + error.errorString().toUtf8().toStdString());
        text += "- " + sslErrorText(error) + "\n";
    }
    return text;
}

QHash<int, QString> keyUsages(const QSslCertificate& certificate)
{
    // Array indices are the KeyUsage bit positions of RFC 5280, from digitalSignature at 0 to
    // decipherOnly at 8.
    static const char* const kNames[] = {
        QT_TRANSLATE_NOOP("QObject", "Digital signature"), QT_TRANSLATE_NOOP("QObject", "Non repudiation"),
        QT_TRANSLATE_NOOP("QObject", "Key encipherment"),  QT_TRANSLATE_NOOP("QObject", "Data encipherment"),
        QT_TRANSLATE_NOOP("QObject", "Key agreement"),     QT_TRANSLATE_NOOP("QObject", "Key certificate sign"),
        QT_TRANSLATE_NOOP("QObject", "CRL sign"),          QT_TRANSLATE_NOOP("QObject", "Encipher only"),
        QT_TRANSLATE_NOOP("QObject", "Decipher only")};
    QHash<int, QString> usages;
    auto* bits = static_cast<ASN1_BIT_STRING*>(certificateExtension(certificate, NID_key_usage));
    if (!bits)
        return usages;
    // Keys of the result are the bit numbers, so with bits 0 and 2 set the result is {0: "Digital
    // signature", 2: "Key encipherment"}.
    for (int bit = 0; bit < 9; ++bit) {
        if (ASN1_BIT_STRING_get_bit(bits, bit))
            usages.insert(bit, translated(kNames[bit]));
    }
    ASN1_BIT_STRING_free(bits);
    return usages;
}

QHash<int, QString> extendedKeyUsages(const QSslCertificate& certificate)
{
    QHash<int, QString> purposes;
    auto* usage = static_cast<EXTENDED_KEY_USAGE*>(certificateExtension(certificate, NID_ext_key_usage));
    // Without the extension the key is not limited by purpose, which is reported under key 0. Each
    // known purpose has a fixed key from 1 to 5, so a repeated OID collapses into one entry.
    // Unknown OIDs are ignored, so an extension listing only unknown purposes gives an empty hash.
    if (!usage) {
        purposes.insert(0, QObject::tr("All application policies"));
        return purposes;
    }
    for (int i = 0; i < sk_ASN1_OBJECT_num(usage); ++i) {
        switch (OBJ_obj2nid(sk_ASN1_OBJECT_value(usage, i))) {
        case NID_client_auth:
            purposes.insert(1, QObject::tr("Proves your identity to a remote computer"));
            break;
        case NID_server_auth:
            purposes.insert(2, QObject::tr("Ensures the identity of a remote computer"));
            break;
        case NID_email_protect:
            purposes.insert(3, QObject::tr("Protects e-mail messages"));
            break;
        case NID_OCSP_sign:
            purposes.insert(4, QObject::tr("OCSP signing"));
            break;
        case NID_time_stamp:
            purposes.insert(5, QObject::tr("Time Stamping"));
            break;
        default:
            break;
        }
    }
    EXTENDED_KEY_USAGE_free(usage);
    return purposes;
}

QByteArray serialNumberText(const QSslCertificate& certificate, bool hex)
{
    X509* x509 = Native(certificate);
    if (!x509)
        return QByteArray();
    // The serial is converted from ASN1_INTEGER to BIGNUM so that OpenSSL can print it at any
    // length; for example serial 4096 prints as "1000" in hex and "4096" in decimal.
    std::unique_ptr<BIGNUM, BnFree> number(ASN1_INTEGER_to_BN(X509_get0_serialNumber(x509), nullptr));
    if (!number)
        return QByteArray();
    std::unique_ptr<char, OpenSslFree> text(hex ? BN_bn2hex(number.get()) : BN_bn2dec(number.get()));
    return text ? QByteArray(text.get()) : QByteArray();
}

QString signatureAlgorithmText(const QSslCertificate& certificate)
{
    X509* x509 = Native(certificate);
    if (!x509)
        return QString();
    const ASN1_OBJECT* algorithm = nullptr;
    // Reads the algorithm from the signed (TBS) part of the certificate.
    X509_ALGOR_get0(&algorithm, nullptr, nullptr, X509_get0_tbs_sigalg(x509));
    if (!algorithm)
        return QString();
    char buffer[80] = {};
    // Gives the name OpenSSL knows for the OID, or the dotted OID when it has none, cut to fit the
    // 80-byte buffer.
    i2t_ASN1_OBJECT(buffer, sizeof buffer, algorithm);
    return QString::fromLatin1(buffer);
}

QString publicKeyHex(const QSslCertificate& certificate)
{
    X509* x509 = Native(certificate);
    if (!x509)
        return QString();
    EVP_PKEY* key = X509_get0_pubkey(x509);
    if (!key)
        return QString();
    // EC keys are encoded by OpenSSL as SubjectPublicKeyInfo; other types go through
    // QSslKey::toDer. Either way the output is spaced uppercase hex such as "30 82 01 22".
    const QByteArray der =
        EVP_PKEY_get_base_id(key) == EVP_PKEY_EC ? KeyDer(key, false) : certificate.publicKey().toDer();
    return QString::fromLatin1(toSeparatedHex(der, QChar(' ')));
}

QByteArray toSeparatedHex(const QByteArray& bytes, QChar separator)
{
    // The step adds the separator's length because each insert shifts the rest of the text; e.g.
    // bytes 0A BC 12 give "0ABC12", then a space at 2 gives "0A BC12", then a space at 5 gives "0A
    // BC 12". A separator that is several UTF-8 bytes long is handled through
    // separatorBytes.size().
    QByteArray hex = bytes.toHex().toUpper();
    const QByteArray separatorBytes = QString(separator).toUtf8();
    for (int position = 2; position < hex.size(); position += 2 + separatorBytes.size())
        hex.insert(position, separatorBytes);
    return hex;
}

void* certificateExtension(const QSslCertificate& certificate, int nid)
{
    X509* x509 = Native(certificate);
    // Returns a newly allocated decoded structure that the caller owns. It is null when the
    // certificate is null, when the extension is absent or cannot be decoded, or, because no index
    // is passed, when the extension occurs more than once.
    return x509 ? X509_get_ext_d2i(x509, nid, nullptr, nullptr) : nullptr;
}

QString publicKeyAlgorithmText(const QSslCertificate& certificate)
{
    QString text = QObject::tr("Unknown");
    X509* x509 = Native(certificate);
    EVP_PKEY* key = x509 ? X509_get0_pubkey(x509) : nullptr;
    if (!key)
        return text;
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
        // The length is the key size in bits as reported by QSslKey, e.g. "RSA (2048)".
        return QString("RSA (%1)").arg(certificate.publicKey().length());
    case EVP_PKEY_DSA:
        return QString("DSA (%1)").arg(certificate.publicKey().length());
    case EVP_PKEY_EC: {
        char group[80] = {};
        // The curve name comes from the key's provider parameters and is mapped to a NID and back
        // to text, so the result is OpenSSL's registered name for the curve; any failure along the
        // way leaves "Unknown".
        if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr) != 1)
            return text;
        const int nid = OBJ_txt2nid(group);
        ASN1_OBJECT* object = nid != NID_undef ? OBJ_nid2obj(nid) : nullptr;
        char name[1024] = {};
        if (object && OBJ_obj2txt(name, sizeof name, object, 0) > 0)
            text = QString::fromUtf8(name);
        return text;
    }
    default:
        return text;
    }
}

bool isCertificateAuthority(const QSslCertificate& certificate)
{
    auto* constraints = static_cast<BASIC_CONSTRAINTS*>(certificateExtension(certificate, NID_basic_constraints));
    if (!constraints)
        return false;
    // True only when basicConstraints is present with cA set; a certificate without the extension
    // counts as no authority.
    const bool authority = constraints->ca != 0;
    BASIC_CONSTRAINTS_free(constraints);
    return authority;
}

QByteArray authorityKeyIdentifier(const QSslCertificate& certificate)
{
    return OctetsOfExtension(certificate, NID_authority_key_identifier);
}

QByteArray subjectKeyIdentifier(const QSslCertificate& certificate)
{
    return OctetsOfExtension(certificate, NID_subject_key_identifier);
}

QStringList certificatePolicies(const QSslCertificate& certificate)
{
    QStringList identifiers;
    auto* policies = static_cast<CERTIFICATEPOLICIES*>(certificateExtension(certificate, NID_certificate_policies));
    if (!policies)
        return identifiers;
    for (int i = 0; i < sk_POLICYINFO_num(policies); ++i) {
        char buffer[50] = {};
        if (OBJ_obj2txt(buffer, sizeof buffer, sk_POLICYINFO_value(policies, i)->policyid, 1) > 0 && buffer[0])
            identifiers << QString::fromLatin1(buffer);
    }
    CERTIFICATEPOLICIES_free(policies);
    return identifiers;
}

uint certificateHash(const QSslCertificate& certificate)
{
    // The fixed seed 0 makes the value the same on every run, unlike qHash with the process seed;
    // different certificates can still share a value.
    return qHash(certificate.digest(QCryptographicHash::Md5), 0);
}

QSslCertificate certificateFromX509(X509* x509)
{
    if (!x509)
        return QSslCertificate();
    // The first call, given no output, only measures the DER length; the second writes into the
    // pre-sized buffer.
    const int length = i2d_X509(x509, nullptr);
    if (length <= 0)
        return QSslCertificate();
    QByteArray der(length, '\0');
    // i2d_X509 advances the pointer it is given, so a separate pointer is passed and der keeps its
    // start.
    unsigned char* out = reinterpret_cast<unsigned char*>(der.data());
    if (i2d_X509(x509, &out) != length)
        return QSslCertificate();
    return QSslCertificate(der, QSsl::Der);
}

QSslKey keyFromEvpKey(EVP_PKEY* key)
{
    if (!key)
        return QSslKey();
    QSsl::KeyAlgorithm algorithm;
    bool privateKey;
    // Only RSA and DSA keys convert, and every other type gives a null key. Whether a key is
    // private depends on the presence of its private value (d for RSA, the private key for DSA),
    // because a key loaded from a public source lacks it.
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
        algorithm = QSsl::Rsa;
        privateKey = HasBignumParameter(key, OSSL_PKEY_PARAM_RSA_D);
        break;
    case EVP_PKEY_DSA:
        algorithm = QSsl::Dsa;
        privateKey = HasBignumParameter(key, OSSL_PKEY_PARAM_PRIV_KEY);
        break;
    default:
        return QSslKey();
    }
    const QByteArray der = KeyDer(key, privateKey);
    if (der.isEmpty())
        return QSslKey();
    return QSslKey(der, algorithm, QSsl::Der, privateKey ? QSsl::PrivateKey : QSsl::PublicKey);
}

QString toTitleCase(const QString& text)
{
    QString result = text.toLower();
    bool startOfWord = true;
    for (QChar& c : result) {
        // ASCII letters are tested by range and other characters by QChar::isLetter; any
        // non-letter starts a new word, so "NON-REPUDIATION key" becomes "Non-Repudiation Key".
        const bool letter = (c.unicode() < 0x80 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) ||
                            (c.unicode() >= 0x80 && c.isLetter());
        if (letter && startOfWord)
            c = c.toUpper();
        startOfWord = !letter;
    }
    return result;
}

}  // namespace qt
}  // namespace trelk
