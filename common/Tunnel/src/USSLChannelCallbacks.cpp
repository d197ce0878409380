// The three OpenSSL callbacks of the TLS channel: the verdict on a server certificate,
// the client certificate and key, the pass phrase of an encrypted key. Each puts the
// library's question to the host through the event handler; no exception crosses OpenSSL
// (a forced unwind is logged and passed on).
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>

#include "Array.h"
#include "EventHandlerWrappers.h"
#include "IUErrorLog.h"
#include "UCatch.h"
#include "UCertContext.h"
#include "UFormatter.h"
#include "USSLChannel.h"
#include "str_helper.h"

namespace {

constexpr int kMaxPassPhrase = 256;

USSLChannel* channelOfSession(const SSL* session)
{
    return session != nullptr ? static_cast<USSLChannel*>(SSL_get_ex_data(session, 0)) : nullptr;
}

}  // namespace

// OpenSSL calls this once per certificate of the chain. A return of 1 accepts that step and 0
// fails the handshake. A null store context, or a session with no channel, refuses without asking
// the host.
int USSLChannel::verify_server_cert_cb(int preverifyOk, X509_STORE_CTX* storeContext)
{
    int result = 0;
    try {
        if (storeContext == nullptr)
            return 0;
        auto* session = static_cast<SSL*>(
            X509_STORE_CTX_get_ex_data(storeContext, SSL_get_ex_data_X509_STORE_CTX_idx()));
        USSLChannel* channel = channelOfSession(session);
        if (channel == nullptr)
            return 0;
        // A certificate the library already passed is accepted without asking the host. Any value
        // other than 0 or 1 is refused.
        if (preverifyOk == 1)
            return 1;
        if (preverifyOk != 0)
            return 0;

        const int error = X509_STORE_CTX_get_error(storeContext);
        const int depth = X509_STORE_CTX_get_error_depth(storeContext);
        const char* reason = X509_verify_cert_error_string(error);
        const CString serverName = channel->m_strServerName;

        // The leaf the user accepted in the desktop program stands for every failure of
        // its chain, host name included.
        if (!channel->m_strPinnedSHA256.IsEmpty()) {
            // The fingerprint is taken from the certificate under check at this step and compared
            // as text with the pinned value. An empty fingerprint never matches.
            const CString leaf = SGetCertSHA256(X509_STORE_CTX_get0_cert(storeContext));
            if (!leaf.IsEmpty() && std::strcmp(leaf, channel->m_strPinnedSHA256) == 0) {
                ULOG_WARNING("USSLChannel::verify_server_cert_cb",
                             formatMessage("%1, %2, %3", "certificate accepted by its pinned fingerprint",
                                           serverName, reason));
                return 1;
            }
        }

        // The record carries the channel and the store context to the host. The host's verdict
        // comes back in record.answer, and only a handled event with answer 1 counts as
        // acceptance.
        UCertContext record;
        record.channel = channel;
        record.verifyContext = storeContext;
        const int answer = uEventHandlerVerifySSLCert(
            g_pEventHandler, const_cast<char*>(static_cast<const char*>(serverName)), &record);
        if (answer == EVENT_RESULT_DONE && record.answer == 1) {
            // The channel notes that the host, not the library or the pin, let this certificate
            // through.
            channel->m_bCertificateAcceptedByHost = true;
            ULOG_WARNING("USSLChannel::verify_server_cert_cb",
                         formatMessage("%1, %2, %3", "certificate accepted by the event handler", serverName,
                                       reason));
            result = 1;
        } else {
            UFormatter message = formatMessage("server certificate refused: %1 (host %2, depth %3)", reason,
                                               serverName, depth);
            const CString text(message.str());
            ULOG_ERROR("USSLChannel::verify_server_cert_cb", text);
            // The refusal text is stored on the channel, so the caller can report why the
            // handshake failed.
            channel->setLastError(kErrorCertificateRefused, text);
            result = 0;
        }
        record.clear();
    } catch (...) {
        UCatchCurrent(UCATCH_SITE("USSLChannel::verify_server_cert_cb()- EXCEPTION", "verify_server_cert_cb"),
                      nullptr);
        result = 0;
    }
    return result;
}

