#include "script/SafeSave.h"

#include "script/FileDescriptor.h"
#include "script/ScriptError.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr int kMaxLinkHops = 40; // as the kernel's own limit
constexpr size_t kChunk = 64 * 1024;

// Every byte at the offset, over short writes and signals.
bool pwriteAll(int fd, const char *data, size_t size, off_t at)
{
    while (size > 0) {
        const ssize_t done = ::pwrite(fd, data, size, at);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= size_t(done);
        at += done;
    }
    return true;
}

bool syncFd(int fd)
{
    return ::fsync(fd) == 0;
}

// The folder the file's name lives in. One that cannot be opened for reading
// (write and search only) cannot be synced; that is no reason to refuse the save.
struct Folder
{
    explicit Folder(const QByteArray &path)
        : fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), syncable(fd.valid())
    {
        if (!syncable)
            fd.reset(::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    bool sync() const { return !syncable || syncFd(fd.get()); }

    FileDescriptor fd;
    bool syncable;
};

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray nameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// Follows symbolic links to the file they lead to, which need not exist yet.
bool resolveLinks(QByteArray &path)
{
    for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
        struct stat info;
        if (::lstat(path.constData(), &info) != 0)
            return errno == ENOENT;
        if (!S_ISLNK(info.st_mode))
            return true;
        QByteArray target(qsizetype(info.st_size > 0 ? info.st_size : PATH_MAX) + 1,
                          Qt::Uninitialized);
        const ssize_t got = ::readlink(path.constData(), target.data(), size_t(target.size()));
        if (got <= 0 || got >= target.size())
            return false;
        target.truncate(got);
        path = target.startsWith('/') ? target : folderOf(path) + '/' + target;
    }
    return false;
}

QByteArray randomSuffix()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray suffix(6, Qt::Uninitialized);
    for (char &c : suffix)
        c = kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
    return suffix;
}

