#include "storage/DiskFileStore.h"

#include "script/ScriptBuffer.h"
#include "script/ScriptError.h"
#include "storage/ReadFile.h"
#include "storage/SafeSave.h"

bool DiskFileStore::KnownFile::reachedBy(const QString &other) const
{
    if (path.isEmpty())
        return false;
    return other == path || (identity && IdentityAt(other) == identity);
}

QByteArray DiskFileStore::readWholeFile(const QString &path, qsizetype maxSize)
{
    // Until it is read whole, a save there would replace bytes nobody has seen.
    m_unseen = {path, IdentityAt(path)};
    FileIdentity identity;
    QByteArray bytes = ReadWholeFile(path, maxSize, &identity);
    m_unseen = {};
    m_base = {path, identity};
    // A load stops at a NUL: what follows it is never shown.
    m_baseBytes = {identity, bytes.size(),
                   LoadShowsEveryByte(bytes) ? DigestOf(bytes) : QByteArray()};
    return bytes;
}

void DiskFileStore::saveWholeFile(const QString &path, QByteArrayView bytes)
{
    const auto known = [&] {
        m_base = {path, IdentityAt(path)};
        m_baseBytes = {m_base.identity, bytes.size(), DigestOf(bytes)};
        if (m_unseen.reachedBy(path))
            m_unseen = {};
    };
    try {
        SaveBytesToFile(path, bytes);
    } catch (const EScriptError &) {
        // Some failures come after the new bytes are in place (an unsynced
        // folder, a copy left behind): those bytes are this editor's, not another's.
        if (CompareWithDisk(path, bytes) == OnDisk::Same)
            known();
        throw;
    }
    known();
}

BeforeSave DiskFileStore::beforeSave(const QString &path) const
{
    if (m_unseen.reachedBy(path))
        return CompareWithBase(path, FileBase());
    if (m_base.reachedBy(path))
        return CompareWithBase(path, m_baseBytes);
    return BeforeSave::Nothing;
}

void DiskFileStore::assumeBase(const QString &path, const FileBase &base)
{
    m_baseBytes = path.isEmpty() ? FileBase() : base;
    m_base = {path, m_baseBytes.identity};
    m_unseen = {};
}