// OpenSSL asks for a client certificate. A return of 1 hands over a certificate and key, 0 goes on
// without one, and -1 suspends the handshake.
int USSLChannel::get_client_cert_cb(SSL* session, X509** certificate, EVP_PKEY** key)
{
    int result = kErrorInit;
    UCertContext record;
    CArray<X509_NAME*, X509_NAME*> names;
    try {
        USSLChannel* channel = channelOfSession(session);
        // Both outputs are cleared before any further check, so the catch block frees only what
        // this call produced.
        if (certificate == nullptr || key == nullptr)
            UTHROW("USSLChannel::get_client_cert_cb", "EXCEPTION - %s", "Invalid argument");
        *certificate = nullptr;
        *key = nullptr;
        if (channel == nullptr)
            UTHROW("USSLChannel::get_client_cert_cb", "EXCEPTION - %s", "Invalid context");
        record.channel = channel;

        // The issuer names are borrowed from the session's list, not copied. Each must encode to
        // DER, since i2d_X509_NAME with a null buffer returns the encoded length or a negative
        // value. An empty or missing list still lets the host choose a certificate.
        STACK_OF(X509_NAME)* list = SSL_get_client_CA_list(session);
        if (list == nullptr) {
            ULOG_WARNING("USSLChannel::get_client_cert_cb()", "Error querying client CA list info. ");
        } else if (sk_X509_NAME_num(list) == 0) {
            ULOG_WARNING("USSLChannel::get_client_cert_cb()", "No client CA issuers info in list.");
        } else {
            for (int i = 0; i < sk_X509_NAME_num(list); ++i) {
                X509_NAME* name = sk_X509_NAME_value(list, i);
                if (name == nullptr)
                    continue;
                if (i2d_X509_NAME(name, nullptr) < 0)
                    UTHROW("USSLChannel::get_client_cert_cb", "EXCEPTION - %s", "i2d_X509_NAME failed");
                names.Add(name);
            }
        }

        UCertContext* recordAddress = &record;
        const int answer = uEventHandlerSelectClientCert(channel->m_pEventHandler, channel->m_strServerName,
                                                         &names, 0, &recordAddress);
        ULOG_DETAIL("USSLChannel::get_client_cert_cb()",
                    formatMessage("%1, %2", "uEventHandlerSelectClientCert return", answer));
        if (answer != EVENT_RESULT_DONE) {
            // A host that did not handle the event lets the handshake go on without a certificate;
            // any other outcome suspends it.
            result = answer == EVENT_RESULT_NOT_HANDLED ? 0 : -1;
        } else {
            *certificate = record.certificate != nullptr ? X509_dup(record.certificate) : nullptr;
            const unsigned char* cursor = record.key;
            *key = record.key != nullptr ? d2i_AutoPrivateKey(nullptr, &cursor, record.keyLength) : nullptr;
            if (*key == nullptr)
                UTHROW("USSLChannel::get_client_cert_cb", "EXCEPTION - %s", "Pkey decode failed");
            result = 1;
        }
    } catch (...) {
        UException caught;
        const int code =
            UCatchCurrent(UCATCH_SITE("USSLChannel::get_client_cert_cb() - EXCEPTION", "get_client_cert_cb"),
                          &caught);
        // Errors left in the queue would otherwise be read as the handshake's own failure.
        ERR_clear_error();
        // A quiet break or a code of 0 hands nothing to the library (result stays 34).
        if (code != 0) {
            if (certificate != nullptr && *certificate != nullptr) {
                X509_free(*certificate);
                *certificate = nullptr;
            }
            if (key != nullptr && *key != nullptr) {
                EVP_PKEY_free(*key);
                *key = nullptr;
            }
            result = 0;
        }
    }
    // A certificate still set at this point reports 1, whichever path led here.
    if (certificate != nullptr && *certificate != nullptr)
        result = 1;
    ULOG_DETAIL("USSLChannel::get_client_cert_cb()", formatMessage("%1, %2", "Exit", result));
    // The record is cleared on every path, after the library has its own copies.
    record.clear();
    return result;
}

// Returns the number of pass-phrase bytes written into the library's buffer. A return of 0 means
// no pass phrase and fails the key load.
int USSLChannel::pem_passwd_cb(char* buffer, int size, int, void*)
{
    if (buffer == nullptr || size <= 0) {
        ULOG_ERROR("USSLChannel::pem_password_cb", " invalid arguments");
        return 0;
    }
    try {
        int noPassPhrase = 0;
        CString passPhrase;
        const int answer = uEventHandlerGetClientCertKeyPassword(g_pEventHandler, &noPassPhrase, &passPhrase);
        if (answer != EVENT_RESULT_DONE) {
            ULOG_WARNING("USSLChannel::pem_passwd_cb()", "uEventHandlerGetClientCertKeyPassword() Failed");
            return 0;
        }
        // The host reported that the key has no pass phrase, so nothing is written.
        if (noPassPhrase != 0)
            return 0;
        const int length = passPhrase.GetLength();
        // The length must fit both the library's buffer and kMaxPassPhrase. For example, with a
        // 1024-byte buffer, a 300-character phrase is still rejected.
        if (length > size || length > kMaxPassPhrase) {
            SZeroStringAndRelease(passPhrase);
            UTHROW("USSLChannel::pem_passwd_cb", "EXCEPTION - %s", "Password size issue");
        }
        // The whole buffer is zeroed first, so the bytes past the copied phrase are clear and
        // nothing else needs a terminator.
        std::memset(buffer, 0, static_cast<size_t>(size));
        std::memcpy(buffer, static_cast<const char*>(passPhrase), static_cast<size_t>(length));
        // The host's copy goes through SZeroStringAndRelease on the success path as well as on the
        // error path.
        SZeroStringAndRelease(passPhrase);
        return length;
    } catch (...) {
        const int code = UCatchCurrent(UCATCH_SITE("USSLChannel::pem_passwd_cb()- EXCEPTION", "pem_password_cb"), nullptr);
        return code > 0 ? code : 0;
    }
}
