/*
 * Replaces file calls of the C library for a test process and makes one chosen step of a save
 * fail, come up short, run slowly or kill the process. ArmSaveFault() sets the folder and the plan
 * and clears the counters; after that the wrappers compare g_plan.fault with the faults they
 * serve, often look up the descriptor through /proc/self/fd, and otherwise call the real function.
 * A fault guarded by g_fired strikes once unless the plan is persistent. The counters tell a test
 * afterwards what was written, synced and created.
 */
#define _GNU_SOURCE
#include "tests/storage/SaveFaultShim.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char g_folder[PATH_MAX];
// afterBytes has three uses: the bytes let through before a write fault, the microseconds of a
// SlowWrite pause, and the largest count of a short read.
static struct SaveFaultPlan g_plan;
static long g_written;
static long g_copySyncs;
static long g_folderSyncs;
static long g_copyBytes;
// The permission bits of the files made, joined by OR: 0600 and 0640 give 0640, so a bit granted
// once stays visible.
static long g_createdModes;
static int g_fired;
// Descriptors written since they were opened: a failing close is one that
// could not flush what was written.
static unsigned char g_dirty[1024];

static void markWritten(int fd)
{
    if (fd >= 0 && fd < (int)sizeof g_dirty)
        g_dirty[fd] = 1;
}

// The folder is compared as text with the links in /proc/self/fd, so it must be absolute, resolved
// and without a slash at the end. An empty one turns off the faults that look at descriptors.
void ArmSaveFault(const char *folder, struct SaveFaultPlan plan)
{
    snprintf(g_folder, sizeof g_folder, "%s", folder);
    g_plan = plan;
    g_written = 0;
    g_copySyncs = 0;
    g_folderSyncs = 0;
    g_copyBytes = 0;
    g_createdModes = 0;
    g_fired = 0;
    memset(g_dirty, 0, sizeof g_dirty);
}

long SaveFaultBytesWritten(void)
{
    return g_written;
}

long SaveFaultCopyBytes(void)
{
    return g_copyBytes;
}

long SaveFaultFolderSyncs(void)
{
    return g_folderSyncs;
}

// The count stops growing at the first byte written to the file itself, so a value above 0 shows
// that fsync() was called on a copy before that write.
long SaveFaultCopySyncsBeforeWrite(void)
{
    return g_copySyncs;
}

long SaveFaultCreatedModes(void)
{
    return g_createdModes;
}

static void *next(const char *name)
{
    // Finds the next definition in the search order; a plain call by name would come back to the
    // wrapper here.
    return dlsym(RTLD_NEXT, name);
}

// Whether the descriptor is a file (or, with wantFolder, a folder) the plan aims at.
static int aimed(int fd, int wantFolder)
{
    if (g_folder[0] == '\0' || fd < 0)
        return 0;
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t got = readlink(link, path, sizeof path - 1);
    if (got <= 0)
        return 0;
    path[got] = '\0';
    struct stat info;
    if (fstat(fd, &info) != 0)
        return 0;
    // A folder is judged by its type alone; its path is not compared.
    if (wantFolder)
        return S_ISDIR(info.st_mode);
    const size_t n = strlen(g_folder);
    // Files in subfolders count too. A file that is unlinked or has no name yet still matches,
    // since its link starts with the folder and just carries an addition at the end.
    return S_ISREG(info.st_mode) && strncmp(path, g_folder, n) == 0 && path[n] == '/' &&
           !strstr(path + n, ".alt-");
}

