/* The yardstick of daemon_spawn.sh: the least a spawned child can do for one request. It reads
   the 4-byte command and answers the 24 bytes the daemon answers to the version command. */
#include <unistd.h>

int main(void)
{
    static const char reply[] = "\1\0\0\0\20\0\0\0" "7261.2025.1009.1";
    char command[4];
    size_t got = 0;
    while (got < sizeof command) {
        ssize_t n = read(0, command + got, sizeof command - got);
        if (n <= 0)
            return 1;
        got += (size_t)n;
    }
    return write(1, reply, sizeof reply - 1) == (ssize_t)(sizeof reply - 1) ? 0 : 1;
}
