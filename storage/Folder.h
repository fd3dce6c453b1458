#pragma once

#include "storage/FileDescriptor.h"

#include <QByteArray>

#include <sys/stat.h>

// The folder that holds a name a save writes. How it is synced is decided here
// alone: one the saver may search and write but not read opens only as a path,
// which fsync does not take; then its whole file system is synced instead.
class Folder
{
public:
    explicit Folder(const QByteArray &path);

    bool valid() const { return m_fd.valid(); }
    int fd() const { return m_fd.get(); }
    const QByteArray &path() const { return m_path; }
    // Makes the names in it durable; fileFd, open on a file in the folder, is
    // what a folder open only as a path is synced through.
    bool sync(int fileFd) const;
    // Names can be added but never removed or replaced (chattr +a, +i): no
    // temporary name may be left in it.
    bool appendOnly() const;

private:
    QByteArray m_path;
    FileDescriptor m_fd;
    bool m_syncable;
};

// As the kernel's protected_symlinks and protected_regular: in a sticky folder
// that everyone may write (/tmp), an entry that belongs neither to the saver nor
// to the folder's owner may have been planted there by another user, to catch
// the text or to redirect the save; such a link is not followed, such a file not
// written.
bool MayBePlanted(const struct stat &folder, const struct stat &entry);