// A copy of old bytes: ".alt-" in the file's own name, in any folder.
static int isCopy(int fd)
{
    if (g_folder[0] == '\0' || fd < 0)
        return 0;
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t got = readlink(link, path, sizeof path - 1);
    if (got <= 0)
        return 0;
    path[got] = '\0';
    const char *name = strrchr(path, '/');
    struct stat info;
    return name && strstr(name, ".alt-") && fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// In the folder the plan aims at (a copy there lies beside the file).
static int besideFile(int fd)
{
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t got = readlink(link, path, sizeof path - 1);
    if (got <= 0)
        return 0;
    path[got] = '\0';
    const size_t n = strlen(g_folder);
    return strncmp(path, g_folder, n) == 0 && path[n] == '/' && !strchr(path + n + 1, '/');
}

// How much of a write of `size` bytes may go through; -1 when it fails.
static ssize_t allowed(int fd, size_t size)
{
    // Only a copy directly in the folder meets the full disk; one in another folder goes through,
    // so a save can fall back on it.
    if (g_plan.fault == CopyBesideFull && isCopy(fd) && besideFile(fd)) {
        errno = ENOSPC;
        return -1;
    }
    if (g_plan.fault == SlowWrite && aimed(fd, 0))
        usleep((useconds_t)g_plan.afterBytes);
    const int writeFault = g_plan.fault == FaultWrite || g_plan.fault == KillInWrite;
    if (!writeFault || !aimed(fd, 0) || (g_fired && !g_plan.persistent))
        return (ssize_t)size;
    // The limit is first reached exactly: with afterBytes 10, two writes of 8 put down 8 and 2
    // bytes, and the third call fails or kills.
    if (g_written >= g_plan.afterBytes) {
        if (g_plan.fault == KillInWrite)
            raise(SIGKILL);
        g_fired = 1;
        errno = g_plan.error;
        return -1;
    }
    const long room = g_plan.afterBytes - g_written;
    return (ssize_t)((long)size < room ? (long)size : room);
}

ssize_t write(int fd, const void *data, size_t size)
{
    static ssize_t (*real)(int, const void *, size_t);
    if (!real)
        real = (ssize_t (*)(int, const void *, size_t))next("write");
    const ssize_t may = allowed(fd, size);
    if (may < 0)
        return -1;
    const ssize_t done = real(fd, data, (size_t)may);
    if (done > 0 && aimed(fd, 0)) {
        g_written += done;
        markWritten(fd);
    }
    return done;
}

static ssize_t faultyPwrite(int fd, const void *data, size_t size, off_t at, const char *name)
{
    // Looked up at every call, as one helper serves two names; a static pointer would keep the
    // function that came first.
    ssize_t (*real)(int, const void *, size_t, off_t) =
        (ssize_t (*)(int, const void *, size_t, off_t))next(name);
    const ssize_t may = allowed(fd, size);
    if (may < 0)
        return -1;
    const ssize_t done = real(fd, data, (size_t)may, at);
    if (done > 0 && isCopy(fd))
        g_copyBytes += done;
    if (done > 0 && aimed(fd, 0)) {
        g_written += done;
        markWritten(fd);
    }
    return done;
}

ssize_t pwrite(int fd, const void *data, size_t size, off_t at)
{
    return faultyPwrite(fd, data, size, at, "pwrite");
}

ssize_t pwrite64(int fd, const void *data, size_t size, off_t at)
{
    return faultyPwrite(fd, data, size, at, "pwrite64");
}

int fsync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))next("fsync");
    if (g_plan.fault == KillAtFolderSync && aimed(fd, 1))
        raise(SIGKILL);
    if (g_plan.fault == KillAtFsync && aimed(fd, 0))
        raise(SIGKILL);
    // A folder sync made to fail returns before the counter below and is not counted.
    if (g_plan.fault == FaultFolderSync && aimed(fd, 1) && (!g_fired || g_plan.persistent)) {
        g_fired = 1;
        errno = g_plan.error;
        return -1;
    }
    if (g_written == 0 && isCopy(fd))
        ++g_copySyncs;
    if (g_folder[0] != '\0' && aimed(fd, 1))
        ++g_folderSyncs;
    if (g_plan.fault == FaultFsync && aimed(fd, 0) && (!g_fired || g_plan.persistent)) {
        g_fired = 1;
        errno = g_plan.error;
        return -1;
    }
    return real(fd);
}

int close(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))next("close");
    const int written = fd >= 0 && fd < (int)sizeof g_dirty && g_dirty[fd];
    // Asked before the real close, as the link in /proc/self/fd is gone afterwards.
    const int fail =
        g_plan.fault == FaultClose && written && aimed(fd, 0) && (!g_fired || g_plan.persistent);
    // The number may next be given to another file, which starts out unwritten.
    if (written)
        g_dirty[fd] = 0;
    // The descriptor is closed even when the fault is then reported, so the caller must not close
    // it again.
    const int result = real(fd);
    if (!fail)
        return result;
    g_fired = 1;
    errno = g_plan.error;
    return -1;
}

