/* The far TLS end of both legs of tunnel_ppp.sh: ends TLS in C, so that one end serves both
   legs alike; a front such as socat pays more per small record than the tunnel under test does.
   tls_front [--packets <count>] <cert> <key> <command> [args...]: the PPP leg's gateway. Hands
   each connection's plain bytes to a command over a socket pair (its standard input and
   output), relaying both ways until either side ends. With --packets it counts the
   benchmark's packets in the tunnel's frames itself and answers when it holds them all
   (frame_counter.h), as the sink below counts its bytes: the command sees the rest.
   tls_front --count <bytes> <cert> <key>: the plain relay's sink. Answers "ready\n" to the
   client's first line (the tunnel tie connects on its local side's first bytes), counts what
   comes after it and answers "held <bytes>\n" once it holds exactly that many; a connection
   that ends short of them, or brings more, is told on standard error.
   Either listens on a free loopback port, prints it on stdout and serves each connection in a
   child process until it is killed. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "frame_counter.h"

static int writeAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, (size_t)size);
        if (n <= 0)
            return -1;
        data += n;
        size -= n;
    }
    return 0;
}

/* SSL_write of all `size` bytes on the non-blocking `tls` socket. */
static int writeTls(SSL* session, int tls, const char* data, int size)
{
    for (;;) {
        const int n = SSL_write(session, data, size);
        if (n == size)
            return 0;
        struct pollfd fd = {tls, SSL_get_error(session, n) == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, 0};
        if (n > 0 || (SSL_get_error(session, n) != SSL_ERROR_WANT_WRITE &&
                      SSL_get_error(session, n) != SSL_ERROR_WANT_READ) || poll(&fd, 1, -1) < 0)
            return -1;
    }
}

/* The client's `size` bytes to the command: those the counter (when there is one) passes on,
   then its answer when it is due. */
static int toCommand(SSL* session, int tls, int plain, struct FrameCounter* counter, const char* data, int size)
{
    static char passed[65536 + kFrameCounterOutExtra];
    if (counter == NULL)
        return writeAll(plain, data, size);
    if (writeAll(plain, passed, (ssize_t)frameCounterFromClient(counter, data, (size_t)size, passed)) != 0)
        return -1;
    size_t answer = 0;
    const char* frame = frameCounterAnswer(counter, &answer);
    return frame == NULL ? 0 : writeTls(session, tls, frame, (int)answer);
}

/* The command's `size` bytes to the client, then the counter's answer when it is due. */
static int toClient(SSL* session, int tls, struct FrameCounter* counter, const char* data, int size)
{
    if (writeTls(session, tls, data, size) != 0)
        return -1;
    if (counter == NULL)
        return 0;
    frameCounterFromGateway(counter, data, (size_t)size);
    size_t answer = 0;
    const char* frame = frameCounterAnswer(counter, &answer);
    return frame == NULL ? 0 : writeTls(session, tls, frame, (int)answer);
}

/* Relays both ways until either side ends. The records that have come go to the command in
   one write (the TLS socket does not block): one per record would cost the command a read
   of each. */
