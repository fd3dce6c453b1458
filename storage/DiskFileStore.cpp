#include "storage/DiskFileStore.h"

#include "storage/ChangeCheck.h"
#include "storage/ReadFile.h"
#include "storage/SafeSave.h"

QByteArray DiskFileStore::readWholeFile(const QString &path, qsizetype maxSize) const
{
    QByteArray bytes = ReadWholeFile(path, maxSize);
    m_knownPath = path;
    m_knownBytes = bytes;
    return bytes;
}

void DiskFileStore::saveWholeFile(const QString &path, QByteArrayView bytes) const
{
    SaveBytesToFile(path, bytes);
    m_knownPath = path;
    m_knownBytes = bytes.toByteArray();
}

bool DiskFileStore::changedOnDisk(const QString &path) const
{
    return !m_knownPath.isEmpty() && path == m_knownPath &&
           CompareWithDisk(path, m_knownBytes) == OnDisk::Changed;
}
