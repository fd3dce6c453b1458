/*
 * Wraps the system calls for reading, writing, syncing, opening and listing, so that callers need
 * not handle short transfers or interrupted calls. Reads and writes carry their own offset and
 * neither use nor move the descriptor's position. The opening functions return a FileDescriptor
 * that owns the result and is invalid on failure.
 */
#include "storage/FileIo.h"

#include <cerrno>
#include <dirent.h>
#include <unistd.h>

bool WriteAllAt(int fd, const char *data, size_t size, off_t at)
{
    while (size > 0) {
        const ssize_t done = ::pwrite(fd, data, size, at);
        if (done < 0 && errno == EINTR)
            continue;
        // Zero bytes written counts as failure, or the loop could spin for ever. What was written
        // before stays in the file.
        if (done <= 0)
            return false;
        // All three move together: if 4 of 10 bytes go out at offset 0, the next call writes 6 at
        // offset 4.
        data += done;
        size -= size_t(done);
        at += done;
    }
    return true;
}

ssize_t ReadSomeAt(int fd, char *data, size_t size, off_t at)
{
    ssize_t got;
    do {
        got = ::pread(fd, data, size, at);
    } while (got < 0 && errno == EINTR);
    return got;
}

ReadEnd ReadFirstBytes(int fd, qsizetype size, QByteArray *bytes)
{
    // Filled first: no byte of it is ever memory that held something else.
    bytes->fill('\0', size);
    // A size of 0 reads nothing and is Whole. If 10 bytes are asked for and the file ends after 6,
    // the next read returns 0, and the result is those 6 bytes and Early.
    for (qsizetype at = 0; at < size;) {
        const ssize_t got = ReadSomeAt(fd, bytes->data() + at, size_t(size - at), at);
        if (got <= 0) {
            bytes->truncate(at);
            return got < 0 ? ReadEnd::Failed : ReadEnd::Early;
        }
        at += got;
    }
    return ReadEnd::Whole;
}

bool SyncFile(int fd)
{
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

FileDescriptor OpenForReading(int at, const QByteArray &path, Link link)
{
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    return FileDescriptor(
        ::openat(at, path.constData(), link == Link::Refuse ? flags | O_NOFOLLOW : flags));
}

FileDescriptor OpenFolder(int at, const QByteArray &path, Link link)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    return FileDescriptor(
        ::openat(at, path.constData(), link == Link::Refuse ? flags | O_NOFOLLOW : flags));
}

FileDescriptor OpenFolderAsPath(const QByteArray &path)
{
    return FileDescriptor(::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

QList<QByteArray> NamesIn(int folderFd)
{
    QList<QByteArray> names;
    // A descriptor of its own: the list reads from the folder's start, and moves
    // nobody else's place in it.
    FileDescriptor listed = OpenFolder(folderFd, ".");
    // fdopendir takes the descriptor over only when it succeeds; otherwise `listed` still closes
    // it.
    DIR *list = listed.valid() ? ::fdopendir(listed.get()) : nullptr;
    if (!list)
        return names;
    // The list closes it now.
    [[maybe_unused]] const int handedOn = listed.release();
    while (const dirent *entry = ::readdir(list))
        names.append(QByteArray(entry->d_name));
    ::closedir(list);
    return names;
}
