#include "storage/ExistingFile.h"

#include "storage/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool mayWriteInto(const Folder &folder, const struct stat &file)
{
    struct stat info;
    return ::fstat(folder.fd(), &info) == 0 && !MayBePlanted(info, file);
}

} // namespace

Found OpenRegularFile(const Folder &folder, const QByteArray &name, ExistingFile *file)
{
    struct stat named;
    if (::fstatat(folder.fd(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Found::Nothing : Found::Refused;
    if (!S_ISREG(named.st_mode) || !mayWriteInto(folder, named))
        return Found::Refused;

    // No O_TRUNC: opening changes nothing. O_NONBLOCK: should the name have
    // become a FIFO since, the open does not wait for a reader.
    const int flags = O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    file->fd.reset(::openat(folder.fd(), name.constData(), O_RDWR | flags));
    file->readable = file->fd.valid();
    if (!file->readable)
        file->fd.reset(::openat(folder.fd(), name.constData(), O_WRONLY | flags));
    // The name is looked at again, not compared with what it showed before the
    // open: on overlayfs the open itself copies the file up to a new inode.
    if (!file->fd.valid() || !StillNamed(folder, name, file) || !S_ISREG(file->info.st_mode))
        return Found::Refused;
    return Found::RegularFile;
}

bool StillNamed(const Folder &folder, const QByteArray &name, ExistingFile *file)
{
    return StillNamed(folder.fd(), name, file->fd.get(), &file->info);
}
