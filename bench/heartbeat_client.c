/* The heartbeat yardstick of recurring_cpu.sh: the same HTTPS GET to the same server once for
 * every byte on its standard input (the benchmark sets the pace, between the daemon's beats),
 * written the plain way with OpenSSL, verifying the server against the CA file and resuming
 * the last session on every connection after the first.
 * Before each request, with "kept FILE" it reads FILE again from the start through the
 * descriptor it opened once (what a round of a recurring process check whose process still
 * runs reads: that process's command line), and with "scan" it opens and reads every process's
 * command line (a round that lists /proc afresh, a reference). It ends at the end of its input.
 * Usage: heartbeat_client <port> <path> <ca file> [scan | kept FILE] */
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static SSL_SESSION* last;

static int keep(SSL* ssl, SSL_SESSION* session)
{
    (void)ssl;
    if (last != NULL)
        SSL_SESSION_free(last);
    last = SSL_SESSION_dup(session);
    return 0;
}

static void scanProcesses(void)
{
    DIR* proc = opendir("/proc");
    if (proc == NULL)
        return;
    char path[300], buffer[256];
    for (struct dirent* entry; (entry = readdir(proc)) != NULL;) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        snprintf(path, sizeof path, "/proc/%s/cmdline", entry->d_name);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (read(fd, buffer, sizeof buffer) < 0)
            buffer[0] = '\0';
        close(fd);
    }
    closedir(proc);
}

static int beat(SSL_CTX* ctx, int port, const char* request)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0)
        return -1;
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    if (last != NULL)
        SSL_set_session(ssl, last);
    int ok = SSL_connect(ssl) == 1 && SSL_write(ssl, request, (int)strlen(request)) > 0;
    char buffer[4096];
    while (ok && SSL_read(ssl, buffer, sizeof buffer) > 0)
        ;
    SSL_free(ssl);
    close(fd);
    ERR_clear_error();
    return ok ? 0 : -1;
}

int main(int argc, char** argv)
{
    const int scan = argc == 5 && strcmp(argv[4], "scan") == 0;
    const int keeps = argc == 6 && strcmp(argv[4], "kept") == 0;
    if (argc != 4 && !scan && !keeps) {
        fprintf(stderr, "usage: %s <port> <path> <ca file> [scan | kept FILE]\n", argv[0]);
        return 2;
    }
    const int kept = keeps ? open(argv[5], O_RDONLY | O_CLOEXEC) : -1;
    if (keeps && kept < 0) {
        perror(argv[5]);
        return 1;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
    if (ctx == NULL || SSL_CTX_load_verify_file(ctx, argv[3]) != 1)
        return 1;
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, keep);
    char request[1024];
    snprintf(request, sizeof request, "GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", argv[2]);
    char turn, keptBuffer[255];  /* as much of a command line as the daemon reads */
    while (read(STDIN_FILENO, &turn, 1) == 1) {
        if (scan)
            scanProcesses();
        if (kept >= 0 && pread(kept, keptBuffer, sizeof keptBuffer, 0) < 0) {
            fprintf(stderr, "heartbeat_client: %s can no longer be read\n", argv[5]);
            return 1;
        }
        if (beat(ctx, atoi(argv[1]), request) != 0)
            fprintf(stderr, "heartbeat_client: request failed\n");
    }
    return 0;
}
