/* The server of tls_channel.sh: streams a fixed number of bytes to each TLS client in 16 KiB
   records, one client after the other, so that the readers and not the server set the pace.
   tls_bulk_server <cert> <key> <bytes>: listens on a free loopback port, prints it on stdout
   and serves until it is killed. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { RECORD = 16384 };

static void serve(SSL_CTX* context, int client, long long bytes)
{
    static char zeros[RECORD];
    SSL* session = SSL_new(context);
    if (session == NULL)
        return;
    SSL_set_fd(session, client);
    if (SSL_accept(session) == 1) {
        long long left = bytes;
        while (left > 0) {
            int chunk = left < RECORD ? (int)left : RECORD;
            if (SSL_write(session, zeros, chunk) != chunk)
                break;
            left -= chunk;
        }
        SSL_shutdown(session);
    }
    SSL_free(session);
    ERR_clear_error();
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s <cert> <key> <bytes>\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == NULL || SSL_CTX_use_certificate_chain_file(context, argv[1]) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, argv[2], SSL_FILETYPE_PEM) != 1) {
        ERR_print_errors_fp(stderr);
        return 1;
    }
    const long long bytes = atoll(argv[3]);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
        listen(listener, 8) != 0 || getsockname(listener, (struct sockaddr*)&address, &length) != 0) {
        perror("tls_bulk_server");
        return 1;
    }
    printf("%d\n", ntohs(address.sin_port));
    fflush(stdout);
    for (;;) {
        int client = accept(listener, NULL, NULL);
        if (client < 0)
            continue;
        serve(context, client, bytes);
        close(client);
    }
}
