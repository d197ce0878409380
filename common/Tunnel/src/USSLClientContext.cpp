#include "USSLClientContext.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "IUErrorLog.h"
#include "UFormatter.h"

namespace {

// The system trust store as a hashed directory: looked up lazily, certificate by
// certificate, so a context costs nothing until a handshake needs an issuer.
constexpr const char* kSystemCertDir = "/etc/ssl/certs";

// What a context's trust store was loaded from.
struct TrustSetting {
    std::string dir;
    std::string file;
    // The named file as it was when loaded: a file replaced or rewritten is loaded again.
    bool fileFound = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified = {};

    bool operator==(const TrustSetting& other) const
    {
        return dir == other.dir && file == other.file && fileFound == other.fileFound && device == other.device &&
               inode == other.inode && size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

TrustSetting CurrentTrustSetting()
{
    TrustSetting setting;
    const char* dir = std::getenv(X509_get_default_cert_dir_env());
    setting.dir = dir != nullptr && *dir != '\0' ? dir : kSystemCertDir;
    const char* file = std::getenv(X509_get_default_cert_file_env());
    if (file != nullptr && *file != '\0') {
        setting.file = file;
        struct stat status;
        if (stat(file, &status) == 0) {
            setting.fileFound = true;
            setting.device = status.st_dev;
            setting.inode = status.st_ino;
            setting.size = status.st_size;
            setting.modified = status.st_mtim;
        }
    }
    return setting;
}

void LoadTrustStore(SSL_CTX* context, const TrustSetting& setting)
{
    if (SSL_CTX_load_verify_dir(context, setting.dir.c_str()) != 1)
        ULOG_WARNING("USSLChannel::Init()", formatMessage("%1, %2", "trust store not loaded", setting.dir.c_str()));
    if (!setting.file.empty() && SSL_CTX_load_verify_file(context, setting.file.c_str()) != 1)
        ULOG_WARNING("USSLChannel::Init()", formatMessage("%1, %2", "trust file not loaded", setting.file.c_str()));
    ERR_clear_error();
}

// The process's one kept context; it holds one reference, released at exit.
class SharedContext
{
public:
    ~SharedContext()
    {
        if (m_context != nullptr)
            SSL_CTX_free(m_context);
    }

    SSL_CTX* acquire(USSLContextSetup setup)
    {
        TrustSetting setting = CurrentTrustSetting();
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_context == nullptr || !(setting == m_setting)) {
            SSL_CTX* fresh = SSL_CTX_new(TLS_client_method());
            if (fresh == nullptr)
                return nullptr;
            setup(fresh);
            LoadTrustStore(fresh, setting);
            if (m_context != nullptr)
                SSL_CTX_free(m_context);
            m_context = fresh;
            m_setting = std::move(setting);
        }
        SSL_CTX_up_ref(m_context);
        return m_context;
    }

private:
    std::mutex m_lock;  // covers both members
    SSL_CTX* m_context = nullptr;
    TrustSetting m_setting;
};

}  // namespace

SSL_CTX* SAcquireSSLClientContext(USSLContextSetup setup)
{
    static SharedContext shared;
    return shared.acquire(setup);
}
