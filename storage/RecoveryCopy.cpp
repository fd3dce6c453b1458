#include "storage/RecoveryCopy.h"

#include "storage/FileDescriptor.h"
#include "storage/FileIo.h"
#include "storage/StateFolder.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kMagic = "DORVALE-RECOVERY 1\n";
const QByteArray kCopySuffix = ".copy";
const QByteArray kLockSuffix = ".lock";
const QByteArray kTemporaryMark = ".tmp-";
constexpr int kIdLength = 16;
// Far above the largest text a save can write; a bigger file is no copy of ours.
constexpr off_t kLargestCopy = 1 << 20;
constexpr auto kRetry = std::chrono::seconds(1);

bool isId(QByteArrayView name)
{
    return name.size() == kIdLength && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

QByteArray newId()
{
    return QByteArray::number(QRandomGenerator::system()->generate64(), 16)
        .rightJustified(kIdLength, '0');
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= size_t(put);
    }
    return true;
}

// A write lock on the whole file, tied to this open file description: a second
// descriptor of this process does not get it either.
bool lockFile(int fd)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int result;
    do {
        result = ::fcntl(fd, F_OFD_SETLK, &lock);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

int openLock(int folderFd, const QByteArray &id)
{
    return ::openat(folderFd, (id + kLockSuffix).constData(),
                    O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
}

std::optional<QByteArray> readCopy(int folderFd, const QByteArray &name)
{
    FileDescriptor fd(::openat(folderFd, name.constData(),
                               O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    struct stat info;
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > kLargestCopy)
        return std::nullopt;
    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        got += n;
    }
    return bytes;
}

} // namespace

QByteArray EncodeRecoveryText(const RecoveryText &copy)
{
    QByteArray bytes = kMagic;
    bytes += "path " + QFile::encodeName(copy.path).toPercentEncoding() + '\n';
    bytes += "changed " + QByteArray::number(copy.changedMs) + '\n';
    bytes += "length " + QByteArray::number(copy.text.size()) + "\n\n";
    bytes += copy.text;
    return bytes;
}

std::optional<RecoveryText> DecodeRecoveryText(QByteArrayView bytes)
{
    if (!bytes.startsWith(kMagic))
        return std::nullopt;
    qsizetype at = kMagic.size();
    auto field = [&](QByteArrayView name) -> std::optional<QByteArray> {
        const qsizetype end = bytes.indexOf('\n', at);
        if (end < 0 || !bytes.sliced(at, end - at).startsWith(name))
            return std::nullopt;
        const QByteArray value =
            bytes.sliced(at + name.size(), end - at - name.size()).toByteArray();
        at = end + 1;
        return value;
    };
    const auto path = field("path ");
    const auto changed = path ? field("changed ") : std::nullopt;
    const auto length = changed ? field("length ") : std::nullopt;
    if (!length || at >= bytes.size() || bytes[at] != '\n')
        return std::nullopt;
    ++at;
    bool changedOk = false;
    bool lengthOk = false;
    RecoveryText copy;
    copy.changedMs = changed->toLongLong(&changedOk);
    const qsizetype size = length->toLongLong(&lengthOk);
    if (!changedOk || !lengthOk || size != bytes.size() - at)
        return std::nullopt;
    copy.path = QFile::decodeName(QByteArray::fromPercentEncoding(*path));
    copy.text = bytes.sliced(at).toByteArray();
    return copy;
}

QString RecoveryFolder()
{
    const QByteArray path = StateFolderPath();
    return path.isEmpty() ? QString() : QDir::cleanPath(QFile::decodeName(path));
}

LeftRecoveryCopy::LeftRecoveryCopy() : m_lock(std::make_unique<FileDescriptor>()) {}
LeftRecoveryCopy::LeftRecoveryCopy(LeftRecoveryCopy &&) noexcept = default;
LeftRecoveryCopy &LeftRecoveryCopy::operator=(LeftRecoveryCopy &&) noexcept = default;
LeftRecoveryCopy::~LeftRecoveryCopy() = default;

QString LeftRecoveryCopy::filePath() const
{
    return QFile::decodeName(m_folder + '/' + m_id + kCopySuffix);
}

void LeftRecoveryCopy::discard()
{
    if (!m_lock || !m_lock->valid())
        return;
    FileDescriptor folder(::open(m_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return;
    if (::unlinkat(folder.get(), (m_id + kCopySuffix).constData(), 0) == 0)
        SyncFile(folder.get());
    ::unlinkat(folder.get(), (m_id + kLockSuffix).constData(), 0);
    m_lock->reset(-1);
}

std::vector<LeftRecoveryCopy> FindLeftRecoveryCopies(const QString &folderPath,
                                                     const QString &ownId)
{
    std::vector<LeftRecoveryCopy> found;
    const QByteArray folderName = QFile::encodeName(folderPath);
    FileDescriptor folder(
        ::open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!folder.valid())
        return found;
    QList<QByteArray> names;
    if (DIR *dir = ::fdopendir(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0))) {
        while (const struct dirent *entry = ::readdir(dir))
            names.append(QByteArray(entry->d_name));
        ::closedir(dir);
    }
    QList<QByteArray> ids;
    for (const QByteArray &name : std::as_const(names)) {
        const QByteArray id = name.left(kIdLength);
        if (isId(id) && id != ownId.toLatin1() && !ids.contains(id))
            ids.append(id);
    }
    for (const QByteArray &id : std::as_const(ids)) {
        LeftRecoveryCopy left;
        left.m_folder = folderName;
        left.m_id = id;
        left.m_lock->reset(openLock(folder.get(), id));
        if (!left.m_lock->valid() || !lockFile(left.m_lock->get()))
            continue; // its editor still runs
        // Writes the editor did not finish.
        for (const QByteArray &name : std::as_const(names)) {
            if (name.startsWith(id + kTemporaryMark))
                ::unlinkat(folder.get(), name.constData(), 0);
        }
        const auto bytes = readCopy(folder.get(), id + kCopySuffix);
        if (!bytes) {
            if (!names.contains(id + kCopySuffix))
                ::unlinkat(folder.get(), (id + kLockSuffix).constData(), 0);
            continue;
        }
        auto content = DecodeRecoveryText(*bytes);
        if (!content)
            continue;
        left.m_content = std::move(*content);
        found.push_back(std::move(left));
    }
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        return a.content().changedMs > b.content().changedMs;
    });
    return found;
}

