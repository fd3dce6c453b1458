/*
 * Stands in for fsync(), renameat() and unlinkat() and keeps a journal of the calls that touch one
 * watched folder. A wrapper takes the mutex, finds through /proc/self/fd where the descriptor
 * points, notes the call if it concerns the folder, releases the mutex and passes on to the real
 * function found with dlsym(). unlinkat() can also fail on demand instead. _GNU_SOURCE must come
 * before the first include, as RTLD_NEXT depends on it.
 */
#define _GNU_SOURCE
#include "tests/storage/RecoveryCallShim.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// The writers run on threads of their own: every access under the one mutex.
static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static char g_folder[PATH_MAX];
static char g_failSuffix[64];
static int g_failError;
// Grown by note() and not NUL-terminated; g_length bytes of it are valid. A new watch sets the
// length to 0 and keeps the memory.
static char *g_journal;
static size_t g_length;
static size_t g_capacity;

void WatchRecoveryCalls(const char *folder)
{
    pthread_mutex_lock(&g_mutex);
    g_folder[0] = '\0';
    // The links in /proc/self/fd show resolved paths, so the folder has to be resolved too. When
    // realpath() fails, the content of the buffer is undefined, hence the reset.
    if (folder[0] && !realpath(folder, g_folder))
        g_folder[0] = '\0';
    g_length = 0;
    pthread_mutex_unlock(&g_mutex);
}

unsigned long RecoveryCalls(char *journal, unsigned long size)
{
    pthread_mutex_lock(&g_mutex);
    const size_t length = g_length;
    // A size of 0 asks for the length alone; size - 1 would wrap around.
    if (size > 0) {
        const size_t copied = length < size - 1 ? length : size - 1;
        if (copied > 0)
            memcpy(journal, g_journal, copied);
        journal[copied] = '\0';
    }
    pthread_mutex_unlock(&g_mutex);
    return length;
}

void FailRecoveryUnlinks(const char *suffix, int error)
{
    pthread_mutex_lock(&g_mutex);
    snprintf(g_failSuffix, sizeof g_failSuffix, "%s", suffix);
    g_failError = error;
    pthread_mutex_unlock(&g_mutex);
}

// With the mutex held.
static void note(const char *call, const char *first, const char *second)
{
    char line[3 * NAME_MAX];
    const int n = snprintf(line, sizeof line, "%s %s%s%s\n", call, first, second ? " " : "",
                           second ? second : "");
    if (n <= 0)
        return;
    if (g_length + (size_t)n > g_capacity) {
        const size_t capacity = (g_capacity + (size_t)n) * 2;
        // Into a pointer of its own: when realloc() fails, the old journal stays valid and just
        // this call goes unnoted.
        char *grown = realloc(g_journal, capacity);
        if (!grown)
            return;
        g_journal = grown;
        g_capacity = capacity;
    }
    memcpy(g_journal + g_length, line, (size_t)n);
    g_length += (size_t)n;
}

// With the mutex held: the path the descriptor has now, where it lies in the
// folder watched; its name there ("." for the folder itself), else NULL.
static const char *nameIn(int fd, char path[PATH_MAX])
{
    // AT_FDCWD is negative too, so calls relative to the working directory are not noted.
    if (g_folder[0] == '\0' || fd < 0)
        return NULL;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t got = readlink(link, path, PATH_MAX - 1);
    if (got <= 0)
        return NULL;
    path[got] = '\0';
    const size_t n = strlen(g_folder);
    if (strncmp(path, g_folder, n) != 0)
        return NULL;
    if (path[n] == '\0')
        return ".";
    // With /tmp/a watched, /tmp/ab/x fails at the b and /tmp/a/b/x at its last slash: only direct
    // entries count.
    if (path[n] != '/' || strchr(path + n + 1, '/'))
        return NULL;
    return path + n + 1;
}

static int inFolder(int dirFd)
{
    char path[PATH_MAX];
    const char *name = nameIn(dirFd, path);
    return name && strcmp(name, ".") == 0;
}

int fsync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    pthread_mutex_lock(&g_mutex);
    char path[PATH_MAX];
    const char *name = nameIn(fd, path);
    if (name)
        note("fsync", name, NULL);
    pthread_mutex_unlock(&g_mutex);
    return real(fd);
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    static int (*real)(int, const char *, int, const char *);
    if (!real)
        real = (int (*)(int, const char *, int, const char *))dlsym(RTLD_NEXT, "renameat");
    // Noted before it happens: a sync that follows it must come later in the journal.
    pthread_mutex_lock(&g_mutex);
    if (inFolder(fromDir) && inFolder(toDir))
        note("rename", from, to);
    pthread_mutex_unlock(&g_mutex);
    return real(fromDir, from, toDir, to);
}

int unlinkat(int dir, const char *name, int flags)
{
    static int (*real)(int, const char *, int);
    if (!real)
        real = (int (*)(int, const char *, int))dlsym(RTLD_NEXT, "unlinkat");
    pthread_mutex_lock(&g_mutex);
    int fail = 0;
    if (inFolder(dir)) {
        note("unlink", name, NULL);
        const size_t length = strlen(name);
        const size_t suffix = strlen(g_failSuffix);
        // Compares the tail of the name: with the suffix .new, s.new matches and new does not. The
        // call is in the journal even when it is made to fail.
        fail = suffix > 0 && length >= suffix && strcmp(name + length - suffix, g_failSuffix) == 0;
    }
    const int error = g_failError;
    pthread_mutex_unlock(&g_mutex);
    if (fail) {
        errno = error;
        return -1;
    }
    return real(dir, name, flags);
}
