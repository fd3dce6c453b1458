#include "storage/ReadFile.h"

#include "script/ScriptError.h"
#include "storage/FileDescriptor.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QByteArray ReadWholeFile(const QString &path, qsizetype maxSize, FileIdentity *identity)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    FileDescriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info;
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw EFOpenError(ErrorText::cannotOpen(path));
    if (identity)
        *identity = IdentityOf(info);
    if (info.st_size > maxSize)
        throw EOutOfResources(ErrorText::textTooLarge);

    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    ssize_t got;
    do {
        got = ::read(fd.get(), bytes.data(), size_t(bytes.size()));
    } while (got < 0 && errno == EINTR);
    if (got != ssize_t(bytes.size()))
        throw EReadError(ErrorText::cannotRead(path));
    return bytes;
}