// A new file beside the others with a name nobody uses: prefix + six letters.
int createUnique(int dirFd, const QByteArray &prefix, mode_t mode, QByteArray *name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = prefix + randomSuffix();
        const int fd = ::openat(dirFd, name->constData(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

bool unsupportedTmpFile(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// The new text before it has a name: unnamed where the file system allows, so
// that a killed save leaves nothing behind.
class TemporaryFile
{
public:
    TemporaryFile(int dirFd, const QByteArray &targetName, mode_t mode)
        : m_dirFd(dirFd), m_prefix("." + targetName + ".")
    {
        m_fd.reset(::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        if (!m_fd.valid() && unsupportedTmpFile(errno))
            m_fd.reset(createUnique(dirFd, m_prefix, mode, &m_name));
    }
    ~TemporaryFile()
    {
        m_fd.reset(-1);
        if (!m_name.isEmpty())
            ::unlinkat(m_dirFd, m_name.constData(), 0);
    }
    bool valid() const { return m_fd.valid(); }
    int fd() const { return m_fd.get(); }

    // Gives the complete file the target's name: a new name only when none is
    // there (link, never replacing), otherwise by renaming over the old file.
    bool commit(const QByteArray &targetName, bool replace)
    {
        if (m_name.isEmpty()) {
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd.get());
            QByteArray name = targetName;
            bool linked = false;
            for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
                if (replace)
                    name = m_prefix + randomSuffix();
                linked = ::linkat(AT_FDCWD, self.constData(), m_dirFd, name.constData(),
                                  AT_SYMLINK_FOLLOW) == 0;
                if (!linked && (errno != EEXIST || !replace))
                    return false;
            }
            if (!linked)
                return false;
            if (!replace) {
                // The name is ours since the link: a file that failed to close goes again.
                if (m_fd.close())
                    return true;
                ::unlinkat(m_dirFd, targetName.constData(), 0);
                return false;
            }
            m_name = name;
        }
        if (!m_fd.close())
            return false;
        if (!replace) {
            if (::linkat(m_dirFd, m_name.constData(), m_dirFd, targetName.constData(), 0) != 0)
                return false;
            ::unlinkat(m_dirFd, m_name.constData(), 0);
            m_name.clear();
            return true;
        }
        if (::renameat(m_dirFd, m_name.constData(), m_dirFd, targetName.constData()) != 0)
            return false;
        m_name.clear();
        return true;
    }

private:
    int m_dirFd;
    QByteArray m_prefix;
    QByteArray m_name;
    FileDescriptor m_fd;
};

bool attributeNames(int fd, QList<QByteArray> *names)
{
    names->clear();
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP;
    QByteArray list(size, Qt::Uninitialized);
    size = ::flistxattr(fd, list.data(), size_t(list.size()));
    if (size < 0)
        return false;
    list.truncate(size);
    for (const QByteArray &name : list.split('\0')) {
        if (!name.isEmpty())
            names->append(name);
    }
    return true;
}

// Every extended attribute of one file onto another, the ACL among them, and
// none that the other got on its own (a folder's default ACL).
bool copyAttributes(int from, int to)
{
    QList<QByteArray> names;
    QList<QByteArray> own;
    if (!attributeNames(from, &names) || !attributeNames(to, &own))
        return false;
    for (const QByteArray &name : std::as_const(own)) {
        if (!names.contains(name) && ::fremovexattr(to, name.constData()) != 0)
            return false;
    }
    for (const QByteArray &name : std::as_const(names)) {
        const ssize_t length = ::fgetxattr(from, name.constData(), nullptr, 0);
        if (length < 0)
            return false;
        QByteArray value(length, Qt::Uninitialized);
        const ssize_t got = ::fgetxattr(from, name.constData(), value.data(), size_t(length));
        if (got < 0 || ::fsetxattr(to, name.constData(), value.constData(), size_t(got), 0) != 0)
            return false;
    }
    return true;
}

// Makes the temporary file what the old one was. Where the new file cannot
// carry the owner, group, mode or an attribute, the save goes in place.
bool carryOver(int oldFd, const struct stat &old, int newFd)
{
    struct stat fresh;
    if (::fstat(newFd, &fresh) != 0)
        return false;
    if ((fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) &&
        ::fchown(newFd, old.st_uid, old.st_gid) != 0)
        return false;
    // After the owner, whose change clears the set-id bits, and after the ACL,
    // whose mask is the group bits.
    if (!copyAttributes(oldFd, newFd) || ::fchmod(newFd, old.st_mode & 07777) != 0)
        return false;
    return ::fstat(newFd, &fresh) == 0 && fresh.st_uid == old.st_uid &&
           fresh.st_gid == old.st_gid && (fresh.st_mode & 07777) == (old.st_mode & 07777);
}

bool writeThrough(TemporaryFile &file, QByteArrayView bytes)
{
    return pwriteAll(file.fd(), bytes.data(), size_t(bytes.size()), 0) && syncFd(file.fd());
}

QByteArray stateFolder()
{
    QByteArray base = qgetenv("XDG_STATE_HOME");
    if (!base.startsWith('/'))
        base = QFile::encodeName(QDir::homePath()) + "/.local/state";
    return base + "/dorvale";
}

// The old bytes, on disk before the first of them changes: beside the file
// where the folder allows, else in the user's state folder.
class OldCopy
{
public:
    ~OldCopy()
    {
        if (!m_keep && m_fd.valid())
            ::unlinkat(m_dirFd.get(), m_name.constData(), 0);
    }

    bool make(int fromFd, int folderFd, const QByteArray &folder, const QByteArray &targetName)
    {
        const QByteArray prefix = targetName + ".alt-";
        m_dirFd.reset(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
        m_folder = folder;
        m_fd.reset(createUnique(m_dirFd.get(), prefix, 0600, &m_name));
        if (!m_fd.valid()) {
            m_folder = stateFolder();
            if (!QDir().mkpath(QFile::decodeName(m_folder)))
                return false;
            m_dirFd.reset(::open(m_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!m_dirFd.valid())
                return false;
            m_fd.reset(createUnique(m_dirFd.get(), prefix, 0600, &m_name));
            if (!m_fd.valid())
                return false;
        }
        m_chunk.resize(kChunk);
        for (;;) {
            const ssize_t got = ::pread(fromFd, m_chunk.data(), kChunk, m_size);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                break;
            if (!pwriteAll(m_fd.get(), m_chunk.constData(), size_t(got), m_size))
                return false;
            m_size += got;
        }
        // A folder open only as a path (no read right) cannot be synced.
        return syncFd(m_fd.get()) && (syncFd(m_dirFd.get()) || errno == EBADF);
    }

    // Puts the old bytes back and makes them durable; allocates nothing.
    bool restoreInto(int toFd)
    {
        for (off_t at = 0; at < m_size;) {
            const ssize_t got = ::pread(m_fd.get(), m_chunk.data(), kChunk, at);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0 || !pwriteAll(toFd, m_chunk.constData(), size_t(got), at))
                return false;
            at += got;
        }
        return ::ftruncate(toFd, m_size) == 0 && syncFd(toFd);
    }

    off_t size() const { return m_size; }
    void keep() { m_keep = true; }
    QString path() const { return QFile::decodeName(m_folder + '/' + m_name); }

private:
    FileDescriptor m_dirFd;
    FileDescriptor m_fd;
    QByteArray m_folder;
    QByteArray m_name;
    QByteArray m_chunk;
    off_t m_size = 0;
    bool m_keep = false;
};

// Reserving first meets a full disk or a file-size limit before any byte
// changes; a file system that cannot reserve is written without.
bool reserve(int fd, off_t size, off_t oldSize)
{
    if (size <= oldSize)
        return true;
    const int error = ::posix_fallocate(fd, 0, size);
    if (error == 0 || error == EINVAL || error == EOPNOTSUPP)
        return true;
    // A partial reservation may have grown the file; otherwise it stays untouched.
    struct stat info;
    if (::fstat(fd, &info) == 0 && info.st_size != oldSize)
        ::ftruncate(fd, oldSize);
    errno = error;
    return false;
}

void saveInPlace(const QString &path, int folderFd, const QByteArray &folder,
                 const QByteArray &name, FileDescriptor &target, bool readable,
                 QByteArrayView bytes)
{
    // Without the old bytes there is nothing to put back.
    if (!readable)
        throw EFCreateError(ErrorText::cannotCreate(path));
    OldCopy copy;
    if (!copy.make(target.get(), folderFd, folder, name))
        throw EWriteError(ErrorText::cannotWrite(path));
    if (!reserve(target.get(), off_t(bytes.size()), copy.size()))
        throw EWriteError(ErrorText::cannotWrite(path));

    const bool written = pwriteAll(target.get(), bytes.data(), size_t(bytes.size()), 0) &&
                         ::ftruncate(target.get(), off_t(bytes.size())) == 0 &&
                         syncFd(target.get());
    if (written && target.close())
        return;

    if (!target.valid()) {
        // Closing failed: open the same file again to put the old bytes back.
        struct stat before, now;
        target.reset(::openat(folderFd, name.constData(),
                              O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        if (target.valid() &&
            (::fstat(target.get(), &now) != 0 || !S_ISREG(now.st_mode) ||
             ::fstatat(folderFd, name.constData(), &before, AT_SYMLINK_NOFOLLOW) != 0 ||
             before.st_ino != now.st_ino))
            target.reset(-1);
    }
    if (target.valid() && copy.restoreInto(target.get()) && target.close())
        throw EWriteError(ErrorText::cannotWrite(path));
    copy.keep();
    throw EWriteError(ErrorText::cannotWriteKeptCopy(path, copy.path()));
}

void saveNewFile(const QString &path, const Folder &folder, const QByteArray &name,
                 QByteArrayView bytes)
{
    // The ordinary mode of a new file: what the umask and the folder's default ACL allow.
    TemporaryFile file(folder.fd.get(), name, 0666);
    if (!file.valid())
        throw EFCreateError(ErrorText::cannotCreate(path));
    if (!writeThrough(file, bytes) || !file.commit(name, false) || !folder.sync())
        throw EWriteError(ErrorText::cannotWrite(path));
}

} // namespace

void SaveBytesToFile(const QString &path, QByteArrayView bytes)
{
    QByteArray target = QFile::encodeName(path);
    if (target.isEmpty() || target.endsWith('/') || !resolveLinks(target))
        throw EFCreateError(ErrorText::cannotCreate(path));
    const QByteArray folder = folderOf(target);
    const QByteArray name = nameOf(target);

    const Folder dir(folder);
    const int folderFd = dir.fd.get();
    if (folderFd < 0)
        throw EFCreateError(ErrorText::cannotCreate(path));

    struct stat old;
    if (::fstatat(folderFd, name.constData(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            throw EFCreateError(ErrorText::cannotCreate(path));
        saveNewFile(path, dir, name, bytes);
        return;
    }
    // A FIFO, device, socket or folder is never opened for writing.
    if (!S_ISREG(old.st_mode))
        throw EFCreateError(ErrorText::cannotCreate(path));

    // No O_TRUNC: opening changes nothing. O_NONBLOCK: should the name have
    // become a FIFO since, the open does not wait for a reader.
    const int flags = O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    FileDescriptor file(::openat(folderFd, name.constData(), O_RDWR | flags));
    const bool readable = file.valid();
    if (!readable)
        file.reset(::openat(folderFd, name.constData(), O_WRONLY | flags));
    struct stat opened;
    if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_ino != old.st_ino || opened.st_dev != old.st_dev)
        throw EFCreateError(ErrorText::cannotCreate(path));

    if (opened.st_nlink == 1) {
        TemporaryFile fresh(folderFd, name, 0600);
        if (fresh.valid() && carryOver(file.get(), opened, fresh.fd())) {
            if (!writeThrough(fresh, bytes) || !fresh.commit(name, true) || !dir.sync())
                throw EWriteError(ErrorText::cannotWrite(path));
            return;
        }
    }
    saveInPlace(path, folderFd, folder, name, file, readable, bytes);
}

void IgnoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}
