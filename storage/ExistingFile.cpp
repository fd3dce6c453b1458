#include "storage/ExistingFile.h"

#include <cerrno>
#include <fcntl.h>

Found OpenRegularFile(const Folder &folder, const QByteArray &name, ExistingFile *file)
{
    struct stat named;
    if (::fstatat(folder.fd(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Found::Nothing : Found::Refused;
    if (!S_ISREG(named.st_mode))
        return Found::Refused;

    // No O_TRUNC: opening changes nothing. O_NONBLOCK: should the name have
    // become a FIFO since, the open does not wait for a reader.
    const int flags = O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    file->fd.reset(::openat(folder.fd(), name.constData(), O_RDWR | flags));
    file->readable = file->fd.valid();
    if (!file->readable)
        file->fd.reset(::openat(folder.fd(), name.constData(), O_WRONLY | flags));
    if (!file->fd.valid() || ::fstat(file->fd.get(), &file->info) != 0 ||
        !S_ISREG(file->info.st_mode) || file->info.st_ino != named.st_ino ||
        file->info.st_dev != named.st_dev)
        return Found::Refused;
    return Found::RegularFile;
}

bool StillNamed(const Folder &folder, const QByteArray &name, ExistingFile *file)
{
    struct stat named;
    return ::fstat(file->fd.get(), &file->info) == 0 &&
           ::fstatat(folder.fd(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_ino == file->info.st_ino && named.st_dev == file->info.st_dev;
}
