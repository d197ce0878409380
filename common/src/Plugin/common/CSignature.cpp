/*
 * Loads an X.509 certificate from PEM text in memory (by default the built-in signing certificate)
 * and keeps its public key. It uses that key to check RSA PKCS #1 v1.5 signatures over MD5
 * digests, and to recover the signed bytes as a hex dump. A file or descriptor is digested by
 * GetFileDigest, VerifyDigestOf decodes the base64 signature, and VerifyDigest does the RSA check.
 * CalculateHMAC uses a keyed HMAC object built with the client data key. Every failure becomes
 * false or an empty string instead of an exception, and the OpenSSL error queue is cleared after
 * each call.
 */
#include "CSignature.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "Array.h"
#include "Base64Decode.h"
#include "BuiltInKeys.h"
#include "IUErrorLog.h"
#include "UFormatter.h"
#include "str_helper.h"

namespace
{

// Bytes per read of a digested file: large enough that the system calls cost next to
// nothing beside MD5 itself.
constexpr size_t kFileReadBlock = 64 * 1024;

// Both file overloads digest with MD5, matching the EVP_md5 identifier that VerifyDigest expects
// inside the signature.
const char* const kDigestNameMD5 = "md5";

typedef CArray<unsigned char, unsigned char> CByteArray;

struct EvpPkeyCtxFree
{
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
// The deleter frees the context on every early return of newPkcs1Context and at the end of each
// verification.
typedef std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree> PkeyCtxPtr;

// A verification context for the RSA key with PKCS #1 v1.5 padding.
PkeyCtxPtr newPkcs1Context(EVP_PKEY* key, bool recover)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx)
        return nullptr;
    // Recover mode serves DecryptSignature, which needs the signed bytes back. Plain verify mode
    // serves VerifyDigest, which only compares.
    const int init = recover ? EVP_PKEY_verify_recover_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get());
    // RSA padding can only be set on a context that is already initialised, so this follows the
    // init call.
    if (init != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return nullptr;
    return ctx;
}

// Verification answers false rather than throw, also when memory runs out.
void decodeBase64(const char* text, CByteArray& bytes)
{
    try
    {
        Base64Decode(text, bytes);
    }
    catch (const std::bad_alloc&)
    {
        // An empty array reaches the callers' size-0 checks, so running out of memory rejects the
        // signature.
        bytes.RemoveAll();
    }
}

} // namespace

// Delegates to the built-in certificate that BuiltInKeys.h declares.
CSignature::CSignature() : CSignature(g_szSigningCertificate, g_cbSigningCertificate)
{
}

CSignature::CSignature(const char* certificatePem, size_t length)
    : m_hmac(g_clientDataKey, CLIENT_DATA_KEY_LENGTH),
      m_pCertificateSource(nullptr),
      m_pCertificate(nullptr),
      m_pPublicKey(nullptr),
      m_bRsaKey(false)
{
    memset(m_hmacResult, 0, sizeof(m_hmacResult));
    // BIO_new_mem_buf takes an int length, so a longer text is refused rather than truncated by
    // the cast.
    if (certificatePem != nullptr && length <= size_t(INT_MAX))
        m_pCertificateSource = BIO_new_mem_buf(certificatePem, int(length));
    if (m_pCertificateSource != nullptr)
        m_pCertificate = PEM_read_bio_X509(m_pCertificateSource, nullptr, nullptr, nullptr);
    if (m_pCertificate != nullptr)
        m_pPublicKey = X509_get_pubkey(m_pCertificate);
    // Only an RSA key is accepted, because all later checks use RSA padding.
    m_bRsaKey = m_pPublicKey != nullptr && EVP_PKEY_get_base_id(m_pPublicKey) == EVP_PKEY_RSA;
    // A missing key shows as failed verifications; leave nothing in the thread's error queue.
    ERR_clear_error();
}

CSignature::~CSignature()
{
    // X509_get_pubkey returned a counted reference, so the key is freed on its own. These free
    // calls accept null for parts that were never built.
    EVP_PKEY_free(m_pPublicKey);
    X509_free(m_pCertificate);
    BIO_free(m_pCertificateSource);
    // m_hmacResult holds the last HMAC computed, so it is wiped before the memory is released.
    OPENSSL_cleanse(m_hmacResult, sizeof(m_hmacResult));
}

bool CSignature::GetFileDigest(const char* digestName, const std::string& path, unsigned char* digest,
                               unsigned int* digestLength)
{
    // O_CLOEXEC keeps the descriptor out of child processes. O_NOCTTY stops a terminal path from
    // becoming the controlling terminal.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    // The descriptor is closed whatever the digest result.
    const bool ok = GetFileDigest(digestName, fd, digest, digestLength);
    close(fd);
    return ok;
}

