// Receives a bulk TLS stream through a socket + TLS channel chain until the server closes,
// as the daemon's channels would: tls_channel_probe <port> <expected bytes>. The server's
// certificate is verified for "localhost" (trust it with SSL_CERT_FILE). Exit 0 when every
// byte arrived.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "EventHandlerImplBase.h"
#include "UChannelChain.h"
#include "UHashTable.h"

UEventHandlerImplBase g_defaultEventHandler;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <port> <expected bytes>\n", argv[0]);
        return 2;
    }
    const long long expected = std::atoll(argv[2]);
    UPropertyList settings;
    settings.setProperty("TunnelHost", "127.0.0.1");
    settings.setProperty("TunnelPort", argv[1]);
    settings.setProperty("ServerName", "localhost");
    UChannelChain chain;
    chain.createChain(U_ENABLE_SOCKET_CHANNEL | U_ENABLE_SSL_CHANNEL, settings);
    IUChannel* tls = chain.getTopChannel();
    if (tls->Open() != 0) {
        std::fprintf(stderr, "open failed: %s\n", static_cast<const char*>(tls->getLastErrorText()));
        return 1;
    }
    std::vector<char> buffer(1 << 16);
    long long total = 0;
    for (;;) {
        const int n = tls->Read(buffer.data(), static_cast<int>(buffer.size()));
        if (n < 0)
            break;
        // Nothing yet (the rest of a record is on its way): wait for it as a pump does.
        if (n == 0 && tls->isAvailable(30000) <= 0)
            break;
        total += n;
    }
    if (total != expected) {
        std::fprintf(stderr, "received %lld of %lld bytes: %s\n", total, expected,
                     static_cast<const char*>(tls->getLastErrorText()));
        return 1;
    }
    return 0;
}
