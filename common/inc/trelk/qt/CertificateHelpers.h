#pragma once
// Texts for a server certificate and the SSL errors of one reply: the reasons the certificate
// warning lists, and the fields, purposes and key bytes the certificate viewer shows. What Qt
// does not expose is read from the certificate's OpenSSL object (its native handle). A null
// certificate gives empty results (or the defaults named below); nothing throws except
// sslErrorsText.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QSslKey>
#include <QString>
#include <QStringList>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace trelk {
namespace qt {

/// The translated text of one SSL error; a code outside the table gives Qt's own text.
QString sslErrorText(const QSslError& error);

/// "- <text>\n" for each error a user may be asked to accept (expired, self-signed, self-signed
/// in the chain, local issuer unknown, first certificate unverifiable, invalid purpose,
/// untrusted, host name mismatch), in list order; "No Error" entries are skipped. Any other
/// error throws std::runtime_error "Unhandled ssl error: " + Qt's text for it.
QString sslErrorsText(const QList<QSslError>& errors);

/// Key-usage bit (0 digitalSignature ... 8 decipherOnly) to its name; empty without the
/// extension.
QHash<int, QString> keyUsages(const QSslCertificate& certificate);

/// Purpose code (1 client, 2 server, 3 e-mail, 4 OCSP signing, 5 time stamping) to its text;
/// without the extension the single entry 0 "All application policies".
QHash<int, QString> extendedKeyUsages(const QSslCertificate& certificate);

/// The serial number in upper-case hex (whole bytes, "0" for zero) or in decimal.
QByteArray serialNumberText(const QSslCertificate& certificate, bool hex);

/// OpenSSL's name of the signature algorithm (such as "sha256WithRSAEncryption"), else its
/// dotted number.
QString signatureAlgorithmText(const QSslCertificate& certificate);

/// The public key's DER bytes (SubjectPublicKeyInfo for EC keys, Qt's DER otherwise) as
/// blank-separated upper-case hex pairs.
QString publicKeyHex(const QSslCertificate& certificate);

/// Each byte as two upper-case hex digits, the separator between neighbours.
QByteArray toSeparatedHex(const QByteArray& bytes, QChar separator);

/// The decoded extension (X509_get_ext_d2i), or null; the caller frees it with the
/// extension's own OpenSSL free function.
void* certificateExtension(const QSslCertificate& certificate, int nid);

/// "RSA (2048)", "DSA (1024)", an EC key's curve name, else "Unknown".
QString publicKeyAlgorithmText(const QSslCertificate& certificate);
bool isCertificateAuthority(const QSslCertificate& certificate);
QByteArray authorityKeyIdentifier(const QSslCertificate& certificate);
QByteArray subjectKeyIdentifier(const QSslCertificate& certificate);
/// Policy identifiers in dotted form, in extension order.
QStringList certificatePolicies(const QSslCertificate& certificate);
/// qHash of the certificate's MD5 digest.
uint certificateHash(const QSslCertificate& certificate);
QSslCertificate certificateFromX509(X509* x509);
/// RSA and DSA keys only (private when the key holds its private part); null otherwise.
QSslKey keyFromEvpKey(EVP_PKEY* key);
/// Lower case, with each letter that starts the text or follows a non-letter upper-cased.
QString toTitleCase(const QString& text);

}  // namespace qt
}  // namespace trelk
