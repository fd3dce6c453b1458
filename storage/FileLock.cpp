/*
 * Takes write locks on open files and checks that a locked file is still the one its name leads
 * to. TryLock makes one attempt, LockForWriting repeats it for a limited time, and TakeLockFile
 * joins opening, locking and the name check into rounds. The name check has to follow the lock,
 * since the name can change up to that moment.
 */
#include "storage/FileLock.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSaveWaitMs = 1000;
constexpr int kStepMs = 2;
// Each round means another holder let its file go in between; a few are plenty.
constexpr int kReopens = 16;

} // namespace

Lock TryLock(int fd)
{
    // The zeroed fields matter: a length of 0 reaches to the end of the file however it grows, and
    // these locks require l_pid to be 0. The descriptor must be open for writing.
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &whole) == 0)
            return Lock::Taken;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EACCES ? Lock::Busy : Lock::Unsupported;
    }
}

Lock LockForWriting(int fd)
{
    // Counts the steps, not the clock: up to 500 sleeps of 2 ms, with a last try when `waited`
    // reaches 1000.
    for (int waited = 0;; waited += kStepMs) {
        const Lock lock = TryLock(fd);
        if (lock != Lock::Busy || waited >= kSaveWaitMs)
            return lock;
        const timespec step{0, kStepMs * 1000000L};
        ::nanosleep(&step, nullptr);
    }
}

bool StillNamed(int folderFd, const QByteArray &name, int fd, struct stat *info)
{
    struct stat open, named;
    if (!info)
        info = &open;
    // The name is not followed if it is a symbolic link, so a link put there does not match even
    // when it points to the open file.
    return ::fstat(fd, info) == 0 && info->st_nlink > 0 &&
           ::fstatat(folderFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_ino == info->st_ino && named.st_dev == info->st_dev;
}

LockFile TakeLockFile(int folderFd, const QByteArray &name, bool make, FileDescriptor *held)
{
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    for (int round = 0; round < kReopens; ++round) {
        FileDescriptor fd(
            ::openat(folderFd, name.constData(), make ? flags | O_CREAT : flags, 0600));
        if (!fd.valid()) {
            if (errno == ENOENT && !make)
                return LockFile::Missing;
            // A name another holder just removed is made again next round.
            if (errno == ENOENT)
                continue;
            return LockFile::Refused;
        }
        struct stat info;
        if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            return LockFile::Refused;
        // Unsupported is let through, so the file is then held without a lock.
        const Lock lock = TryLock(fd.get());
        if (lock == Lock::Busy)
            return LockFile::Busy;
        if (!StillNamed(folderFd, name, fd.get())) {
            if (!make && ::faccessat(folderFd, name.constData(), F_OK, AT_SYMLINK_NOFOLLOW) != 0)
                return LockFile::Missing;
            // The descriptor closes as the round ends, which drops the lock on the file that lost
            // its name.
            continue;
        }
        *held = std::move(fd);
        return LockFile::Held;
    }
    return LockFile::Busy;
}
