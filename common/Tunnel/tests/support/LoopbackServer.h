// A scripted HTTP(S) server on 127.0.0.1 for tests, on its own thread.
//
// Every accepted connection is served in turn: (TLS handshake with the given certificate,)
// read the request head up to its empty line, then write the scripted answer steps, each
// after its delay, then end the connection as the Ending says. With no certificate the
// server speaks plain TCP.
//
//   LoopbackServer server(ca.leaf(TestCA::Valid).cert, ca.leaf(TestCA::Valid).key);
//   server.setAnswer({{"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi"}});
//   ... connect to 127.0.0.1:server.port() ...
//   server.requests()  // the request heads received
#pragma once

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackServer
{
public:
    struct Step
    {
        std::string bytes;
        int delayMs = 0;  // pause before these bytes
    };
    enum class Ending {
        Close,          // TLS: the close notification, then the TCP close
        Abrupt,         // the TCP close alone
        Reset,          // a TCP reset (SO_LINGER 0)
        BadRecord,      // TLS: a record of 64 bytes of 0x5a (no key opens it), then the TCP close
        CutRecord,      // TLS: the first 15 bytes of such a record, then the TCP close
        CutRecordHeld,  // TLS: the same 15 bytes, then nothing until the server is destroyed
    };

    explicit LoopbackServer(const std::string& certFile = {}, const std::string& keyFile = {})
    {
        // A peer that hangs up must not end the test program (the daemon ignores it too).
        ::signal(SIGPIPE, SIG_IGN);
        if (!certFile.empty()) {
            m_ctx = SSL_CTX_new(TLS_server_method());
            if (m_ctx == nullptr || SSL_CTX_use_certificate_chain_file(m_ctx, certFile.c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(m_ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
                return;
        }
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listen, 8) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe(m_wake) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }

    ~LoopbackServer()
    {
        if (m_thread.joinable()) {
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                m_stop = true;
            }
            m_changed.notify_all();
            const char byte = 0;
            (void)!::write(m_wake[1], &byte, 1);
            m_thread.join();
        }
        for (int fd : {m_listen, m_wake[0], m_wake[1]})
            if (fd >= 0)
                ::close(fd);
        if (m_ctx != nullptr)
            SSL_CTX_free(m_ctx);
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool ok() const { return m_port != 0; }
    unsigned short port() const { return m_port; }

    void setAnswer(std::vector<Step> steps, Ending ending = Ending::Close)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_steps = std::move(steps);
        m_ending = ending;
    }

    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_requests;
    }

    // The server name indication of each completed handshake ("" when none was sent).
    std::vector<std::string> serverNames()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_serverNames;
    }

    // The server's context, to narrow protocols or ciphers before the first connection.
    SSL_CTX* context() { return m_ctx; }

    // Connections whose TLS handshake completed / failed.
    int handshakes() const { return m_handshakes; }
    // Completed handshakes that resumed an earlier session.
    int resumedHandshakes() const { return m_resumedHandshakes; }
    int failedHandshakes() const { return m_failedHandshakes; }

private:
    void run()
    {
        for (;;) {
            pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents != 0)
                return;
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            timeval timeout{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            serve(fd);
            ::close(fd);
        }
    }

    bool pause(int ms)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return !m_changed.wait_for(hold, std::chrono::milliseconds(ms), [this] { return m_stop; });
    }

    void serve(int fd)
    {
        SSL* ssl = nullptr;
        if (m_ctx != nullptr) {
            ssl = SSL_new(m_ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                ++m_failedHandshakes;
                SSL_free(ssl);
                ERR_clear_error();
                return;
            }
            ++m_handshakes;
            if (SSL_session_reused(ssl) == 1)
                ++m_resumedHandshakes;
            const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
            std::lock_guard<std::mutex> hold(m_mutex);
            m_serverNames.push_back(name != nullptr ? name : "");
        }
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            const int n = ssl != nullptr ? SSL_read(ssl, buffer, sizeof buffer)
                                         : static_cast<int>(::recv(fd, buffer, sizeof buffer, 0));
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
        }
        std::vector<Step> steps;
        Ending ending;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_requests.push_back(request);
            steps = m_steps;
            ending = m_ending;
        }
        for (const Step& step : steps) {
            if (step.delayMs > 0 && !pause(step.delayMs))
                break;
            const int n = ssl != nullptr ? SSL_write(ssl, step.bytes.data(), static_cast<int>(step.bytes.size()))
                                         : static_cast<int>(::send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL));
            if (n != static_cast<int>(step.bytes.size()))
                break;
        }
        if (ssl != nullptr) {
            if (ending == Ending::Close)
                SSL_shutdown(ssl);
            SSL_free(ssl);
            ERR_clear_error();
        }
        if (ending == Ending::BadRecord || ending == Ending::CutRecord || ending == Ending::CutRecordHeld) {
            // An application-data record as TLS 1.2 and 1.3 frame it, written beside the
            // session on the socket itself.
            std::string record = std::string("\x17\x03\x03\x00\x40", 5) + std::string(64, '\x5a');
            if (ending != Ending::BadRecord)
                record.resize(15);
            (void)!::send(fd, record.data(), record.size(), MSG_NOSIGNAL);
            if (ending == Ending::CutRecordHeld)
                while (pause(1000)) {
                }
        }
        if (ending == Ending::Reset) {
            // What was written goes out first: a reset drops what the socket still holds.
            for (int waited = 0, queued = 1; waited < 5000 && ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0;
                 waited += 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            linger abortive{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        }
    }

    SSL_CTX* m_ctx = nullptr;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    unsigned short m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    std::vector<Step> m_steps;
    Ending m_ending = Ending::Close;
    std::vector<std::string> m_requests;
    std::vector<std::string> m_serverNames;
    std::atomic<int> m_handshakes{0};
    std::atomic<int> m_resumedHandshakes{0};
    std::atomic<int> m_failedHandshakes{0};
};
