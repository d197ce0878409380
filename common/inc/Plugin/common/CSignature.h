#pragma once

#include <cstddef>
#include <string>

#include <openssl/types.h>

#include "CHmacMD5.h"
#include "String.h"

// Package signatures and the client-data HMAC.
//
// A package is signed with RSA PKCS #1 v1.5 over the MD5 digest of its bytes; the signature
// travels as base64 text and is verified with the public key of the certificate built into
// the program (BuiltInKeys.h). Signatures stay over MD5 because gateways and packages
// depend on that format.
//
// CalculateHMAC signs the client data with HMAC-MD5 under the built-in client-data key.
//
// One object belongs to one thread at a time. Nothing here throws.
class CSignature
{
public:
    // Uses the built-in certificate and client-data key.
    CSignature();
    // Verifies with the certificate in certificatePem (PEM text of length characters)
    // instead of the built-in one. A text that holds no certificate, or a certificate
    // without an RSA key, makes every verification fail.
    CSignature(const char* certificatePem, size_t length);
    ~CSignature();
    CSignature(const CSignature&) = delete;
    CSignature& operator=(const CSignature&) = delete;

    // True when signature (base64; characters outside the alphabet are skipped) is a valid
    // signature of the MD5 digest of the file's bytes. A file that cannot be read fully
    // answers false and is logged.
    bool VerifyFileSignature(std::string path, std::string signature);
    // The same for the file open on fd, read from its start with pread, so that the caller
    // can verify and then use the very bytes it holds rather than reopen a path that may
    // have been replaced in between. The file offset is left as it was.
    bool VerifyFileSignature(int fd, const std::string& signature);

    // Decodes both base64 texts and verifies the signature over the digest bytes.
    bool VerifySignature(CString signature, CString digest);

    // Digest of all bytes of the file with the OpenSSL digest named digestName ("md5",
    // "sha256", ...). Writes it to digest, which must hold EVP_MAX_MD_SIZE (64) bytes, and
    // its length to *digestLength. False when the digest is unknown or the file cannot be
    // opened or read to its end. At most the file's stated size is read: a file that yields
    // more (a pseudo-file) answers false with errno EFBIG.
    static bool GetFileDigest(const char* digestName, const std::string& path, unsigned char* digest,
                              unsigned int* digestLength);
    // The same over the file open on fd, from offset 0 with pread (the offset is kept).
    static bool GetFileDigest(const char* digestName, int fd, unsigned char* digest,
                              unsigned int* digestLength);

    // Base64 (24 characters, "=" padded) of the HMAC-MD5 of the text's bytes under the
    // built-in client-data key.
    CString CalculateHMAC(CString text);

    // The bytes that the public key recovers from the base64 signature, as lower-case hex
    // (for a valid signature: the DER DigestInfo); empty when nothing is recovered.
    CString DecryptSignature(CString signature);

private:
    bool VerifyDigest(const unsigned char* signature, size_t signatureLength, const unsigned char* digest,
                      size_t digestLength) const;
    bool VerifyDigestOf(bool haveDigest, const unsigned char* digest, unsigned digestLength,
                        const std::string& signature, const char* function) const;

    CHmacMD5 m_hmac;
    unsigned char m_hmacResult[CMD5::DIGEST_LENGTH]; // the last keyed digest
    BIO* m_pCertificateSource;
    X509* m_pCertificate;
    EVP_PKEY* m_pPublicKey;
    bool m_bRsaKey; // the public key is an RSA key
};
