/* Watches every process's command line for a text, as any local user can, until it is
 * terminated (SIGTERM or SIGINT).
 *
 *     TRELK_WATCH_TEXT=<text> [TRELK_WATCH_UID=<uid>] cmdline_watcher
 *
 * The text comes from the environment, so that the watcher's own command line never holds it.
 * Prints "ready" after its first whole scan, then one line per finding:
 *     seen <pid> <name>    the command line of pid holds the text (once per pid and name)
 *     clean <pid> <name>   pid's command line was read without the text (the first time);
 *                          with TRELK_WATCH_UID, only for that user's processes
 * <name> is the process's short name (/proc/<pid>/comm), which changes with an exec. Scans
 * follow each other with a pause of 200 microseconds. At the end it prints, for each pid and
 * name that held the text, when it was first and last read holding it and when a later scan
 * first found it without (ended, or its command line changed; 0 when it still held it), in
 * seconds since the epoch, the clock of file times:
 *     held <pid> <name> <first> <last> <gone>
 * and then "scans <count>". */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define MAX_REPORTS 65536
#define CMDLINE_LIMIT (256 * 1024)

static volatile sig_atomic_t stopping;

struct report {
    int pid;
    char kind;      /* 's' seen, 'c' clean */
    char name[16];
    double first;   /* of a seen one: its first reading with the text */
    double last;    /* of a seen one: its last reading with the text */
    double gone;    /* of a seen one: the start of the first scan without it after that */
    int current;    /* of a seen one: found with the text in the scan running now */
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

static double now(void)
{
    struct timespec time;
    clock_gettime(CLOCK_REALTIME, &time);
    return (double)time.tv_sec + (double)time.tv_nsec / 1e9;
}

/* Reports pid's finding once per pid, name and kind; keeps the times of a seen one. */
static void report(int pid, char kind, const char* name)
{
    struct report* found = NULL;
    for (int i = reportCount - 1; i >= 0 && !found; --i)
        if (reports[i].pid == pid && reports[i].kind == kind && strcmp(reports[i].name, name) == 0)
            found = &reports[i];
    if (!found) {
        if (reportCount == MAX_REPORTS)
            return;
        found = &reports[reportCount++];
        found->pid = pid;
        found->kind = kind;
        snprintf(found->name, sizeof found->name, "%s", name);
        found->first = now();
        printf("%s %d %s\n", kind == 's' ? "seen" : "clean", pid, name);
        fflush(stdout);
    }
    if (kind == 's') {
        found->last = now();
        found->gone = 0;
        found->current = 1;
    }
}

/* The user whose clean processes are reported; -1: everyone's. */
static long cleanUid = -1;

static int reportsClean(int pid)
{
    if (cleanUid < 0)
        return 1;
    char path[32];
    snprintf(path, sizeof path, "/proc/%d", pid);
    struct stat status;
    return stat(path, &status) == 0 && (long)status.st_uid == cleanUid;
}

static void scan(const char* text, size_t length, int self, char* cmdline)
{
    const double start = now();
    for (int i = 0; i < reportCount; ++i)
        reports[i].current = 0;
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
        if (size <= 0)
            continue;
        const int holds = memmem(cmdline, (size_t)size, text, length) != NULL;
        if (!holds && !reportsClean(pid))
            continue;
        char name[32] = "";
        snprintf(path, sizeof path, "/proc/%d/comm", pid);
        const int nameSize = readFile(path, name, sizeof name - 1);
        if (nameSize <= 0)
            continue;
        name[strcspn(name, "\n")] = '\0';
        report(pid, holds ? 's' : 'c', name);
    }
    closedir(proc);
    for (int i = 0; i < reportCount; ++i)
        if (reports[i].kind == 's' && !reports[i].current && reports[i].gone == 0)
            reports[i].gone = start;
}

int main(void)
{
    const char* text = getenv("TRELK_WATCH_TEXT");
    if (!text || !*text) {
        fprintf(stderr, "cmdline_watcher: TRELK_WATCH_TEXT is not set\n");
        return 2;
    }
    const char* uid = getenv("TRELK_WATCH_UID");
    if (uid && *uid)
        cleanUid = strtol(uid, NULL, 10);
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
    for (int i = 0; i < reportCount; ++i)
        if (reports[i].kind == 's')
            printf("held %d %s %.6f %.6f %.6f\n", reports[i].pid, reports[i].name, reports[i].first, reports[i].last,
                   reports[i].gone);
    printf("scans %lu\n", scans);
    free(cmdline);
    return 0;
}
