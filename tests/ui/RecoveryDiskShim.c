#define _GNU_SOURCE
#include "RecoveryDiskShim.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static char g_folder[4096];
static atomic_int g_disk = DiskHealthy;

void ArmRecoveryDisk(const char *folder, enum RecoveryDisk disk)
{
    atomic_store(&g_disk, DiskHealthy);
    snprintf(g_folder, sizeof g_folder, "%s/", folder);
    atomic_store(&g_disk, disk);
}

static int under(int fd)
{
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0)
        return 0;
    target[n] = '\0';
    return strncmp(target, g_folder, strlen(g_folder)) == 0;
}

static void wait(void)
{
    const struct timespec delay = {RecoveryDiskDelayMs / 1000,
                                   (RecoveryDiskDelayMs % 1000) * 1000000L};
    nanosleep(&delay, NULL);
}

ssize_t write(int fd, const void *data, size_t size)
{
    static ssize_t (*real)(int, const void *, size_t);
    if (!real)
        real = (ssize_t (*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    const int disk = atomic_load(&g_disk);
    if (disk != DiskHealthy && under(fd)) {
        if (disk == DiskFull) {
            errno = ENOSPC;
            return -1;
        }
        wait();
    }
    return real(fd, data, size);
}

int fsync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    if (atomic_load(&g_disk) == DiskSlow && under(fd))
        wait();
    return real(fd);
}
