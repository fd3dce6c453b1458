#include "storage/OldCopy.h"

#include "storage/FileIo.h"
#include "storage/FileLock.h"
#include "storage/StateFolder.h"
#include "storage/UniqueName.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr size_t kChunk = 64 * 1024;

} // namespace

OldCopy::~OldCopy()
{
    if (!m_keep && !m_removed && m_fd.valid())
        ::unlinkat(m_folder->fd(), m_name.constData(), 0);
}

bool OldCopy::remove()
{
    if (::unlinkat(m_folder->fd(), m_name.constData(), 0) != 0) {
        m_keep = true;
        return false;
    }
    m_removed = true;
    // Should this sync fail, a power cut can only bring back a copy of old bytes.
    m_folder->sync(m_fd.get());
    return true;
}

bool OldCopy::createIn(const Folder &folder, const QByteArray &targetName)
{
    m_folder = &folder;
    const QByteArray prefix = FittedPrefix(folder.fd(), "", targetName, ".alt-");
    m_fd.reset(CreateUniqueFile(folder.fd(), prefix, 0600, &m_name));
    // Held while the save is at work, so that a start moving old copies out of
    // the state folder leaves this one alone.
    if (m_fd.valid())
        TryLock(m_fd.get());
    return m_fd.valid();
}

bool OldCopy::make(int fromFd, const struct stat &of, const Folder &beside,
                   const QByteArray &targetName)
{
    // A folder that keeps every name would keep the copy too.
    if (!beside.appendOnly() && createIn(beside, targetName)) {
        shareWith(of);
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
    if (!m_stateFolder->valid() || !createIn(*m_stateFolder, targetName))
        return false;
    shareWith(of);
    return copyFrom(fromFd);
}

namespace {

// An access ACL: the copy's owner reads and writes, the file's owner reads,
// its group reads where the file's group could; nobody else.
QByteArray ownerMayRead(uid_t owner, bool groupReads)
{
    struct Entry
    {
        quint16 tag, perm;
        quint32 id;
    };
    const quint32 none = 0xFFFFFFFF;
    const quint16 read = 4, readWrite = 6;
    const Entry entries[] = {{0x01, readWrite, none},
                             {0x02, read, quint32(owner)},
                             {0x04, quint16(groupReads ? read : 0), none},
                             {0x10, read, none},
                             {0x20, 0, none}};
    const quint32 version = 2;
    QByteArray acl(reinterpret_cast<const char *>(&version), sizeof version);
    for (const Entry &e : entries) {
        acl.append(reinterpret_cast<const char *>(&e.tag), sizeof e.tag);
        acl.append(reinterpret_cast<const char *>(&e.perm), sizeof e.perm);
        acl.append(reinterpret_cast<const char *>(&e.id), sizeof e.id);
    }
    return acl;
}

} // namespace

void OldCopy::shareWith(const struct stat &of)
{
    // Root gives the copy the file's owner and group; anyone else the group
    // where they are in it, and the owner an ACL entry. Where neither works,
    // the copy stays the saver's alone.
    const int fd = m_fd.get();
    const bool groupReads = of.st_mode & S_IRGRP;
    if (::fchown(fd, of.st_uid, of.st_gid) == 0) {
        ::fchmod(fd, 0600 | (groupReads ? 0040 : 0));
        return;
    }
    const bool ownGroup = ::fchown(fd, uid_t(-1), of.st_gid) == 0;
    struct stat copy;
    if (::fstat(fd, &copy) != 0)
        return;
    const bool groupMayRead = ownGroup && groupReads;
    if (copy.st_uid != of.st_uid) {
        const QByteArray acl = ownerMayRead(of.st_uid, groupMayRead);
        if (::fsetxattr(fd, "system.posix_acl_access", acl.constData(), size_t(acl.size()), 0) == 0)
            return;
    }
    if (groupMayRead)
        ::fchmod(fd, 0640);
}

bool OldCopy::copyRange(int fromFd, int toFd, off_t from, off_t to)
{
    for (off_t at = from; at < to;) {
        const ssize_t got =
            ReadSomeAt(fromFd, m_chunk.data(), size_t(qMin<off_t>(kChunk, to - at)), at);
        if (got <= 0 || !WriteAllAt(toFd, m_chunk.constData(), size_t(got), at))
            return false;
        at += got;
    }
    return true;
}

// Only the parts that hold data are copied, so a huge sparse file costs what
// it holds, not what it measures; its holes stay holes in the copy.
bool OldCopy::copyFrom(int fromFd)
{
    struct stat info;
    if (::fstat(fromFd, &info) != 0 || ::ftruncate(m_fd.get(), info.st_size) != 0)
        return false;
    m_size = info.st_size;
    m_chunk.resize(kChunk);
    m_extents.clear();
    for (off_t data = 0; data < m_size;) {
        data = ::lseek(fromFd, data, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break;
        // A file system that cannot tell holes: all of it is data.
        const bool told = data >= 0;
        off_t hole = told ? ::lseek(fromFd, data, SEEK_HOLE) : m_size;
        if (!told)
            data = 0;
        if (hole < 0 || hole > m_size)
            hole = m_size;
        if (!copyRange(fromFd, m_fd.get(), data, hole))
            return false;
        m_extents.append({data, hole});
        if (!told)
            break;
        data = hole;
    }
    return SyncFile(m_fd.get()) && m_folder->sync(m_fd.get());
}

bool OldCopy::restoreInto(int toFd, off_t touched)
{
    if (::ftruncate(toFd, m_size) != 0)
        return false;
    // Where the old file had a hole, the new bytes may lie now: zeros again.
    const off_t end = qMin(touched, m_size);
    off_t at = 0;
    for (const auto &[data, hole] : std::as_const(m_extents)) {
        if (at >= end)
            break;
        if (!zeroRange(toFd, at, qMin(data, end)))
            return false;
        at = hole;
    }
    if (at < end && !zeroRange(toFd, at, end))
        return false;
    for (const auto &[data, hole] : std::as_const(m_extents)) {
        if (!copyRange(m_fd.get(), toFd, data, hole))
            return false;
    }
    return SyncFile(toFd);
}

bool OldCopy::zeroRange(int fd, off_t from, off_t to)
{
    m_chunk.fill('\0');
    for (off_t at = from; at < to;) {
        const size_t size = size_t(qMin<off_t>(kChunk, to - at));
        if (!WriteAllAt(fd, m_chunk.constData(), size, at))
            return false;
        at += off_t(size);
    }
    return true;
}

QString OldCopy::path() const
{
    return QFile::decodeName(m_folder->path() + '/' + m_name);
}
