#include "storage/DiskFileStore.h"

#include "script/ScriptError.h"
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
    try {
        SaveBytesToFile(path, bytes);
    } catch (const EScriptError &) {
        // Some failures come after the new bytes are in place (an unsynced
        // folder, a copy left behind): those bytes are this editor's, not another's.
        if (CompareWithDisk(path, bytes) == OnDisk::Same) {
            m_knownPath = path;
            m_knownBytes = bytes.toByteArray();
        }
        throw;
    }
    m_knownPath = path;
    m_knownBytes = bytes.toByteArray();
}

bool DiskFileStore::changedOnDisk(const QString &path) const
{
    return !m_knownPath.isEmpty() && path == m_knownPath &&
           CompareWithDisk(path, m_knownBytes) == OnDisk::Changed;
}
