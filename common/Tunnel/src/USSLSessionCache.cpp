#include "USSLSessionCache.h"

#include <map>
#include <mutex>

namespace {

// A process talks to a handful of gateways; past this many the oldest keys go.
constexpr size_t kMaxServers = 16;

class SessionCache
{
public:
    ~SessionCache()
    {
        for (auto& entry : m_sessions)
            release(entry.second);
    }

    void keep(const std::string& key, SSL_CTX* context, SSL_SESSION* session)
    {
        if (session == nullptr || SSL_SESSION_is_resumable(session) != 1)
            return;
        // A copy: the library marks the connection's own session as spent when that
        // connection ends without a close notification, as an HTTP/1.0 answer often does.
        session = SSL_SESSION_dup(session);
        if (session == nullptr)
            return;
        SSL_CTX_up_ref(context);
        std::lock_guard<std::mutex> hold(m_lock);
        auto found = m_sessions.find(key);
        if (found != m_sessions.end()) {
            release(found->second);
            found->second = Kept{context, session, ++m_age};
            return;
        }
        if (m_sessions.size() >= kMaxServers)
            dropOldest();
        m_sessions.emplace(key, Kept{context, session, ++m_age});
    }

    SSL_SESSION* take(const std::string& key, SSL_CTX* context)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto found = m_sessions.find(key);
        if (found == m_sessions.end() || found->second.context != context)
            return nullptr;
        SSL_SESSION_up_ref(found->second.session);
        return found->second.session;
    }

private:
    struct Kept
    {
        // Held so that no later context can take its address while the session is kept.
        SSL_CTX* context;
        SSL_SESSION* session;
        unsigned long age;
    };

    static void release(const Kept& kept)
    {
        SSL_SESSION_free(kept.session);
        SSL_CTX_free(kept.context);
    }

    void dropOldest()
    {
        auto oldest = m_sessions.begin();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
            if (it->second.age < oldest->second.age)
                oldest = it;
        release(oldest->second);
        m_sessions.erase(oldest);
    }

    std::mutex m_lock;  // covers both members
    std::map<std::string, Kept> m_sessions;
    unsigned long m_age = 0;
};

SessionCache& cache()
{
    static SessionCache shared;
    return shared;
}

}  // namespace

void SKeepSSLSession(const std::string& key, SSL_CTX* context, SSL_SESSION* session)
{
    cache().keep(key, context, session);
}

SSL_SESSION* STakeSSLSession(const std::string& key, SSL_CTX* context)
{
    return cache().take(key, context);
}