bool CSignature::GetFileDigest(const char* digestName, int fd, unsigned char* digest, unsigned int* digestLength)
{
    if (digestName == nullptr || digest == nullptr || digestLength == nullptr || fd < 0)
        return false;

    EVP_MD* md = EVP_MD_fetch(nullptr, digestName, nullptr);
    EVP_MD_CTX* ctx = md != nullptr ? EVP_MD_CTX_new() : nullptr;
    // nothrow: a failed allocation leaves block null, which makes ok false instead of throwing.
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kFileReadBlock]);

    // At most the size the file states: a pseudo-file (as under /proc) states 0 and may yield
    // without end, and a file that yields more than its size gets no digest at all.
    struct stat status;
    const bool sized = fstat(fd, &status) == 0;
    const off_t size = sized ? status.st_size : 0;
    // The loop runs only when the size, the context, the buffer and the digest init are all in
    // place.
    bool ok = sized && ctx != nullptr && block && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
    off_t offset = 0;
    while (ok)
    {
        // One byte past the size is asked for too, to see whether the file ends there.
        const size_t want = size_t(std::min<off_t>(off_t(kFileReadBlock), size - offset + 1));
        // pread reads at an explicit offset, so the caller's file position on fd stays unchanged.
        const ssize_t n = pread(fd, block.get(), want, offset);
        if (n < 0)
        {
            // An interrupted read is retried at the same offset.
            if (errno == EINTR)
                continue;
            ok = false;
        }
        else if (n == 0)
            break;
        else if (offset + n > size)
        {
            errno = EFBIG;
            ok = false;
        }
        else
        {
            ok = EVP_DigestUpdate(ctx, block.get(), size_t(n)) == 1;
            offset += n;
        }
    }
    ok = ok && EVP_DigestFinal_ex(ctx, digest, digestLength) == 1;
    // Saved because the cleanup calls may overwrite errno. The caller then sees the read error or
    // EFBIG.
    const int failure = errno;

    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    ERR_clear_error();
    errno = failure;
    return ok;
}

bool CSignature::VerifyFileSignature(std::string path, std::string signature)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const bool haveDigest = GetFileDigest(kDigestNameMD5, path, digest, &digestLength);
    // The function text names the log site of the "failed to get digest" line.
    return VerifyDigestOf(haveDigest, digest, digestLength, signature,
                          "bool CSignature::VerifyFileSignature(std::string, std::string)");
}

bool CSignature::VerifyFileSignature(int fd, const std::string& signature)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const bool haveDigest = GetFileDigest(kDigestNameMD5, fd, digest, &digestLength);
    return VerifyDigestOf(haveDigest, digest, digestLength, signature,
                          "bool CSignature::VerifyFileSignature(int, const std::string&)");
}

bool CSignature::VerifyDigestOf(bool haveDigest, const unsigned char* digest, unsigned digestLength,
                                const std::string& signature, const char* function) const
{
    if (!haveDigest)
    {
        ULOG_ERROR(function, formatMessage("", "failed to get digest"));
        return false;
    }
    CByteArray signatureBytes;
    decodeBase64(signature.c_str(), signatureBytes);
    return VerifyDigest(signatureBytes.GetData(), size_t(signatureBytes.GetSize()), digest, digestLength);
}

// Both arguments are base64. The digest must decode to the raw MD5 bytes that were signed.
bool CSignature::VerifySignature(CString signature, CString digest)
{
    CByteArray signatureBytes;
    CByteArray digestBytes;
    decodeBase64(signature, signatureBytes);
    decodeBase64(digest, digestBytes);
    return VerifyDigest(signatureBytes.GetData(), size_t(signatureBytes.GetSize()), digestBytes.GetData(),
                        size_t(digestBytes.GetSize()));
}

// RSA PKCS #1 v1.5 verification of a DigestInfo with the MD5 identifier over digest.
bool CSignature::VerifyDigest(const unsigned char* signature, size_t signatureLength, const unsigned char* digest,
                              size_t digestLength) const
{
    if (!m_bRsaKey || signatureLength == 0 || digestLength == 0)
        return false;
    PkeyCtxPtr ctx = newPkcs1Context(m_pPublicKey, false);
    // With MD5 set as signature digest, the check expects a DigestInfo with the MD5 identifier
    // wrapping the given digest bytes.
    const bool ok = ctx && EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_md5()) == 1 &&
                    EVP_PKEY_verify(ctx.get(), signature, signatureLength, digest, digestLength) == 1;
    // Cleared so that a rejected signature leaves nothing in the thread's queue for later OpenSSL
    // calls.
    ERR_clear_error();
    return ok;
}

CString CSignature::CalculateHMAC(CString text)
{
    // The result goes into the member buffer, so each call overwrites the previous HMAC. The
    // base64 covers the whole buffer.
    m_hmac.Calculate(m_hmacResult, text, unsigned(text.GetLength()));
    CString result;
    Base64Encode(reinterpret_cast<const char*>(m_hmacResult), sizeof(m_hmacResult), &result);
    return result;
}

// Returns the bytes the key recovers from the signature as a hex dump, or an empty string on any
// failure.
CString CSignature::DecryptSignature(CString signature)
{
    CString result;
    CByteArray signatureBytes;
    decodeBase64(signature, signatureBytes);
    if (!m_bRsaKey || signatureBytes.GetSize() == 0)
        return result;

    PkeyCtxPtr ctx = newPkcs1Context(m_pPublicKey, true);
    size_t length = 0;
    // With a null output buffer, this first call only reports the largest length recovery can
    // produce.
    if (ctx && EVP_PKEY_verify_recover(ctx.get(), nullptr, &length, signatureBytes.GetData(),
                                       size_t(signatureBytes.GetSize())) == 1)
    {
        // Sized by the key rather than a fixed buffer, so a larger key cannot overrun it.
        std::unique_ptr<unsigned char[]> recovered(new (std::nothrow) unsigned char[length]);
        // The second call does the recovery and sets length to the number of bytes actually
        // recovered.
        if (recovered && EVP_PKEY_verify_recover(ctx.get(), recovered.get(), &length, signatureBytes.GetData(),
                                                 size_t(signatureBytes.GetSize())) == 1 &&
            length > 0 && length <= size_t(INT_MAX))
            result = SHexDump(reinterpret_cast<const char*>(recovered.get()), int(length), 0);
    }
    ERR_clear_error();
    return result;
}
