#pragma once

#include "storage/FileDescriptor.h"

#include <QByteArray>

// The folder that holds a name a save writes. Whether it can be synced is
// decided here alone: one the saver may search and write but not read opens
// only as a path, which cannot be synced, and that is no reason to refuse a save.
class Folder
{
public:
    explicit Folder(const QByteArray &path);

    bool valid() const { return m_fd.valid(); }
    int fd() const { return m_fd.get(); }
    const QByteArray &path() const { return m_path; }
    // Makes the names in it durable, where the folder can be synced.
    bool sync() const;
    // Names can be added but never removed or replaced (chattr +a, +i): no
    // temporary name may be left in it.
    bool appendOnly() const;

private:
    QByteArray m_path;
    FileDescriptor m_fd;
    bool m_syncable;
};
