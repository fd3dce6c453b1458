#include "storage/ChangeCheck.h"

#include "storage/FileDescriptor.h"
#include "storage/FileIo.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// O_NONBLOCK: a FIFO put at the name does not make the check wait.
int openForReading(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(),
                  O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Every byte of the open file, which has `size`; nothing when the read fails or
// the file turns out to be shorter.
std::optional<QByteArray> readAll(int fd, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype at = 0; at < size;) {
        const ssize_t got = ReadSomeAt(fd, bytes.data() + at, size_t(size - at), at);
        if (got <= 0)
            return std::nullopt;
        at += got;
    }
    return bytes;
}

} // namespace

OnDisk CompareWithDisk(const QString &path, QByteArrayView known)
{
    const FileDescriptor fd(openForReading(path));
    struct stat info;
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return OnDisk::Unknown;
    if (info.st_size != off_t(known.size()))
        return OnDisk::Changed;
    QByteArray now(known.size(), Qt::Uninitialized);
    for (qsizetype at = 0; at < now.size();) {
        const ssize_t got = ReadSomeAt(fd.get(), now.data() + at, size_t(now.size() - at), at);
        if (got < 0)
            return OnDisk::Unknown;
        if (got == 0)
            return OnDisk::Changed;
        at += got;
    }
    return now == known ? OnDisk::Same : OnDisk::Changed;
}

QByteArray DigestOf(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

std::optional<FileIdentity> IdentityAt(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return IdentityOf(info);
}

BeforeSave CompareWithBase(const QString &path, const FileBase &base)
{
    const FileDescriptor fd(openForReading(path));
    struct stat info;
    if (!fd.valid()) {
        // A file that is there but cannot be read may still be replaced.
        const bool there = ::stat(QFile::encodeName(path).constData(), &info) == 0;
        return there && S_ISREG(info.st_mode) ? BeforeSave::NotSeen : BeforeSave::Nothing;
    }
    if (::fstat(fd.get(), &info) != 0)
        return BeforeSave::NotSeen;
    // A FIFO, device or folder: the save refuses it without a question.
    if (!S_ISREG(info.st_mode))
        return BeforeSave::Nothing;
    if (!base.seenWhole())
        return BeforeSave::NotSeen;
    if (qint64(info.st_size) != base.size)
        return BeforeSave::Changed;
    const std::optional<QByteArray> now = readAll(fd.get(), qsizetype(info.st_size));
    if (!now)
        return BeforeSave::NotSeen;
    return DigestOf(*now) == base.digest ? BeforeSave::Same : BeforeSave::Changed;
}