RecoveryCopy::RecoveryCopy(const QString &folder)
    : m_folder(QFile::encodeName(folder)), m_id(newId()),
      m_folderFd(std::make_unique<FileDescriptor>()), m_lock(std::make_unique<FileDescriptor>())
{
}

RecoveryCopy::~RecoveryCopy()
{
    {
        std::lock_guard lock(m_jobsMutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
    std::lock_guard files(m_filesMutex);
    if (m_lock->valid())
        ::unlinkat(m_folderFd->get(), (m_id + kLockSuffix).constData(), 0);
}

QString RecoveryCopy::id() const
{
    std::lock_guard files(m_filesMutex);
    return QString::fromLatin1(m_id);
}

QString RecoveryCopy::filePath() const
{
    return QFile::decodeName(m_folder) + u'/' + id() + QString::fromLatin1(kCopySuffix);
}

void RecoveryCopy::submit(Job job)
{
    // The thread comes with the first text to write: a start with nothing
    // unsaved costs nothing.
    if (!m_worker.joinable()) {
        if (!job.write) {
            std::lock_guard files(m_filesMutex);
            if (!m_lock->valid())
                return;
        }
        m_worker = std::thread([this] { run(); });
    }
    {
        std::lock_guard lock(m_jobsMutex);
        job.number = ++m_numbered;
        m_job = std::move(job);
    }
    m_wake.notify_all();
}

void RecoveryCopy::write(RecoveryText content)
{
    submit(Job{true, std::move(content), 0});
}

void RecoveryCopy::remove()
{
    submit(Job{false, {}, 0});
}

bool RecoveryCopy::writeNow(RecoveryText content)
{
    Job job{true, std::move(content), 0};
    {
        std::lock_guard lock(m_jobsMutex);
        job.number = ++m_numbered;
        m_job.reset();
    }
    return perform(job);
}

bool RecoveryCopy::removeNow()
{
    Job job{false, {}, 0};
    {
        std::lock_guard lock(m_jobsMutex);
        job.number = ++m_numbered;
        m_job.reset();
    }
    return perform(job);
}

void RecoveryCopy::adopt(LeftRecoveryCopy &&left)
{
    removeNow();
    std::lock_guard files(m_filesMutex);
    if (m_lock->valid())
        ::unlinkat(m_folderFd->get(), (m_id + kLockSuffix).constData(), 0);
    m_id = left.m_id;
    m_lock = std::move(left.m_lock);
    left.m_lock = std::make_unique<FileDescriptor>();
    if (!m_folderFd->valid())
        openFolder();
}

bool RecoveryCopy::waitUntilIdle(int timeoutMs)
{
    std::unique_lock lock(m_jobsMutex);
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return !m_busy && (!m_job || m_retrying); });
}

