/* Watches every process's command line for a text, as any local user can, until it is
 * terminated (SIGTERM or SIGINT).
 *
 *     TRELK_WATCH_TEXT=<text> [TRELK_WATCH_PROGRAMS=<folder>] cmdline_watcher
 *
 * The text comes from the environment, so that the watcher's own command line never holds it.
 * With TRELK_WATCH_PROGRAMS, a process counts only while its first argument (the program's
 * path) lies in that folder: runs of the same programs elsewhere on the machine are not ours.
 * Prints "ready" after its first whole scan, then one line per finding:
 *     seen <pid> <name>    the command line of pid holds the text (once per pid and name)
 *     clean <pid> <name>   pid's command line was read without the text (the first time)
 * <name> is the process's short name (/proc/<pid>/comm), which changes with an exec. Scans
 * follow each other with a pause of 200 microseconds; at the end it prints "scans <count>". */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define MAX_REPORTS 65536
#define CMDLINE_LIMIT (256 * 1024)

static volatile sig_atomic_t stopping;

struct report {
    int pid;
    char kind;      /* 's' seen, 'c' clean */
    char name[16];
};
static struct report reports[MAX_REPORTS];
static int reportCount;

static void stop(int signal)
{
    (void)signal;
    stopping = 1;
}

static int readFile(const char* path, char* buffer, size_t size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t total = 0;
    for (;;) {
        ssize_t n = read(fd, buffer + total, size - total);
        if (n <= 0)
            break;
        total += (size_t)n;
        if (total == size)
            break;
    }
    close(fd);
    return (int)total;
}

/* Reports pid's finding once per pid, name and kind. */
static void report(int pid, char kind, const char* name)
{
    for (int i = reportCount - 1; i >= 0; --i)
        if (reports[i].pid == pid && reports[i].kind == kind && strcmp(reports[i].name, name) == 0)
            return;
    if (reportCount == MAX_REPORTS)
        return;
    reports[reportCount].pid = pid;
    reports[reportCount].kind = kind;
    snprintf(reports[reportCount].name, sizeof reports[reportCount].name, "%s", name);
    ++reportCount;
    printf("%s %d %s\n", kind == 's' ? "seen" : "clean", pid, name);
    fflush(stdout);
}

static const char* programs;

static int ours(const char* cmdline, int size)
{
    if (!programs)
        return 1;
    const size_t length = strlen(programs);
    return (size_t)size > length && strncmp(cmdline, programs, length) == 0 && cmdline[length] == '/';
}

static void scan(const char* text, size_t length, int self, char* cmdline)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return;
    struct dirent* entry;
    while ((entry = readdir(proc)) != NULL) {
        if (!isdigit((unsigned char)entry->d_name[0]))
            continue;
        const int pid = atoi(entry->d_name);
        if (pid == self)
            continue;
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
        const int size = readFile(path, cmdline, CMDLINE_LIMIT);
        if (size <= 0 || !ours(cmdline, size))
            continue;
        char name[32] = "";
        snprintf(path, sizeof path, "/proc/%d/comm", pid);
        const int nameSize = readFile(path, name, sizeof name - 1);
        if (nameSize <= 0)
            continue;
        name[strcspn(name, "\n")] = '\0';
        report(pid, memmem(cmdline, (size_t)size, text, length) ? 's' : 'c', name);
    }
    closedir(proc);
}

int main(void)
{
    const char* text = getenv("TRELK_WATCH_TEXT");
    if (!text || !*text) {
        fprintf(stderr, "cmdline_watcher: TRELK_WATCH_TEXT is not set\n");
        return 2;
    }
    programs = getenv("TRELK_WATCH_PROGRAMS");
    signal(SIGTERM, stop);
    signal(SIGINT, stop);
    char* cmdline = malloc(CMDLINE_LIMIT);
    if (!cmdline)
        return 2;
    const size_t length = strlen(text);
    const int self = getpid();
    const struct timespec pause = {0, 200000};
    unsigned long scans = 0;
    scan(text, length, self, cmdline);
    printf("ready\n");
    fflush(stdout);
    while (!stopping) {
        scan(text, length, self, cmdline);
        ++scans;
        nanosleep(&pause, NULL);
    }
    printf("scans %lu\n", scans);
    free(cmdline);
    return 0;
}