static size_t readable(int fd, size_t size)
{
    if (g_plan.fault != ShortReads || !aimed(fd, 0) || size <= (size_t)g_plan.afterBytes)
        return size;
    // afterBytes has to be at least 1 for this fault: a read of 0 bytes would look like the end of
    // the file.
    return (size_t)g_plan.afterBytes;
}

ssize_t read(int fd, void *data, size_t size)
{
    static ssize_t (*real)(int, void *, size_t);
    if (!real)
        real = (ssize_t (*)(int, void *, size_t))next("read");
    return real(fd, data, readable(fd, size));
}

static ssize_t shortPread(int fd, void *data, size_t size, off_t at, const char *name)
{
    ssize_t (*real)(int, void *, size_t, off_t) =
        (ssize_t (*)(int, void *, size_t, off_t))next(name);
    return real(fd, data, readable(fd, size), at);
}

ssize_t pread(int fd, void *data, size_t size, off_t at)
{
    return shortPread(fd, data, size, at, "pread");
}

ssize_t pread64(int fd, void *data, size_t size, off_t at)
{
    return shortPread(fd, data, size, at, "pread64");
}

static int noHardLinks(void);

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    static int (*real)(int, const char *, int, const char *, int);
    if (!real)
        real = (int (*)(int, const char *, int, const char *, int))next("linkat");
    if (g_plan.fault == KillAtLink)
        raise(SIGKILL);
    if (g_plan.fault == NoProc && strncmp(from, "/proc/", 6) == 0) {
        errno = ENOENT;
        return -1;
    }
    const int takesName = g_plan.fault == NameTakenAtLink || g_plan.fault == NameTakenNoHardLinks ||
                          g_plan.fault == NameTakenNoRenameFlags;
    // Names with a leading dot pass without using up the one shot; the first other name gets a
    // file of its own just before the link.
    if (takesName && !g_fired && to[0] != '.') {
        g_fired = 1;
        // Another program's file, not one the save made.
        const long madeBySave = g_createdModes;
        // This runs through the openat() below, which can add the new file's mode to
        // g_createdModes; hence the value put back. O_EXCL leaves a file that is already there
        // alone.
        const int theirs = openat(toDir, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        g_createdModes = madeBySave;
        if (theirs >= 0) {
            const ssize_t put = write(theirs, "theirs\n", 7);
            (void)put;
            close(theirs);
        }
    }
    // Checked after the name is taken, so with the combined faults the save finds links refused
    // and the name occupied at once. With NameTakenAtLink alone the real call meets the existing
    // name and reports EEXIST.
    if (noHardLinks()) {
        errno = EPERM;
        return -1;
    }
    return real(fromDir, from, toDir, to, flags);
}

static int faultyTruncate(int fd, off_t size, const char *name)
{
    int (*real)(int, off_t) = (int (*)(int, off_t))next(name);
    // The kill comes before the real call, so the file keeps its old length.
    if (g_plan.fault == KillAtTruncate && aimed(fd, 0))
        raise(SIGKILL);
    return real(fd, size);
}

int ftruncate(int fd, off_t size)
{
    return faultyTruncate(fd, size, "ftruncate");
}

int ftruncate64(int fd, off_t size)
{
    return faultyTruncate(fd, size, "ftruncate64");
}

static int faultyFallocate(int fd, off_t at, off_t length, const char *name)
{
    int (*real)(int, off_t, off_t) = (int (*)(int, off_t, off_t))next(name);
    if (g_plan.fault != FaultReserve || !aimed(fd, 0) || (g_fired && !g_plan.persistent))
        return real(fd, at, length);
    g_fired = 1;
    // As a file system that ran out midway: part of the room taken, the file grown that far.
    const int partly = real(fd, at, length / 2);
    (void)partly;
    // posix_fallocate() hands back the error number as its result and does not use errno.
    return g_plan.error;
}

int posix_fallocate(int fd, off_t at, off_t length)
{
    return faultyFallocate(fd, at, length, "posix_fallocate");
}

int posix_fallocate64(int fd, off_t at, off_t length)
{
    return faultyFallocate(fd, at, length, "posix_fallocate64");
}