static void relay(SSL* session, int tls, int plain, struct FrameCounter* counter)
{
    static char buffer[65536];
    enum { kRecord = 16384 };
    fcntl(tls, F_SETFL, fcntl(tls, F_GETFL) | O_NONBLOCK);
    for (;;) {
        struct pollfd fds[2] = {{tls, POLLIN, 0}, {plain, POLLIN, 0}};
        /* The library may hold what came already (read ahead in the handshake, say). */
        const int pending = SSL_has_pending(session);
        if (poll(fds, 2, pending ? 0 : -1) < 0)
            return;
        if (pending || (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            int held = 0;
            for (;;) {
                const int n = SSL_read(session, buffer + held, (int)sizeof buffer - held);
                if (n > 0) {
                    held += n;
                    if ((int)sizeof buffer - held >= kRecord)
                        continue;
                } else if (SSL_get_error(session, n) != SSL_ERROR_WANT_READ) {
                    toCommand(session, tls, plain, counter, buffer, held);
                    return;
                }
                if (toCommand(session, tls, plain, counter, buffer, held) != 0)
                    return;
                if (n <= 0 || SSL_has_pending(session) == 0)
                    break;
                held = 0;
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = read(plain, buffer, sizeof buffer);
            if (n <= 0 || toClient(session, tls, counter, buffer, (int)n) != 0)
                return;
        }
    }
}

static int writeRecord(SSL* session, const char* text)
{
    const int size = (int)strlen(text);
    return SSL_write(session, text, size) == size ? 0 : -1;
}

/* The plain relay's sink on one connection whose TLS is up. */
static void count(SSL* session, unsigned long long expected)
{
    static char buffer[65536];
    char line[64];
    unsigned long long held = 0;
    int greeted = 0;
    for (;;) {
        const int n = SSL_read(session, buffer, sizeof buffer);
        if (n <= 0)
            break;
        int at = 0;
        if (!greeted) {
            const char* end = memchr(buffer, '\n', (size_t)n);
            if (end == NULL)
                continue;
            greeted = 1;
            at = (int)(end - buffer) + 1;
            if (writeRecord(session, "ready\n") != 0)
                break;
        }
        const unsigned long long before = held;
        held += (unsigned long long)(n - at);
        if (before < expected && held == expected) {
            snprintf(line, sizeof line, "held %llu\n", held);
            if (writeRecord(session, line) != 0)
                break;
        }
    }
    if (held != expected)
        fprintf(stderr, "tls_front: the connection brought %llu bytes of the %llu expected\n", held, expected);
}

/* The PPP leg's gateway on one connection whose TLS is up: the command gets its plain bytes
   (those the count does not take, when `packets` is not 0). */
static void relayToCommand(SSL* session, int client, char** command, unsigned long long packets)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return;
    const pid_t child = fork();
    if (child == 0) {
        dup2(pair[1], 0);
        dup2(pair[1], 1);
        close(pair[0]);
        close(pair[1]);
        close(client);
        execvp(command[0], command);
        _exit(127);
    }
    close(pair[1]);
    static struct FrameCounter counter;
    frameCounterInit(&counter, packets);
    relay(session, client, pair[0], packets != 0 ? &counter : NULL);
    if (packets != 0)
        frameCounterEnd(&counter);
    SSL_shutdown(session);
    close(pair[0]);
    if (child > 0)
        waitpid(child, NULL, 0);
}

static void serve(SSL_CTX* context, int client, char** command, unsigned long long expected)
{
    SSL* session = SSL_new(context);
    if (session == NULL)
        return;
    SSL_set_fd(session, client);
    if (SSL_accept(session) == 1) {
        if (command != NULL) {
            relayToCommand(session, client, command, expected);
        } else {
            count(session, expected);
            SSL_shutdown(session);
        }
    }
    SSL_free(session);
}

int main(int argc, char** argv)
{
    char** command = NULL;
    unsigned long long expected = 0;
    const char* mode = argc >= 3 ? argv[1] : "";
    const int bytes = strcmp(mode, "--count") == 0, packets = strcmp(mode, "--packets") == 0;
    int usable = 1;
    if (bytes || packets) {
        char* end = NULL;
        expected = strtoull(argv[2], &end, 10);
        usable = *argv[2] != '\0' && *end == '\0' && expected != 0;
        argc -= 2;
        argv += 2;
    }
    if (bytes) {
        usable = usable && argc == 3;
    } else {
        usable = usable && argc >= 4;
        command = argv + 3;
    }
    if (!usable) {
        fprintf(stderr, "usage: tls_front [--packets <count>] <cert> <key> <command> [args...]\n"
                        "       tls_front --count <bytes> <cert> <key>\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGCHLD, SIG_DFL);
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == NULL || SSL_CTX_use_certificate_chain_file(context, argv[1]) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, argv[2], SSL_FILETYPE_PEM) != 1)
        return 1;
    SSL_CTX_set_read_ahead(context, 1);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 8) != 0 ||
        getsockname(listener, (struct sockaddr*)&address, &length) != 0)
        return 1;
    printf("%d\n", ntohs(address.sin_port));
    fflush(stdout);
    for (;;) {
        const int client = accept(listener, NULL, NULL);
        if (client < 0)
            continue;
        const pid_t server = fork();
        if (server == 0) {
            close(listener);
            serve(context, client, command, expected);
            _exit(0);
        }
        close(client);
        while (waitpid(-1, NULL, WNOHANG) > 0) {
        }
    }
}
