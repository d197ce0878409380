/* The local application of tunnel_ppp.sh: sends packets on a packet socket, one send each, as
   fast as the socket takes them. A Python loop spent more per packet than the tunnel under test
   does, and set the pace of the run instead of it.
   packet_source FD SIZE COUNT: reads COUNT packets of SIZE bytes from standard input, then one
   byte more (the start), sends them on the inherited descriptor FD and ends 0; 1 when a send
   fails (the socket's own time-out bounds each), 2 on bad input. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int readAll(char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = read(0, data, size);
        if (n <= 0)
            return -1;
        data += n;
        size -= (size_t)n;
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const int fd = atoi(argv[1]);
    const size_t size = strtoul(argv[2], NULL, 10), count = strtoul(argv[3], NULL, 10);
    char* packets = size > 0 && count > 0 && count <= SIZE_MAX / size ? malloc(size * count) : NULL;
    char start;
    if (packets == NULL || readAll(packets, size * count) != 0 || readAll(&start, 1) != 0)
        return 2;
    for (size_t i = 0; i < count; ++i) {
        if (send(fd, packets + i * size, size, MSG_NOSIGNAL) != (ssize_t)size) {
            fprintf(stderr, "packet_source: send of packet %zu: %s\n", i, strerror(errno));
            return 1;
        }
    }
    free(packets);
    return 0;
}
