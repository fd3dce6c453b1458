#include "storage/DiskFileStore.h"

#include "storage/ReadFile.h"
#include "storage/SafeSave.h"

QByteArray DiskFileStore::readWholeFile(const QString &path, qsizetype maxSize) const
{
    return ReadWholeFile(path, maxSize);
}

void DiskFileStore::saveWholeFile(const QString &path, QByteArrayView bytes) const
{
    SaveBytesToFile(path, bytes);
}
