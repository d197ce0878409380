/*
 * Builds X.509 certificates and keys with OpenSSL and writes each one as PEM files named after its
 * entry. The constructor makes two self-signed authorities through Build and stores them under
 * "ca" and "otherca". Make then builds further entries, each signed by one of those or by its own
 * key. One map owns every certificate and key until the destructor frees them. Making a name again
 * frees its earlier certificate and key first, so pointers kept from an earlier Made of that name
 * no longer hold.
 */
#pragma once
// Certificates for the certificate dialogs and the certificate policy, made at test time with
// OpenSSL in a temporary folder (removed by the destructor): a trusted test CA, a second CA
// that nothing trusts, and leaves of any key type, validity, serial and purposes.
//
//   CertificateMaker maker;
//   auto leaf = maker.Make("valid", CertificateMaker::Spec{});           // signed by the test CA
//   auto mine = maker.Make("own", spec, CertificateMaker::SelfSigned);
//   QSslCertificate qt = leaf.Qt();   leaf.certFile / leaf.keyFile (PEM)

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QByteArray>
#include <QSslCertificate>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/ScratchFolder.h"

class CertificateMaker
{
public:
    // TestCA signs with the "ca" entry and OtherCA with "otherca". SelfSigned signs with the
    // certificate's own key and uses its own subject as issuer.
    enum Issuer { TestCA, OtherCA, SelfSigned };

    struct Spec {
        std::string commonName = "localhost";
        std::string subjectAltName = "DNS:localhost,IP:127.0.0.1";  // empty: none
        bool rsa = false;                                          // else EC P-256
        // Build multiplies by 86400 seconds, so -1 puts notBefore one day before signing time.
        long notBeforeDays = -1;                                   // from now
        long notAfterDays = 365;
        // Read by BN_hex2bn as hexadecimal: "01A2B3" gives 107187.
        std::string serialHex = "01A2B3";                          // "0" for zero
        // Passed to OpenSSL as extension config text; empty adds no extension.
        std::string keyUsage;                                      // e.g. "digitalSignature,keyEncipherment"
        std::string extendedKeyUsage;                              // e.g. "serverAuth"
        bool authority = false;
    };

    struct Made {
        std::string certFile;
        std::string keyFile;
        X509* x509 = nullptr;    // owned by the maker
        EVP_PKEY* key = nullptr; // owned by the maker
        QSslCertificate Qt() const
        {
            // The file holds the leaf first and then its signer, so value(0) is the leaf; if
            // nothing is read, a null certificate is returned.
            return QSslCertificate::fromPath(QString::fromStdString(certFile)).value(0);
        }
    };

    CertificateMaker()
    {
        // Throws before any key is made when the scratch folder could not be set up.
        if (!m_folder.ok())
            throw std::runtime_error(m_folder.error());
        Spec ca;
        ca.commonName = "Trelk Test CA";
        ca.subjectAltName.clear();
        // Both authorities share this Spec and differ only in common name, so both get serial 0x10
        // and the same usages.
        ca.authority = true;
        ca.keyUsage = "critical,keyCertSign,cRLSign";
        ca.serialHex = "10";
        m_made["ca"] = Build("ca", ca, nullptr);
        ca.commonName = "Untrusted Test CA";
        m_made["otherca"] = Build("otherca", ca, nullptr);
    }

    ~CertificateMaker()
    {
        for (auto& entry : m_made) {
            X509_free(entry.second.x509);
            EVP_PKEY_free(entry.second.key);
        }
    }

    CertificateMaker(const CertificateMaker&) = delete;
    CertificateMaker& operator=(const CertificateMaker&) = delete;

    const Made& CA() const { return m_made.at("ca"); }
    const std::string& Dir() const { return m_folder.path(); }

    const Made& Make(const std::string& name, const Spec& spec, Issuer issuer = TestCA)
    {
        // The signer is looked up before the entry for name is freed and replaced.
        const Made* signer = issuer == SelfSigned ? nullptr : &m_made.at(issuer == TestCA ? "ca" : "otherca");
        auto found = m_made.find(name);
        if (found != m_made.end()) {
            X509_free(found->second.x509);
            EVP_PKEY_free(found->second.key);
        }
        // std::map keeps element references valid across later inserts, so the returned reference
        // lasts until this name is made again.
        m_made[name] = Build(name, spec, signer);
        return m_made[name];
    }

private:
    static EVP_PKEY* NewKey(bool rsa)
    {
        // RSA keys are 2048 bits; other keys use the named curve P-256.
        return rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
    }

    static void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value)
    {
        // An empty value adds nothing; this is how Build leaves out optional extensions.
        if (value.empty())
            return;
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
        if (!extension)
            throw std::runtime_error("bad extension " + value);
        // X509_add_ext stores its own copy, so the local extension is freed here.
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }

    Made Build(const std::string& name, const Spec& spec, const Made* signer)
    {
        Made made;
        made.key = NewKey(spec.rsa);
        made.x509 = X509_new();
        X509* cert = made.x509;
        // The value 2 means X.509 version 3, which is needed for the extensions below.
        X509_set_version(cert, 2);
        BIGNUM* serial = nullptr;
        BN_hex2bn(&serial, spec.serialHex.c_str());
        BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert));
        BN_free(serial);
        X509_gmtime_adj(X509_getm_notBefore(cert), spec.notBeforeDays * 86400L);
        X509_gmtime_adj(X509_getm_notAfter(cert), spec.notAfterDays * 86400L);
        X509_NAME* subject = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("Trelk Tests"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1, -1, 0);
        X509_set_issuer_name(cert, signer ? X509_get_subject_name(signer->x509) : subject);
        X509_set_pubkey(cert, made.key);

        X509V3_CTX ctx;
        // The issuer in the context is the signer, or the certificate itself when self-signed.
        // This lets "keyid" read the issuer's subject key identifier.
        X509V3_set_ctx(&ctx, signer ? signer->x509 : cert, cert, nullptr, nullptr, 0);
        AddExtension(cert, &ctx, NID_basic_constraints, spec.authority ? "critical,CA:TRUE" : "");
        AddExtension(cert, &ctx, NID_subject_key_identifier, "hash");
        AddExtension(cert, &ctx, NID_authority_key_identifier, signer ? "keyid" : "");
        AddExtension(cert, &ctx, NID_subject_alt_name, spec.subjectAltName);
        AddExtension(cert, &ctx, NID_key_usage, spec.keyUsage);
        AddExtension(cert, &ctx, NID_ext_key_usage, spec.extendedKeyUsage);
        // The signer's private key signs, or the certificate's own key when there is no signer.
        if (!X509_sign(cert, signer ? signer->key : made.key, EVP_sha256()))
            throw std::runtime_error("signing failed");

        made.certFile = m_folder.file(name + ".pem");
        made.keyFile = m_folder.file(name + ".key");
        // Mode "w" overwrites the files from any earlier Make of the same name.
        FILE* out = std::fopen(made.certFile.c_str(), "w");
        PEM_write_X509(out, cert);
        if (signer)  // the chain a server sends: the leaf, then its CA
            PEM_write_X509(out, signer->x509);
        std::fclose(out);
        out = std::fopen(made.keyFile.c_str(), "w");
        PEM_write_PrivateKey(out, made.key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(out);
        return made;
    }

    const ScratchFolder m_folder{"trelk-certs"};
    // Keyed by "ca", "otherca" and each name given to Make; each value's x509 and key are freed
    // only by Make or the destructor.
    std::map<std::string, Made> m_made;
};
