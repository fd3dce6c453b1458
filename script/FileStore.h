#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The script files as the script buffer sees them: read whole, saved whole. A
// store may learn from each what it needs to know of the files (the disk does).
// The storage layer's disk is the real one; the buffer never touches the system.
class FileStore
{
public:
    virtual ~FileStore() = default;

    // Every byte of the file; a file over maxSize bytes is refused unread.
    // Throws EFOpenError, EReadError or EOutOfResources.
    virtual QByteArray readWholeFile(const QString &path, qsizetype maxSize) = 0;
    // Exactly these bytes in place of the file, or the old ones left;
    // throws EFCreateError or EWriteError.
    virtual void saveWholeFile(const QString &path, QByteArrayView bytes) = 0;
};