void RecoveryCopy::run()
{
    std::unique_lock lock(m_jobsMutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || m_job; });
        if (!m_job)
            return;
        Job job = std::move(*m_job);
        m_job.reset();
        m_busy = true;
        lock.unlock();
        const bool done = perform(job);
        lock.lock();
        m_busy = false;
        if (!done && !m_job && !m_stop) {
            const quint64 failed = job.number;
            m_job = std::move(job);
            m_retrying = true;
            m_idle.notify_all();
            m_wake.wait_for(lock, kRetry,
                            [&] { return m_stop || !m_job || m_job->number != failed; });
            m_retrying = false;
            continue;
        }
        if (!m_job)
            m_idle.notify_all();
    }
}

bool RecoveryCopy::perform(const Job &job)
{
    std::lock_guard files(m_filesMutex);
    // A last write on another thread may have overtaken this one.
    if (job.number <= m_done)
        return true;
    bool done = false;
    try {
        done = job.write ? writeFile(EncodeRecoveryText(job.content)) : removeFile();
    } catch (const std::bad_alloc &) {
        // Tried again like a full disk.
        return false;
    }
    if (done)
        m_done = job.number;
    return done;
}

bool RecoveryCopy::openFolder()
{
    if (m_folderFd->valid())
        return true;
    if (!MakeStateFolder(m_folder))
        return false;
    FileDescriptor folder(
        ::open(m_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    struct stat info;
    if (!folder.valid() || ::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid())
        return false;
    // Another user's eyes never reach the unsaved text.
    if ((info.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0)
        return false;
    m_folderFd->reset(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    return m_folderFd->valid();
}

bool RecoveryCopy::takeLock()
{
    if (m_lock->valid())
        return true;
    for (int tries = 0; tries < 3; ++tries, m_id = newId()) {
        FileDescriptor fd(openLock(m_folderFd->get(), m_id));
        if (fd.valid() && lockFile(fd.get())) {
            m_lock->reset(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
            return m_lock->valid() && lockFile(m_lock->get());
        }
    }
    return false;
}

bool RecoveryCopy::writeFile(const QByteArray &bytes)
{
    if (!openFolder() || !takeLock())
        return false;
    const int folder = m_folderFd->get();
    const QByteArray temporary = m_id + kTemporaryMark + newId();
    FileDescriptor fd(::openat(folder, temporary.constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                               0600));
    if (!fd.valid())
        return false;
    const bool written =
        writeAll(fd.get(), bytes.constData(), size_t(bytes.size())) && SyncFile(fd.get()) &&
        fd.close() &&
        ::renameat(folder, temporary.constData(), folder, (m_id + kCopySuffix).constData()) == 0;
    if (!written) {
        ::unlinkat(folder, temporary.constData(), 0);
        return false;
    }
    return SyncFile(folder);
}

bool RecoveryCopy::removeFile()
{
    // Nothing was ever written without the lock.
    if (!m_lock->valid())
        return true;
    if (::unlinkat(m_folderFd->get(), (m_id + kCopySuffix).constData(), 0) != 0)
        return errno == ENOENT;
    return SyncFile(m_folderFd->get());
}
