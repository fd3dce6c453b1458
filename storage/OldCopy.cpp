#include "storage/OldCopy.h"

#include "storage/FileIo.h"
#include "storage/StateFolder.h"
#include "storage/UniqueName.h"

#include <QFile>

#include <unistd.h>

namespace {

constexpr size_t kChunk = 64 * 1024;

} // namespace

OldCopy::~OldCopy()
{
    if (!m_keep && m_fd.valid())
        ::unlinkat(m_folder->fd(), m_name.constData(), 0);
}

bool OldCopy::createIn(const Folder &folder, const QByteArray &targetName)
{
    m_folder = &folder;
    const QByteArray prefix = FittedPrefix(folder.fd(), "", targetName, ".alt-");
    m_fd.reset(CreateUniqueFile(folder.fd(), prefix, 0600, &m_name));
    return m_fd.valid();
}

bool OldCopy::make(int fromFd, const Folder &beside, const QByteArray &targetName)
{
    // A folder that keeps every name would keep the copy too.
    if (!beside.appendOnly() && createIn(beside, targetName)) {
        if (copyFrom(fromFd))
            return true;
        // A full disk beside the file need not be full in the state folder.
        ::unlinkat(m_folder->fd(), m_name.constData(), 0);
        m_fd.reset(-1);
    }
    const QByteArray state = StateFolderPath();
    if (!MakeStateFolder(state))
        return false;
    m_stateFolder = std::make_unique<Folder>(state);
    return m_stateFolder->valid() && createIn(*m_stateFolder, targetName) && copyFrom(fromFd);
}

bool OldCopy::copyFrom(int fromFd)
{
    m_chunk.resize(kChunk);
    for (m_size = 0;;) {
        const ssize_t got = ReadSomeAt(fromFd, m_chunk.data(), kChunk, m_size);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (!WriteAllAt(m_fd.get(), m_chunk.constData(), size_t(got), m_size))
            return false;
        m_size += got;
    }
    return SyncFile(m_fd.get()) && m_folder->sync(m_fd.get());
}

bool OldCopy::restoreInto(int toFd)
{
    for (off_t at = 0; at < m_size;) {
        const ssize_t got = ReadSomeAt(m_fd.get(), m_chunk.data(), kChunk, at);
        if (got <= 0 || !WriteAllAt(toFd, m_chunk.constData(), size_t(got), at))
            return false;
        at += got;
    }
    return ::ftruncate(toFd, m_size) == 0 && SyncFile(toFd);
}

QString OldCopy::path() const
{
    return QFile::decodeName(m_folder->path() + '/' + m_name);
}
