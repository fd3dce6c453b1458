/*
 * Tells whether the file at a path still holds known bytes, compared either with the bytes
 * themselves or with a recorded size and digest. Both comparisons open the file first and ask
 * fstat about that descriptor, so the type, size and bytes they judge belong to one file even if
 * the name is moved meanwhile. A differing size settles the answer before anything is read.
 */
#include "storage/ChangeCheck.h"

#include "storage/FileDescriptor.h"
#include "storage/FileIo.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>

#include <sys/stat.h>

namespace {

// A FIFO put at the name does not make the check wait.
FileDescriptor openForReading(const QString &path)
{
    return OpenForReading(AT_FDCWD, QFile::encodeName(path));
}

} // namespace

OnDisk CompareWithDisk(const QString &path, QByteArrayView known)
{
    const FileDescriptor fd = openForReading(path);
    struct stat info;
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return OnDisk::Unknown;
    if (info.st_size != off_t(known.size()))
        return OnDisk::Changed;
    QByteArray now;
    switch (ReadFirstBytes(fd.get(), known.size(), &now)) {
    case ReadEnd::Whole:
        return now == known ? OnDisk::Same : OnDisk::Changed;
    case ReadEnd::Early:
        return OnDisk::Changed;
    case ReadEnd::Failed:
        break;
    }
    return OnDisk::Unknown;
}

// An empty input has a digest of 32 bytes too, so an empty file that was seen counts as
// seenWhole().
QByteArray DigestOf(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Follows links and needs no right to read the file itself; a failed stat, whatever its cause,
// gives no identity.
std::optional<FileIdentity> IdentityAt(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return IdentityOf(info);
}

BeforeSave CompareWithBase(const QString &path, const FileBase &base)
{
    const FileDescriptor fd = openForReading(path);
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
    // Asked before the size: a default FileBase has size -1 and would otherwise report Changed for
    // bytes that were never seen.
    if (!base.seenWhole())
        return BeforeSave::NotSeen;
    if (qint64(info.st_size) != base.size)
        return BeforeSave::Changed;
    QByteArray now;
    // A file cut short since fstat ends here as well as a failed read.
    if (ReadFirstBytes(fd.get(), qsizetype(info.st_size), &now) != ReadEnd::Whole)
        return BeforeSave::NotSeen;
    return DigestOf(now) == base.digest ? BeforeSave::Same : BeforeSave::Changed;
}
