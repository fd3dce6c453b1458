// A file server that stops answering, on the test's word: a FUSE file system that
// passes every call through to a backing folder and holds the calls the test names
// until the test lets them go. StallingMount.h drives it.
//
//   stallfs BACKING MOUNTPOINT
//
// Standard input takes one command a line:
//   block CALL PATTERN  hold every later CALL (getattr, open, read, write, fsync, rename,
//                       ...) whose path below the mount ("/name") matches PATTERN (fnmatch;
//                       "*" is every path; a rename matches by either name)
//   release             let every held call go on, and hold nothing more
// and its end unmounts and ends the program. Standard output answers one line each,
// fields split by tabs:
//   ready               mounted
//   blocked / released  the command is in force
//   call CALL TID THREAD PATH [PATH]   a call came from thread TID (its name THREAD)
//   held CALL TID THREAD PATH [PATH]   ... and waits for a release
// TID is the caller's thread id, so a caller whose TID is its process id is the
// process's main thread.
//
// Nothing is answered from the kernel's caches (no entry, attribute or page cache kept
// past an open), so every call the program makes reaches here, as on a share. The
// kernel itself serialises lookups and listings within one folder on this mount: while
// a lookup or a listing there is held, another lookup there waits in the kernel too
// (fuse_lock_inode), unreported, as it would behind a stalled sshfs.
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <fuse.h>
#include <fuse_lowlevel.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

enum { kMaxRules = 64, kWorkers = 32 };

struct Rule
{
    char call[32];
    char pattern[4096];
};

static int g_backing = -1;
static const char *g_backingPath;
static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_released = PTHREAD_COND_INITIALIZER;
static struct Rule g_rules[kMaxRules];
static int g_ruleCount;
static unsigned long g_generation;
static pthread_mutex_t g_outputMutex = PTHREAD_MUTEX_INITIALIZER;

static void say(const char *format, ...)
{
    char line[9000];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(line, sizeof line - 1, format, arguments);
    va_end(arguments);
    if (length < 0)
        return;
    if (length > (int)sizeof line - 2)
        length = (int)sizeof line - 2;
    line[length++] = '\n';
    pthread_mutex_lock(&g_outputMutex);
    for (int at = 0; at < length;) {
        const ssize_t put = write(STDOUT_FILENO, line + at, (size_t)(length - at));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        at += (int)put;
    }
    pthread_mutex_unlock(&g_outputMutex);
}

static void threadName(pid_t tid, char *name, size_t size)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/comm", (int)tid);
    snprintf(name, size, "?");
    FILE *comm = fopen(path, "re");
    if (!comm)
        return;
    if (fgets(name, (int)size, comm))
        name[strcspn(name, "\n\t")] = 0;
    fclose(comm);
}

static int matches(const struct Rule *rule, const char *call, const char *path, const char *other)
{
    return strcmp(rule->call, call) == 0 && (fnmatch(rule->pattern, path, 0) == 0 ||
                                             (other && fnmatch(rule->pattern, other, 0) == 0));
}

// Every call comes through here first: reported, and held while a rule names it.
static void arrive(const char *call, const char *path, const char *other)
{
    // A file the library no longer knows by a name.
    if (!path)
        path = "?";
    const pid_t tid = fuse_get_context()->pid;
    char name[32];
    threadName(tid, name, sizeof name);
    say("call\t%s\t%d\t%s\t%s%s%s", call, (int)tid, name, path, other ? "\t" : "",
        other ? other : "");
    pthread_mutex_lock(&g_mutex);
    int held = 0;
    for (int i = 0; i < g_ruleCount && !held; ++i)
        held = matches(&g_rules[i], call, path, other);
    if (held) {
        const unsigned long generation = g_generation;
        say("held\t%s\t%d\t%s\t%s%s%s", call, (int)tid, name, path, other ? "\t" : "",
            other ? other : "");
        while (generation == g_generation)
            pthread_cond_wait(&g_released, &g_mutex);
    }
    pthread_mutex_unlock(&g_mutex);
}

// A path below the mount as the backing folder's *at() calls take it.
static const char *relative(const char *path)
{
    while (*path == '/')
        ++path;
    return *path ? path : ".";
}

static int fail(void)
{
    return -errno;
}

static void *sfs_init(struct fuse_conn_info *connection, struct fuse_config *config)
{
    (void)connection;
    // Every call reaches the server, as it does on a share whose server has gone:
    // nothing is answered from the kernel's caches.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->use_ino = 1;
    config->hard_remove = 1;
    config->kernel_cache = 0;
    return NULL;
}

