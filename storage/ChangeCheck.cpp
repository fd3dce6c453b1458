#include "storage/ChangeCheck.h"

#include "storage/FileDescriptor.h"
#include "storage/FileIo.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

OnDisk CompareWithDisk(const QString &path, QByteArrayView known)
{
    // O_NONBLOCK: a FIFO put at the name does not make the check wait.
    const FileDescriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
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
