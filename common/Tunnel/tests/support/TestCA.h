// A throw-away certificate authority and server certificates for TLS tests, made with the
// openssl command in a scratch folder of their own (support/ScratchFolder.h: removed with the
// object, or when the program ends without deleting it).
//
//   TestCA ca;                       // ASSERT_TRUE(ca.ok()) << ca.error();
//   ca.caFile()                      // the CA certificate (PEM) to trust
//   ca.leaf(TestCA::Valid).cert/.key // server certificate and key files (PEM)
//
// Server certificates name "localhost" and 127.0.0.1 (DNS and IP subject alternative
// names), except WrongHost ("other.invalid"). Keys are P-256: quick to make.
#pragma once

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/ScratchFolder.h"

class TestCA
{
public:
    enum Kind
    {
        Valid,       // signed by this CA, for localhost / 127.0.0.1
        Expired,     // signed by this CA, validity ended yesterday
        WrongHost,   // signed by this CA, for other.invalid only
        UnknownCA,   // signed by another CA that nobody trusts
        SelfSigned,  // its own issuer, for localhost / 127.0.0.1
        KindCount
    };

    struct Leaf
    {
        std::string cert;
        std::string key;
    };

    TestCA() : m_folder("trelk-testca")
    {
        if (!m_folder.ok()) {
            m_error = m_folder.error();
            return;
        }
        m_ok = makeCA("ca", "Trelk Test CA") && makeCA("otherca", "Untrusted Test CA") &&
               makeLeaf(Valid, "valid", "ca", "DNS:localhost,IP:127.0.0.1", "365") &&
               makeLeaf(Expired, "expired", "ca", "DNS:localhost,IP:127.0.0.1", "-1") &&
               makeLeaf(WrongHost, "wronghost", "ca", "DNS:other.invalid", "365") &&
               makeLeaf(UnknownCA, "unknownca", "otherca", "DNS:localhost,IP:127.0.0.1", "365") &&
               makeSelfSigned();
    }

    TestCA(const TestCA&) = delete;
    TestCA& operator=(const TestCA&) = delete;

    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }
    const std::string& dir() const { return m_folder.path(); }
    std::string caFile() const { return dir() + "/ca.pem"; }
    const Leaf& leaf(Kind kind) const { return m_leaves[kind]; }

    static const char* name(Kind kind)
    {
        static const char* const kNames[] = {"valid", "expired", "wrong host", "unknown CA", "self-signed"};
        return kNames[kind];
    }

    // SHA-256 of the certificate's DER bytes, 64 lower-case hex digits ("" on failure).
    static std::string sha256Of(const std::string& certFile)
    {
        std::string result;
        FILE* file = std::fopen(certFile.c_str(), "r");
        if (file == nullptr)
            return result;
        X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
        std::fclose(file);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (cert != nullptr && X509_digest(cert, EVP_sha256(), digest, &length) == 1) {
            static const char kHex[] = "0123456789abcdef";
            for (unsigned int i = 0; i < length; ++i) {
                result += kHex[digest[i] >> 4];
                result += kHex[digest[i] & 0x0F];
            }
        }
        X509_free(cert);
        return result;
    }

private:
    bool run(const std::string& command)
    {
        const std::string full = "cd '" + dir() + "' && " + command + " >>openssl.log 2>&1";
        if (std::system(full.c_str()) == 0)
            return true;
        m_error = "failed: " + command + " (see " + dir() + "/openssl.log)";
        return false;
    }

    static std::string newKey() { return " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"; }

    bool makeCA(const std::string& base, const std::string& cn)
    {
        return run("openssl req -x509" + newKey() + " -keyout " + base + ".key -out " + base +
                   ".pem -days 30 -subj '/CN=" + cn +
                   "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    }

    bool makeLeaf(Kind kind, const std::string& base, const std::string& ca, const std::string& names,
                  const std::string& days)
    {
        std::ofstream(dir() + "/" + base + ".ext") << "subjectAltName=" << names
                                                   << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
        m_leaves[kind] = {dir() + "/" + base + ".pem", dir() + "/" + base + ".key"};
        return run("openssl req -new" + newKey() + " -keyout " + base + ".key -out " + base +
                   ".csr -subj '/CN=" + base + "'") &&
               run("openssl x509 -req -in " + base + ".csr -CA " + ca + ".pem -CAkey " + ca +
                   ".key -CAcreateserial -out " + base + ".pem -days " + days + " -extfile " + base + ".ext");
    }

    bool makeSelfSigned()
    {
        m_leaves[SelfSigned] = {dir() + "/selfsigned.pem", dir() + "/selfsigned.key"};
        return run("openssl req -x509" + newKey() +
                   " -keyout selfsigned.key -out selfsigned.pem -days 30 -subj '/CN=localhost'"
                   " -addext subjectAltName=DNS:localhost,IP:127.0.0.1");
    }

    ScratchFolder m_folder;
    std::string m_error;
    bool m_ok = false;
    Leaf m_leaves[KindCount];
};
