#include "storage/Folder.h"

#include "storage/FileIo.h"

#include <fcntl.h>

Folder::Folder(const QByteArray &path)
    : m_path(path), m_fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      m_syncable(m_fd.valid())
{
    if (!m_syncable)
        m_fd.reset(::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

bool Folder::sync() const
{
    return !m_syncable || SyncFile(m_fd.get());
}