static int sfs_getattr(const char *path, struct stat *info, struct fuse_file_info *fi)
{
    arrive("getattr", path, NULL);
    const int result = fi ? fstat((int)fi->fh, info)
                          : fstatat(g_backing, relative(path), info, AT_SYMLINK_NOFOLLOW);
    return result == 0 ? 0 : fail();
}

static int sfs_access(const char *path, int mask)
{
    arrive("access", path, NULL);
    return faccessat(g_backing, relative(path), mask, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

static int sfs_readlink(const char *path, char *target, size_t size)
{
    arrive("readlink", path, NULL);
    const ssize_t length = readlinkat(g_backing, relative(path), target, size - 1);
    if (length < 0)
        return fail();
    target[length] = 0;
    return 0;
}

static int sfs_mknod(const char *path, mode_t mode, dev_t device)
{
    arrive("mknod", path, NULL);
    return mknodat(g_backing, relative(path), mode, device) == 0 ? 0 : fail();
}

static int sfs_mkdir(const char *path, mode_t mode)
{
    arrive("mkdir", path, NULL);
    return mkdirat(g_backing, relative(path), mode) == 0 ? 0 : fail();
}

static int sfs_unlink(const char *path)
{
    arrive("unlink", path, NULL);
    return unlinkat(g_backing, relative(path), 0) == 0 ? 0 : fail();
}

static int sfs_rmdir(const char *path)
{
    arrive("rmdir", path, NULL);
    return unlinkat(g_backing, relative(path), AT_REMOVEDIR) == 0 ? 0 : fail();
}

static int sfs_symlink(const char *target, const char *path)
{
    arrive("symlink", path, NULL);
    return symlinkat(target, g_backing, relative(path)) == 0 ? 0 : fail();
}

static int sfs_rename(const char *from, const char *to, unsigned int flags)
{
    arrive("rename", from, to);
    return renameat2(g_backing, relative(from), g_backing, relative(to), flags) == 0 ? 0 : fail();
}

static int sfs_link(const char *from, const char *to)
{
    arrive("link", from, to);
    return linkat(g_backing, relative(from), g_backing, relative(to), 0) == 0 ? 0 : fail();
}

static int sfs_chmod(const char *path, mode_t mode, struct fuse_file_info *fi)
{
    arrive("chmod", path, NULL);
    const int result =
        fi ? fchmod((int)fi->fh, mode) : fchmodat(g_backing, relative(path), mode, 0);
    return result == 0 ? 0 : fail();
}

static int sfs_chown(const char *path, uid_t owner, gid_t group, struct fuse_file_info *fi)
{
    arrive("chown", path, NULL);
    const int result = fi ? fchown((int)fi->fh, owner, group)
                          : fchownat(g_backing, relative(path), owner, group, AT_SYMLINK_NOFOLLOW);
    return result == 0 ? 0 : fail();
}

static int sfs_truncate(const char *path, off_t size, struct fuse_file_info *fi)
{
    arrive("truncate", path, NULL);
    if (fi)
        return ftruncate((int)fi->fh, size) == 0 ? 0 : fail();
    const int fd = openat(g_backing, relative(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return fail();
    const int result = ftruncate(fd, size) == 0 ? 0 : fail();
    close(fd);
    return result;
}

static int sfs_utimens(const char *path, const struct timespec times[2], struct fuse_file_info *fi)
{
    arrive("utimens", path, NULL);
    const int result = fi ? futimens((int)fi->fh, times)
                          : utimensat(g_backing, relative(path), times, AT_SYMLINK_NOFOLLOW);
    return result == 0 ? 0 : fail();
}

static int sfs_open(const char *path, struct fuse_file_info *fi)
{
    arrive("open", path, NULL);
    const int fd = openat(g_backing, relative(path), (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
    if (fd < 0)
        return fail();
    fi->fh = (uint64_t)fd;
    return 0;
}

static int sfs_create(const char *path, mode_t mode, struct fuse_file_info *fi)
{
    arrive("create", path, NULL);
    const int fd = openat(g_backing, relative(path), fi->flags | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0)
        return fail();
    fi->fh = (uint64_t)fd;
    return 0;
}

static int sfs_read(const char *path, char *bytes, size_t size, off_t at, struct fuse_file_info *fi)
{
    arrive("read", path, NULL);
    const ssize_t got = pread((int)fi->fh, bytes, size, at);
    return got < 0 ? fail() : (int)got;
}

static int sfs_write(const char *path, const char *bytes, size_t size, off_t at,
                     struct fuse_file_info *fi)
{
    arrive("write", path, NULL);
    const ssize_t put = pwrite((int)fi->fh, bytes, size, at);
    return put < 0 ? fail() : (int)put;
}

static int sfs_statfs(const char *path, struct statvfs *info)
{
    arrive("statfs", path, NULL);
    return fstatvfs(g_backing, info) == 0 ? 0 : fail();
}

// Every close() of the caller's, of each of its descriptors.
static int sfs_flush(const char *path, struct fuse_file_info *fi)
{
    arrive("flush", path, NULL);
    const int copy = dup((int)fi->fh);
    if (copy < 0)
        return fail();
    return close(copy) == 0 ? 0 : fail();
}

static int sfs_release(const char *path, struct fuse_file_info *fi)
{
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int sfs_fsync(const char *path, int dataOnly, struct fuse_file_info *fi)
{
    arrive("fsync", path, NULL);
    const int result = dataOnly ? fdatasync((int)fi->fh) : fsync((int)fi->fh);
    return result == 0 ? 0 : fail();
}

static int sfs_fallocate(const char *path, int mode, off_t at, off_t length,
                         struct fuse_file_info *fi)
{
    arrive("fallocate", path, NULL);
    return fallocate((int)fi->fh, mode, at, length) == 0 ? 0 : fail();
}

// The extended attributes by the backing file's name: the *at() calls have none.
static void backingName(const char *path, char *name, size_t size)
{
    snprintf(name, size, "%s/%s", g_backingPath, relative(path));
}

static int sfs_setxattr(const char *path, const char *key, const char *value, size_t size,
                        int flags)
{
    arrive("setxattr", path, NULL);
    char name[8192];
    backingName(path, name, sizeof name);
    return lsetxattr(name, key, value, size, flags) == 0 ? 0 : fail();
}

static int sfs_getxattr(const char *path, const char *key, char *value, size_t size)
{
    arrive("getxattr", path, NULL);
    char name[8192];
    backingName(path, name, sizeof name);
    const ssize_t length = lgetxattr(name, key, value, size);
    return length < 0 ? fail() : (int)length;
}

static int sfs_listxattr(const char *path, char *list, size_t size)
{
    arrive("listxattr", path, NULL);
    char name[8192];
    backingName(path, name, sizeof name);
    const ssize_t length = llistxattr(name, list, size);
    return length < 0 ? fail() : (int)length;
}

static int sfs_removexattr(const char *path, const char *key)
{
    arrive("removexattr", path, NULL);
    char name[8192];
    backingName(path, name, sizeof name);
    return lremovexattr(name, key) == 0 ? 0 : fail();
}

static int sfs_opendir(const char *path, struct fuse_file_info *fi)
{
    arrive("opendir", path, NULL);
    const int fd = openat(g_backing, relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail();
    DIR *folder = fdopendir(fd);
    if (!folder) {
        const int error = errno;
        close(fd);
        return -error;
    }
    fi->fh = (uint64_t)(uintptr_t)folder;
    return 0;
}

static int sfs_readdir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t at,
                       struct fuse_file_info *fi, enum fuse_readdir_flags flags)
{
    (void)flags;
    arrive("readdir", path, NULL);
    DIR *folder = (DIR *)(uintptr_t)fi->fh;
    seekdir(folder, at);
    for (;;) {
        errno = 0;
        const struct dirent *entry = readdir(folder);
        if (!entry)
            return errno ? -errno : 0;
        struct stat info;
        memset(&info, 0, sizeof info);
        info.st_ino = entry->d_ino;
        info.st_mode = (mode_t)(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &info, entry->d_off, 0))
            return 0;
    }
}

static int sfs_releasedir(const char *path, struct fuse_file_info *fi)
{
    (void)path;
    closedir((DIR *)(uintptr_t)fi->fh);
    return 0;
}

static int sfs_fsyncdir(const char *path, int dataOnly, struct fuse_file_info *fi)
{
    arrive("fsyncdir", path, NULL);
    const int fd = dirfd((DIR *)(uintptr_t)fi->fh);
    const int result = dataOnly ? fdatasync(fd) : fsync(fd);
    return result == 0 ? 0 : fail();
}

static off_t sfs_lseek(const char *path, off_t at, int whence, struct fuse_file_info *fi)
{
    arrive("lseek", path, NULL);
    const off_t result = lseek((int)fi->fh, at, whence);
    return result < 0 ? -errno : result;
}

static const struct fuse_operations kOperations = {
    .init = sfs_init,
    .getattr = sfs_getattr,
    .access = sfs_access,
    .readlink = sfs_readlink,
    .mknod = sfs_mknod,
    .mkdir = sfs_mkdir,
    .unlink = sfs_unlink,
    .rmdir = sfs_rmdir,
    .symlink = sfs_symlink,
    .rename = sfs_rename,
    .link = sfs_link,
    .chmod = sfs_chmod,
    .chown = sfs_chown,
    .truncate = sfs_truncate,
    .utimens = sfs_utimens,
    .open = sfs_open,
    .create = sfs_create,
    .read = sfs_read,
    .write = sfs_write,
    .statfs = sfs_statfs,
    .flush = sfs_flush,
    .release = sfs_release,
    .fsync = sfs_fsync,
    .fallocate = sfs_fallocate,
    .setxattr = sfs_setxattr,
    .getxattr = sfs_getxattr,
    .listxattr = sfs_listxattr,
    .removexattr = sfs_removexattr,
    .opendir = sfs_opendir,
    .readdir = sfs_readdir,
    .releasedir = sfs_releasedir,
    .fsyncdir = sfs_fsyncdir,
    .lseek = sfs_lseek,
};

// Many at once: a held call keeps its worker, and the others go on answering.
static void *serve(void *session)
{
    struct fuse_session *se = session;
    struct fuse_buf buffer;
    memset(&buffer, 0, sizeof buffer);
    while (!fuse_session_exited(se)) {
        const int got = fuse_session_receive_buf(se, &buffer);
        if (got == -EINTR)
            continue;
        if (got <= 0)
            break;
        fuse_session_process_buf(se, &buffer);
    }
    free(buffer.mem);
    return NULL;
}

static void command(char *line)
{
    line[strcspn(line, "\r\n")] = 0;
    pthread_mutex_lock(&g_mutex);
    if (strncmp(line, "block ", 6) == 0 && g_ruleCount < kMaxRules) {
        struct Rule *rule = &g_rules[g_ruleCount];
        char *call = line + 6;
        char *pattern = strchr(call, ' ');
        if (pattern) {
            *pattern++ = 0;
            snprintf(rule->call, sizeof rule->call, "%s", call);
            snprintf(rule->pattern, sizeof rule->pattern, "%s", pattern);
            ++g_ruleCount;
        }
        pthread_mutex_unlock(&g_mutex);
        say(pattern ? "blocked" : "refused");
        return;
    }
    if (strcmp(line, "release") == 0) {
        g_ruleCount = 0;
        ++g_generation;
        pthread_cond_broadcast(&g_released);
        pthread_mutex_unlock(&g_mutex);
        say("released");
        return;
    }
    pthread_mutex_unlock(&g_mutex);
    say("refused");
}

int main(int argc, char *argv[])
{
    if (argc != 3) {
        fprintf(stderr, "usage: stallfs BACKING MOUNTPOINT\n");
        return 2;
    }
    // Answers to a test that has gone are not worth dying for before the unmount.
    signal(SIGPIPE, SIG_IGN);
    g_backingPath = argv[1];
    g_backing = open(g_backingPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_backing < 0) {
        perror(g_backingPath);
        return 1;
    }
    // The file modes as they are; the caller's umask was applied by the kernel.
    umask(0);

    struct fuse_args arguments = FUSE_ARGS_INIT(0, NULL);
    fuse_opt_add_arg(&arguments, "stallfs");
    fuse_opt_add_arg(&arguments, "-o");
    fuse_opt_add_arg(&arguments, geteuid() == 0
                                     ? "fsname=stallfs,subtype=stallfs,default_permissions,"
                                       "allow_other"
                                     : "fsname=stallfs,subtype=stallfs,default_permissions");
    struct fuse *fs = fuse_new(&arguments, &kOperations, sizeof kOperations, NULL);
    if (!fs)
        return 1;
    if (fuse_mount(fs, argv[2]) != 0) {
        fuse_destroy(fs);
        return 1;
    }
    struct fuse_session *se = fuse_get_session(fs);
    pthread_t workers[kWorkers];
    for (int i = 0; i < kWorkers; ++i)
        pthread_create(&workers[i], NULL, serve, se);
    say("ready");

    char line[8192];
    while (fgets(line, sizeof line, stdin))
        command(line);

    // The test has gone or is done: nothing stays held, and the mount goes with us.
    command((char[]){"release"});
    fuse_session_exit(se);
    fuse_unmount(fs);
    _exit(0);
}
