// The certificate texts on arbitrary DER (a server's certificate is outside input).
#include "trelk/qt/CertificateHelpers.h"

#include <cstdint>

// Each helper's result is dropped, so a run fails only when a helper crashes or a sanitizer
// reports a bad memory access on the parsed certificate.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs over 65536 bytes are skipped, which also keeps the int cast below in range.
    if (size > 1 << 16)
        return 0;
    const QSslCertificate certificate(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)),
                                      QSsl::Der);
    using namespace trelk::qt;
    keyUsages(certificate);
    extendedKeyUsages(certificate);
    // Both values of the flag are run.
    serialNumberText(certificate, true);
    serialNumberText(certificate, false);
    signatureAlgorithmText(certificate);
    publicKeyHex(certificate);
    publicKeyAlgorithmText(certificate);
    isCertificateAuthority(certificate);
    authorityKeyIdentifier(certificate);
    subjectKeyIdentifier(certificate);
    certificatePolicies(certificate);
    certificateHash(certificate);
    return 0;
}
