#pragma once

#include "storage/FileDescriptor.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstddef>
#include <fcntl.h>
#include <sys/types.h>

// The editor's reads, writes and opens of files and folders: each done one way,
// here, over short reads and writes and over signals.

// Every byte at the offset.
bool WriteAllAt(int fd, const char *data, size_t size, off_t at);
inline bool WriteAll(int fd, QByteArrayView bytes)
{
    return WriteAllAt(fd, bytes.data(), size_t(bytes.size()), 0);
}
// Some bytes at the offset; 0 at the end, -1 on failure.
ssize_t ReadSomeAt(int fd, char *data, size_t size, off_t at);

enum class ReadEnd {
    Whole,
    Early,  // the file ended first: another writer cut it meanwhile
    Failed, // a read failed
};
// The first `size` bytes of the open file into `bytes`, as many as the file has
// up to there. For a whole file, `size` is what fstat tells of it.
ReadEnd ReadFirstBytes(int fd, qsizetype size, QByteArray *bytes);

bool SyncFile(int fd);

enum class Link { Follow, Refuse }; // a symbolic link as the last part of the path

// A file opened to be read only: a FIFO put at its name does not hold up the
// open, and a terminal does not become the editor's. `at` is a folder's
// descriptor for a relative path, or AT_FDCWD.
FileDescriptor OpenForReading(int at, const QByteArray &path, Link link = Link::Follow);
// A folder opened to be listed, to have names made and removed in it, and to be
// synced; invalid for anything else.
FileDescriptor OpenFolder(int at, const QByteArray &path, Link link = Link::Follow);
// A folder opened only as a path (O_PATH): one that may be searched and written
// but not read takes names through it, though no fsync.
FileDescriptor OpenFolderAsPath(const QByteArray &path);
// The names in the open folder, "." and ".." among them; none where it cannot be
// listed (a folder open only as a path that may not be read). The descriptor's
// own place in the folder is left as it was.
QList<QByteArray> NamesIn(int folderFd);
