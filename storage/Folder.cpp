/*
 * Keeps one descriptor per Folder and lets m_syncable, fixed at construction, decide which calls
 * are made on it.
 */
#include "storage/Folder.h"

#include "storage/FileIo.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

Folder::Folder(const QByteArray &path)
    : m_path(path), m_fd(OpenFolder(AT_FDCWD, path)), m_syncable(m_fd.valid())
{
    if (!m_syncable)
        m_fd = OpenFolderAsPath(path);
}

bool Folder::appendOnly() const
{
    // A folder open only as a path answers no ioctl; its flags stay unknown.
    int flags = 0;
    return m_syncable && ::ioctl(m_fd.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL));
}

bool Folder::sync(int fileFd) const
{
    if (m_syncable)
        return SyncFile(m_fd.get());
    return fileFd >= 0 && ::syncfs(fileFd) == 0;
}

bool MayBePlanted(const struct stat &folder, const struct stat &entry)
{
    // With a folder of mode 1777 owned by root and a saver of uid 1000, an entry of uid 1001 gives
    // true; root's or the saver's own gives false.
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return shared && entry.st_uid != ::geteuid() && entry.st_uid != folder.st_uid;
}