static int noHardLinks(void)
{
    // A file system without rename flags is played as one without hard links as well;
    // faultyOpenat() uses the same answer to refuse O_TMPFILE.
    return g_plan.fault == NoHardLinks || g_plan.fault == NoRenameFlags ||
           g_plan.fault == NameTakenNoHardLinks || g_plan.fault == NameTakenNoRenameFlags;
}

// A regular file under the folder the plan aims at, copies of old bytes too.
static int underFolder(int fd)
{
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t got = readlink(link, path, sizeof path - 1);
    if (got <= 0)
        return 0;
    path[got] = '\0';
    const size_t n = strlen(g_folder);
    struct stat info;
    // An empty folder would be a prefix of any path, hence n > 0; aimed() and isCopy() test for
    // that at their start.
    return n > 0 && strncmp(path, g_folder, n) == 0 && path[n] == '/' && fstat(fd, &info) == 0 &&
           S_ISREG(info.st_mode);
}

static int faultyOpenat(int dir, const char *path, int flags, mode_t mode, const char *name)
{
    int (*real)(int, const char *, int, ...) = (int (*)(int, const char *, int, ...))next(name);
    // O_TMPFILE contains the bits of O_DIRECTORY, so the whole mask is compared; a plain & would
    // also catch the opening of a folder.
    if (noHardLinks() && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int fd = real(dir, path, flags, mode);
    const int makes = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
    struct stat made;
    // The mode is read back from the file, because the umask reduces the argument: 0666 under 022
    // becomes 0644.
    if (fd >= 0 && makes && underFolder(fd) && fstat(fd, &made) == 0)
        g_createdModes |= (long)(made.st_mode & 07777);
    return fd;
}

int openat(int dir, const char *path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    // The fourth argument has to be there only when a file may be created; reading an absent one
    // is undefined.
    const mode_t mode =
        (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    return faultyOpenat(dir, path, flags, mode, "openat");
}

int openat64(int dir, const char *path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const mode_t mode =
        (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    return faultyOpenat(dir, path, flags, mode, "openat64");
}

int unlinkat(int dir, const char *name, int flags)
{
    static int (*real)(int, const char *, int);
    if (!real)
        real = (int (*)(int, const char *, int))next("unlinkat");
    if (g_plan.fault == CopyStays && strstr(name, ".alt-")) {
        errno = EPERM;
        return -1;
    }
    return real(dir, name, flags);
}

int access(const char *path, int mode)
{
    static int (*real)(const char *, int);
    if (!real)
        real = (int (*)(const char *, int))next("access");
    // Goes with the check in linkat(): both act as if /proc were not mounted. The lookups in this
    // file use readlink(), which is not replaced here, and keep working.
    if (g_plan.fault == NoProc && strncmp(path, "/proc/", 6) == 0) {
        errno = ENOENT;
        return -1;
    }
    return real(path, mode);
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    static int (*real)(int, const char *, int, const char *);
    if (!real)
        real = (int (*)(int, const char *, int, const char *))next("renameat");
    // Not limited by g_fired, so a retry meets EBUSY again; renameat2() does not serve this fault.
    if (g_plan.fault == RenameBusy) {
        errno = EBUSY;
        return -1;
    }
    return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    static int (*real)(int, const char *, int, const char *, unsigned int);
    if (!real)
        real = (int (*)(int, const char *, int, const char *, unsigned int))next("renameat2");
    // Only calls with flags are refused; with flags 0 the call goes through as a plain rename.
    if ((g_plan.fault == NoRenameFlags || g_plan.fault == NameTakenNoRenameFlags) && flags != 0) {
        errno = EINVAL;
        return -1;
    }
    return real(fromDir, from, toDir, to, flags);
}

// The whole file system, for a folder that cannot be synced itself: a folder sync.
int syncfs(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))next("syncfs");
    // The descriptor is not looked at: once a folder is armed, any syncfs() counts as a folder
    // sync and meets the same faults.
    if (g_folder[0] != '\0') {
        if (g_plan.fault == KillAtFolderSync)
            raise(SIGKILL);
        if (g_plan.fault == FaultFolderSync && (!g_fired || g_plan.persistent)) {
            g_fired = 1;
            errno = g_plan.error;
            return -1;
        }
        ++g_folderSyncs;
    }
    return real(fd);
}
