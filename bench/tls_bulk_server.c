/* The server of tls_channel.sh and download.sh: streams a fixed number of bytes to each TLS
   client in 16 KiB records, one client after the other, so that the readers and not the server
   set the pace. With a head file, it is an HTTP server of one answer: it reads each request up
   to its blank line and sends the head (the status line and fields) before the bytes.
   tls_bulk_server <cert> <key> <bytes> [head file]: listens on a free loopback port, prints it
   on stdout and serves until it is killed. */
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

/* Reads the request up to the end of its head (a blank line); false when the client ends or
   the head exceeds the buffer first. */
static int read_request_head(SSL* session)
{
    char head[16384];
    int length = 0;
    while (length < (int)sizeof head - 1) {
        int n = SSL_read(session, head + length, (int)sizeof head - 1 - length);
        if (n <= 0)
            return 0;
        length += n;
        head[length] = '\0';
        if (strstr(head, "\r\n\r\n") != NULL)
            return 1;
    }
    return 0;
}

static void serve(SSL_CTX* context, int client, long long bytes, const char* answerHead, int answerHeadLength)
{
    static char zeros[RECORD];
    SSL* session = SSL_new(context);
    if (session == NULL)
        return;
    SSL_set_fd(session, client);
    if (SSL_accept(session) == 1 &&
        (answerHead == NULL ||
         (read_request_head(session) && SSL_write(session, answerHead, answerHeadLength) == answerHeadLength))) {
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
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s <cert> <key> <bytes> [head file]\n", argv[0]);
        return 2;
    }
    static char answerHead[4096];
    int answerHeadLength = 0;
    if (argc == 5) {
        FILE* file = fopen(argv[4], "rb");
        answerHeadLength = file ? (int)fread(answerHead, 1, sizeof answerHead, file) : 0;
        if (file == NULL || ferror(file) || !feof(file) || answerHeadLength == 0) {
            fprintf(stderr, "tls_bulk_server: cannot read the head file %s (at most %zu bytes)\n", argv[4],
                    sizeof answerHead - 1);
            return 1;
        }
        fclose(file);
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
        serve(context, client, bytes, argc == 5 ? answerHead : NULL, answerHeadLength);
        close(client);
    }
}
