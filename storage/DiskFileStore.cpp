#include "storage/DiskFileStore.h"

#include "script/ScriptBuffer.h"
#include "script/ScriptError.h"
#include "storage/ReadFile.h"
#include "storage/SafeSave.h"

namespace {

// The path names this file: the same name, or another name of the same file.
bool names(const QString &path, const QString &known, const std::optional<FileIdentity> &identity)
{
    if (known.isEmpty())
        return false;
    return path == known || (identity && IdentityAt(path) == identity);
}

} // namespace

QByteArray DiskFileStore::readWholeFile(const QString &path, qsizetype maxSize) const
{
    // Until it is read whole, a save there would replace bytes nobody has seen.
    m_unseenPath = path;
    m_unseenIdentity = IdentityAt(path);
    FileIdentity identity;
    QByteArray bytes = ReadWholeFile(path, maxSize, &identity);
    m_unseenPath.clear();
    m_unseenIdentity.reset();
    m_basePath = path;
    // A load stops at a NUL: what follows it is never shown.
    m_base = {identity, bytes.size(), LoadShowsEveryByte(bytes) ? DigestOf(bytes) : QByteArray()};
    return bytes;
}

void DiskFileStore::saveWholeFile(const QString &path, QByteArrayView bytes) const
{
    const auto known = [&] {
        m_basePath = path;
        m_base = {IdentityAt(path), bytes.size(), DigestOf(bytes)};
        if (names(path, m_unseenPath, m_unseenIdentity)) {
            m_unseenPath.clear();
            m_unseenIdentity.reset();
        }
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
    if (names(path, m_unseenPath, m_unseenIdentity))
        return CompareWithBase(path, FileBase());
    if (names(path, m_basePath, m_base.identity))
        return CompareWithBase(path, m_base);
    return BeforeSave::Nothing;
}

void DiskFileStore::assumeBase(const QString &path, const FileBase &base) const
{
    m_basePath = path;
    m_base = path.isEmpty() ? FileBase() : base;
    m_unseenPath.clear();
    m_unseenIdentity.reset();
}
