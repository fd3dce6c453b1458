/*
 * Replaces write(), pwrite(), fsync() and pthread_create() for the program it is linked into. The
 * three file calls read the armed fault, ask whether the descriptor lies under the armed folder,
 * then fail, hang or wait before going on to the real function. Thread starts depend on a switch
 * of their own. The real functions come from dlsym(RTLD_NEXT), which needs _GNU_SOURCE defined
 * before the first include.
 */
#define _GNU_SOURCE
#include "RecoveryDiskShim.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static char g_folder[4096];
static atomic_int g_disk = DiskHealthy;
static atomic_int g_delayMs = RecoveryDiskDelayMs;

void ArmRecoveryDisk(const char *folder, enum RecoveryDisk disk, int delayMs)
{
    // The old fault goes off before the folder and the delay change, and the new one comes on
    // last, so a call that reads the new fault finds its folder and delay in place.
    atomic_store(&g_disk, DiskHealthy);
    snprintf(g_folder, sizeof g_folder, "%s", folder);
    atomic_store(&g_delayMs, delayMs);
    atomic_store(&g_disk, disk);
}

// The link's target is an absolute path with symbolic links resolved, so the folder has to be
// armed in that form. Armed with /tmp/a, it matches /tmp/a and /tmp/a/x but not /tmp/ab: the
// character after the prefix must be a slash or the end.
static int under(int fd)
{
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0)
        return 0;
    // readlink() writes no terminator; the buffer was offered one byte short to leave room for it.
    target[n] = '\0';
    const size_t length = strlen(g_folder);
    return strncmp(target, g_folder, length) == 0 && (target[length] == '/' || !target[length]);
}

static void wait(void)
{
    const int ms = atomic_load(&g_delayMs);
    // 2500 ms becomes 2 s and 500000000 ns, as tv_nsec must stay below one second.
    const struct timespec delay = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&delay, NULL);
}

// Until the process ends: only a signal gets it out.
static void never(void)
{
    for (;;)
        pause();
}

ssize_t write(int fd, const void *data, size_t size)
{
    static ssize_t (*real)(int, const void *, size_t);
    if (!real)
        real = (ssize_t (*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    const int disk = atomic_load(&g_disk);
    if ((disk == DiskSlow || disk == DiskFull || disk == DiskDead) && under(fd)) {
        if (disk == DiskFull) {
            errno = ENOSPC;
            return -1;
        }
        if (disk == DiskDead)
            never();
        wait();
    }
    return real(fd, data, size);
}

ssize_t pwrite(int fd, const void *data, size_t size, off_t at)
{
    static ssize_t (*real)(int, const void *, size_t, off_t);
    if (!real)
        real = (ssize_t (*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
    const int disk = atomic_load(&g_disk);
    if ((disk == DiskSlow || disk == DiskFull || disk == DiskDead) && under(fd)) {
        if (disk == DiskFull) {
            errno = ENOSPC;
            return -1;
        }
        if (disk == DiskDead)
            never();
        wait();
    }
    return real(fd, data, size, at);
}

int fsync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    const int disk = atomic_load(&g_disk);
    // A full disk still syncs: its fault is in the writes. DiskSlow and DiskSlowSync both reach
    // the wait here.
    if (disk != DiskHealthy && disk != DiskFull && under(fd)) {
        if (disk == DiskSilent || disk == DiskDead)
            never();
        wait();
    }
    return real(fd);
}

static atomic_int g_refuseThreads;
static atomic_int g_refusedThreads;

void RefuseThreadStarts(int refuse)
{
    // Lifting the refusal keeps the count, so it can still be read afterwards.
    if (refuse)
        atomic_store(&g_refusedThreads, 0);
    atomic_store(&g_refuseThreads, refuse);
}

int RefusedThreadStarts(void)
{
    return atomic_load(&g_refusedThreads);
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                   void *argument)
{
    static int (*real)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    if (!real)
        real = (int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *))dlsym(
            RTLD_NEXT, "pthread_create");
    if (atomic_load(&g_refuseThreads)) {
        atomic_fetch_add(&g_refusedThreads, 1);
        // Thread functions return their error number and do not set errno.
        return EAGAIN;
    }
    return real(thread, attributes, start, argument);
}
