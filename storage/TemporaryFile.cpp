#include "storage/TemporaryFile.h"

#include "storage/FileIo.h"
#include "storage/FileLock.h"
#include "storage/UniqueName.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char kSelfFds[] = "/proc/self/fd";

bool unsupportedTmpFile(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

} // namespace

TemporaryFile::TemporaryFile(int folderFd, const QByteArray &targetName, mode_t mode)
    : m_folderFd(folderFd), m_prefix(FittedPrefix(folderFd, ".", targetName, "."))
{
    // An unnamed file gets its name through /proc; a sandbox without it gets a named one.
    if (::access(kSelfFds, X_OK) == 0)
        m_fd.reset(::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    else
        errno = EOPNOTSUPP;
    if (!m_fd.valid() && unsupportedTmpFile(errno))
        m_fd.reset(CreateUniqueFile(folderFd, m_prefix, mode, &m_name));
    // Held while the file lives, so that another save's sweep leaves it alone.
    if (m_fd.valid())
        TryLock(m_fd.get());
}

TemporaryFile::~TemporaryFile()
{
    m_fd.reset(-1);
    if (!m_name.isEmpty())
        ::unlinkat(m_folderFd, m_name.constData(), 0);
}

bool TemporaryFile::write(QByteArrayView bytes)
{
    return WriteAll(m_fd.get(), bytes);
}

bool TemporaryFile::sync()
{
    return SyncFile(m_fd.get());
}

// Gives the unnamed file a name through its descriptor.
bool TemporaryFile::nameUnnamed(const QByteArray &name)
{
    const QByteArray self = QByteArray(kSelfFds) + '/' + QByteArray::number(m_fd.get());
    return ::linkat(AT_FDCWD, self.constData(), m_folderFd, name.constData(), AT_SYMLINK_FOLLOW) ==
           0;
}

bool TemporaryFile::commitAsNewName(const QByteArray &targetName)
{
    if (m_name.isEmpty()) {
        if (!nameUnnamed(targetName))
            return false;
        // The name is ours since the link: a file that failed to close goes again.
        if (m_fd.close())
            return true;
        ::unlinkat(m_folderFd, targetName.constData(), 0);
        return false;
    }
    if (!m_fd.close())
        return false;
    if (::linkat(m_folderFd, m_name.constData(), m_folderFd, targetName.constData(), 0) == 0) {
        ::unlinkat(m_folderFd, m_name.constData(), 0);
        m_name.clear();
        return true;
    }
    // No hard links here (FAT, exFAT): a rename that never replaces.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
        return false;
    if (::renameat2(m_folderFd, m_name.constData(), m_folderFd, targetName.constData(),
                    RENAME_NOREPLACE) == 0) {
        m_name.clear();
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // Nor that: the name held first by an empty file of our own, made
    // exclusively, which the complete file then replaces.
    FileDescriptor held(::openat(m_folderFd, targetName.constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!held.valid() || !held.close())
        return false;
    if (::renameat(m_folderFd, m_name.constData(), m_folderFd, targetName.constData()) != 0) {
        ::unlinkat(m_folderFd, targetName.constData(), 0);
        return false;
    }
    m_name.clear();
    return true;
}

TemporaryFile::Commit TemporaryFile::commitReplacing(const QByteArray &targetName)
{
    // A name of its own first: rename works on names only.
    for (int attempt = 0; attempt < 100 && m_name.isEmpty(); ++attempt) {
        const QByteArray name = m_prefix + UniqueSuffix();
        if (nameUnnamed(name))
            m_name = name;
        else if (errno != EEXIST)
            return Commit::NameRefused;
    }
    if (m_name.isEmpty())
        return Commit::NameRefused;
    if (!m_fd.close())
        return Commit::Failed;
    // A rename that fails changes nothing: a bind-mounted file (EBUSY), for one.
    if (::renameat(m_folderFd, m_name.constData(), m_folderFd, targetName.constData()) != 0)
        return Commit::NameRefused;
    m_name.clear();
    return Commit::Done;
}
