/*
 * Opens first and judges the open descriptor by fstat, so type, identity and size belong to the
 * very file whose bytes are read.
 */
#include "storage/ReadFile.h"

#include "script/ScriptError.h"
#include "storage/FileIo.h"

#include <QFile>

#include <sys/stat.h>

QByteArray ReadWholeFile(const QString &path, qsizetype maxSize, FileIdentity *identity)
{
    const FileDescriptor fd = OpenForReading(AT_FDCWD, QFile::encodeName(path));
    struct stat info;
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw EFOpenError(ErrorText::cannotOpen(path));
    // Filled in before the size check, so a caller refused for size has it too.
    if (identity)
        *identity = IdentityOf(info);
    if (info.st_size > maxSize)
        throw EOutOfResources(ErrorText::textTooLarge);
    // A file cut meanwhile is no file read whole.
    QByteArray bytes;
    if (ReadFirstBytes(fd.get(), qsizetype(info.st_size), &bytes) != ReadEnd::Whole)
        throw EReadError(ErrorText::cannotRead(path));
    return bytes;
}
