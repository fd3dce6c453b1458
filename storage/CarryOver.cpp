/*
 * Copies owner, extended attributes, inode flags and mode from one open file to another, and
 * separately remembers and puts back what writing into a file clears. CarryOver goes from owner to
 * attributes to flags to mode, then reads the status back to see what took effect.
 * RememberClearedByWriting belongs before the first write and RestoreClearedByWriting after the
 * last, since a later write would clear the bits again. A failure returns false and leaves the
 * steps already done in place.
 */
#include "storage/CarryOver.h"

#include <QByteArray>
#include <QList>

#include <cerrno>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

bool attributeNames(int fd, QList<QByteArray> *names)
{
    names->clear();
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    // A file system without extended attributes gives an empty list, not a failure.
    if (size < 0)
        return errno == ENOTSUP;
    QByteArray list(size, Qt::Uninitialized);
    size = ::flistxattr(fd, list.data(), size_t(list.size()));
    if (size < 0)
        return false;
    list.truncate(size);
    // Names end in a NUL, so a list holding "a", NUL, "b", NUL splits into a, b and an empty
    // piece, which is dropped.
    for (const QByteArray &name : list.split('\0')) {
        if (!name.isEmpty())
            names->append(name);
    }
    return true;
}

bool copyAttributes(int from, int to)
{
    QList<QByteArray> names;
    QList<QByteArray> own;
    if (!attributeNames(from, &names) || !attributeNames(to, &own))
        return false;
    // Names both files have are left for the loop below, where fsetxattr with flags 0 creates or
    // replaces.
    for (const QByteArray &name : std::as_const(own)) {
        if (!names.contains(name) && ::fremovexattr(to, name.constData()) != 0)
            return false;
    }
    for (const QByteArray &name : std::as_const(names)) {
        const ssize_t length = ::fgetxattr(from, name.constData(), nullptr, 0);
        if (length < 0)
            return false;
        QByteArray value(length, Qt::Uninitialized);
        const ssize_t got = ::fgetxattr(from, name.constData(), value.data(), size_t(length));
        if (got < 0 || ::fsetxattr(to, name.constData(), value.constData(), size_t(got), 0) != 0)
            return false;
    }
    return true;
}

// The inode flags a user may set (chattr +d, +A, +c...), the same on the new file.
bool copyFlags(int from, int to)
{
    int old = 0;
    // An old file without such flags has nothing to carry, so the new one is not asked.
    if (::ioctl(from, FS_IOC_GETFLAGS, &old) != 0)
        return errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL;
    int flags = 0;
    if (::ioctl(to, FS_IOC_GETFLAGS, &flags) != 0)
        return false;
    // Bits a user may not set stay the new file's own: with 0x80000 on the new file and 0x80080 on
    // the old, 0x80000 is kept, 0x80 is added, and the result is 0x80080.
    const int wanted = (flags & ~FS_FL_USER_MODIFIABLE) | (old & FS_FL_USER_MODIFIABLE);
    if (wanted == flags)
        return true;
    // Read back, as a file system may accept the call and still drop a flag.
    return ::ioctl(to, FS_IOC_SETFLAGS, &wanted) == 0 &&
           ::ioctl(to, FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & FS_FL_USER_MODIFIABLE) == (old & FS_FL_USER_MODIFIABLE);
}

} // namespace

namespace {

const char kCapability[] = "security.capability";

} // namespace

ClearedByWriting RememberClearedByWriting(const struct stat &info, int fd)
{
    ClearedByWriting cleared{info.st_mode, {}};
    const ssize_t length = ::fgetxattr(fd, kCapability, nullptr, 0);
    if (length > 0) {
        cleared.capability.resize(length);
        const ssize_t got = ::fgetxattr(fd, kCapability, cleared.capability.data(), size_t(length));
        cleared.capability.resize(qMax<ssize_t>(got, 0));
    }
    return cleared;
}

bool RestoreClearedByWriting(int fd, const ClearedByWriting &cleared)
{
    if (!cleared.capability.isEmpty() &&
        ::fsetxattr(fd, kCapability, cleared.capability.constData(),
                    size_t(cleared.capability.size()), 0) != 0)
        return false;
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return false;
    // The mask leaves the file type out. An old mode of 04755 that a write turned into 0755
    // differs here, so fchmod sets 04755 again.
    if ((now.st_mode & 07777) == (cleared.mode & 07777))
        return true;
    return ::fchmod(fd, cleared.mode & 07777) == 0 && ::fstat(fd, &now) == 0 &&
           (now.st_mode & 07777) == (cleared.mode & 07777);
}

bool CarryOver(int oldFd, const struct stat &old, int newFd)
{
    struct stat fresh;
    if (::fstat(newFd, &fresh) != 0)
        return false;
    if ((fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) &&
        ::fchown(newFd, old.st_uid, old.st_gid) != 0)
        return false;
    // After the owner, whose change clears the set-id bits, and after the ACL,
    // whose mask is the group bits.
    if (!copyAttributes(oldFd, newFd) || !copyFlags(oldFd, newFd) ||
        ::fchmod(newFd, old.st_mode & 07777) != 0)
        return false;
    // What the system made of it: a group the saver is not in may have taken
    // the set-gid bit away, for one.
    return ::fstat(newFd, &fresh) == 0 && fresh.st_uid == old.st_uid &&
           fresh.st_gid == old.st_gid && (fresh.st_mode & 07777) == (old.st_mode & 07777);
}
