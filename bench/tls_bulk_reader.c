/* The plain OpenSSL yardstick of tls_channel.sh: reads a TLS stream to its end in 64 KiB reads,
   verifying the server for "localhost" against a CA file, as tls_channel_probe does through
   the channel chain. tls_bulk_reader <port> <ca file> <expected bytes>; exit 0 when every byte
   arrived. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s <port> <ca file> <expected bytes>\n", argv[0]);
        return 2;
    }
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == NULL || SSL_CTX_load_verify_file(context, argv[2]) != 1) {
        ERR_print_errors_fp(stderr);
        return 1;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, NULL);
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)atoi(argv[1]));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
        perror("tls_bulk_reader");
        return 1;
    }
    SSL* session = SSL_new(context);
    SSL_set_fd(session, fd);
    SSL_set_tlsext_host_name(session, "localhost");
    SSL_set1_host(session, "localhost");
    if (SSL_connect(session) != 1) {
        ERR_print_errors_fp(stderr);
        return 1;
    }
    static char buffer[65536];
    long long total = 0;
    int n;
    while ((n = SSL_read(session, buffer, sizeof buffer)) > 0)
        total += n;
    SSL_free(session);
    close(fd);
    SSL_CTX_free(context);
    if (total != atoll(argv[3])) {
        fprintf(stderr, "received %lld of %s bytes\n", total, argv[3]);
        return 1;
    }
    return 0;
}
