#include "storage/RecoveryCopy.h"

#include "storage/ChangeCheck.h"
#include "storage/FileIo.h"
#include "storage/FileLock.h"
#include "storage/UniqueName.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kMagicPrefix = "DORVALE-RECOVERY ";
const QByteArray kCopySuffix = ".copy";
const QByteArray kFreshSuffix = ".fresh";
const QByteArray kLockSuffix = ".lock";
const QByteArray kTemporaryMark = ".tmp-";
const QByteArray kDamagedFolder = "damaged";
const QByteArray kOldVersionsFolder = "old-versions";
const QByteArray kOldBytesMark = ".alt-";
constexpr int kIdLength = 16;
constexpr int kSuffixLength = 6;
// Far above the largest text a save can write; a bigger file is no copy of ours.
constexpr off_t kLargestCopy = 1 << 20;
// The header, a path of PATH_MAX bytes percent-encoded included.
constexpr qsizetype kLongestHeader = 16 * 1024;
constexpr auto kRetry = std::chrono::seconds(1);
// How long the end of the owner waits for the workers before it leaves them.
constexpr auto kEndWait = std::chrono::milliseconds(1000);

// ---- The format ----------------------------------------------------------------

QByteArray dash(const QByteArray &value)
{
    return value.isEmpty() ? QByteArray("-") : value;
}

struct Decoded
{
    RecoveryText content;
    quint64 serial = 0;
    qsizetype textAt = 0;
    qsizetype textLength = 0;
    QByteArray check; // empty for the first version
};

// The header of a copy of `fileSize` bytes, of which `bytes` holds at least the
// header; nothing where it is not one of ours or does not fit the size.
std::optional<Decoded> decodeHeader(QByteArrayView bytes, qint64 fileSize)
{
    if (!bytes.startsWith(kMagicPrefix))
        return std::nullopt;
    const qsizetype firstEnd = bytes.indexOf('\n');
    if (firstEnd < 0)
        return std::nullopt;
    const QByteArrayView version =
        bytes.sliced(kMagicPrefix.size(), firstEnd - kMagicPrefix.size());
    static const QList<QByteArray> kFirst = {"path", "changed", "length"};
    static const QList<QByteArray> kSecond = {"path",    "file",   "size",  "digest",
                                              "changed", "serial", "check", "length"};
    const QList<QByteArray> *keys = version == "1" ? &kFirst : version == "2" ? &kSecond : nullptr;
    if (!keys)
        return std::nullopt;
    QMap<QByteArray, QByteArray> fields;
    qsizetype at = firstEnd + 1;
    for (const QByteArray &key : *keys) {
        const qsizetype end = bytes.indexOf('\n', at);
        const QByteArrayView line = end < 0 ? QByteArrayView() : bytes.sliced(at, end - at);
        if (end < 0 || !line.startsWith(key + ' '))
            return std::nullopt;
        fields.insert(key, line.sliced(key.size() + 1).toByteArray());
        at = end + 1;
    }
    if (at >= bytes.size() || bytes[at] != '\n')
        return std::nullopt;
    Decoded decoded;
    decoded.textAt = at + 1;
    bool changedOk = false;
    bool lengthOk = false;
    decoded.content.changedMs = fields["changed"].toLongLong(&changedOk);
    decoded.textLength = fields["length"].toLongLong(&lengthOk);
    if (!changedOk || !lengthOk || decoded.textLength < 0 ||
        decoded.textAt + decoded.textLength != fileSize)
        return std::nullopt;
    decoded.content.path = QFile::decodeName(QByteArray::fromPercentEncoding(fields["path"]));
    if (version == "1")
        return decoded;

    bool ok = true;
    const auto number = [&ok](const QByteArray &text) {
        bool good = false;
        const qint64 value = text.toLongLong(&good);
        ok = ok && good && value >= 0;
        return value;
    };
    const QByteArray file = fields["file"];
    if (file != "-") {
        const QList<QByteArray> parts = file.split(' ');
        ok = parts.size() == 2;
        if (ok)
            decoded.content.base.identity =
                FileIdentity{quint64(number(parts[0])), quint64(number(parts[1]))};
    }
    if (fields["size"] != "-")
        decoded.content.base.size = number(fields["size"]);
    if (fields["digest"] != "-")
        decoded.content.base.digest = QByteArray::fromHex(fields["digest"]);
    decoded.serial = quint64(number(fields["serial"]));
    decoded.check = QByteArray::fromHex(fields["check"]);
    if (!ok || decoded.check.isEmpty())
        return std::nullopt;
    return decoded;
}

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

// NAME.alt-XXXXXX, as an in-place save names the old bytes it keeps.
bool isOldBytesCopy(const QByteArray &name)
{
    const qsizetype mark = name.size() - kSuffixLength - kOldBytesMark.size();
    if (mark < 1 || name.mid(mark, kOldBytesMark.size()) != kOldBytesMark)
        return false;
    const QByteArray suffix = name.right(kSuffixLength);
    return std::all_of(suffix.begin(), suffix.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

bool writeAll(int fd, const QByteArray &bytes)
{
    return WriteAllAt(fd, bytes.constData(), size_t(bytes.size()), 0);
}

// ---- Copies left in a folder -----------------------------------------------------

enum class Kind { Absent, Whole, Damaged, NotOurs };

struct Inspected
{
    Kind kind = Kind::Absent;
    std::optional<Decoded> decoded;
    QByteArray bytes; // the whole file, where it was read whole
};

// One of a left copy's files: its header only, or (`whole`) all of it, the text
// checked against its digest.
Inspected inspect(int folderFd, const QByteArray &name, bool whole)
{
    Inspected found;
    struct stat named;
    if (::fstatat(folderFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return found;
    found.kind = Kind::Damaged;
    if (!S_ISREG(named.st_mode))
        return found;
    if (named.st_uid != ::geteuid()) {
        found.kind = Kind::NotOurs;
        return found;
    }
    if (named.st_size > kLargestCopy)
        return found;
    const FileDescriptor fd(::openat(folderFd, name.constData(),
                                     O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    struct stat info;
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || info.st_ino != named.st_ino)
        return found;
    const qsizetype size =
        whole ? qsizetype(info.st_size) : qMin<qsizetype>(info.st_size, kLongestHeader);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype at = 0; at < size;) {
        const ssize_t got = ReadSomeAt(fd.get(), bytes.data() + at, size_t(size - at), at);
        if (got <= 0)
            return found;
        at += got;
    }
    found.decoded = decodeHeader(bytes, info.st_size);
    if (!found.decoded)
        return found;
    if (whole) {
        const QByteArray text = bytes.sliced(found.decoded->textAt);
        if (!found.decoded->check.isEmpty() && DigestOf(text) != found.decoded->check) {
            found.decoded.reset();
            return found;
        }
        found.decoded->content.text = text;
    }
    found.kind = Kind::Whole;
    return found;
}

void count(QList<RecoveryNotes::Files> *list, const QString &folder, int files = 1)
{
    for (RecoveryNotes::Files &entry : *list) {
        if (entry.folder == folder) {
            entry.count += files;
            return;
        }
    }
    list->append({folder, files});
}

// Makes the moves into the subfolders durable, once for all of them.
void syncMoves(int folderFd)
{
    for (const QByteArray &subfolder : {kDamagedFolder, kOldVersionsFolder}) {
        const FileDescriptor sub(::openat(folderFd, subfolder.constData(),
                                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.valid())
            SyncFile(sub.get());
    }
    SyncFile(folderFd);
}

// Moves the name into a subfolder of its folder, under a name not yet taken
// there; syncMoves makes it durable.
bool moveAside(int folderFd, const QByteArray &name, const QByteArray &subfolder)
{
    if (::mkdirat(folderFd, subfolder.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    const FileDescriptor sub(
        ::openat(folderFd, subfolder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (!sub.valid() || ::fstat(sub.get(), &info) != 0 || info.st_uid != ::geteuid())
        return false;
    QByteArray target = name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::renameat2(folderFd, name.constData(), sub.get(), target.constData(),
                        RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EINVAL || errno == ENOSYS) {
            // No rename that never replaces: a name not there a moment ago.
            if (::faccessat(sub.get(), target.constData(), F_OK, AT_SYMLINK_NOFOLLOW) != 0 &&
                ::renameat(folderFd, name.constData(), sub.get(), target.constData()) == 0)
                return true;
        } else if (errno != EEXIST) {
            return false;
        }
        target = name + '-' + UniqueSuffix();
    }
    return false;
}

QString folderName(const QByteArray &folder, const QByteArray &subfolder = {})
{
    return QFile::decodeName(subfolder.isEmpty() ? folder : folder + '/' + subfolder);
}

// What a held id's files hold: the newest whole one, the damaged ones moved
// aside (counted in `notes`; `moved` learns of it), the ones of another user left
// alone.
std::optional<Decoded> settle(int folderFd, const QByteArray &folder, const QByteArray &id,
                              bool whole, RecoveryNotes *notes, bool *moved)
{
    std::optional<Decoded> best;
    for (const QByteArray &suffix : {kFreshSuffix, kCopySuffix}) {
        const QByteArray name = id + suffix;
        Inspected found = inspect(folderFd, name, whole);
        switch (found.kind) {
        case Kind::Absent:
            break;
        case Kind::Whole:
            if (!best || found.decoded->serial > best->serial)
                best = std::move(found.decoded);
            break;
        case Kind::Damaged:
            if (moveAside(folderFd, name, kDamagedFolder)) {
                *moved = true;
                if (notes)
                    count(&notes->damaged, folderName(folder, kDamagedFolder));
            }
            break;
        case Kind::NotOurs:
            if (notes)
                count(&notes->notOffered, folderName(folder));
            break;
        }
    }
    return best;
}

QList<QByteArray> namesIn(int folderFd)
{
    QList<QByteArray> names;
    if (DIR *dir = ::fdopendir(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0))) {
        while (const struct dirent *entry = ::readdir(dir))
            names.append(QByteArray(entry->d_name));
        ::closedir(dir);
    }
    return names;
}

// Copies in a folder that is not the user's alone: left where they are, counted.
void countNotOffered(const QByteArray &folder, RecoveryNotes *notes)
{
    const FileDescriptor fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || !notes)
        return;
    int copies = 0;
    for (const QByteArray &name : namesIn(fd.get())) {
        if (isId(name.left(kIdLength)) &&
            (name.mid(kIdLength) == kCopySuffix || name.mid(kIdLength) == kFreshSuffix))
            ++copies;
    }
    if (copies > 0)
        count(&notes->notOffered, folderName(folder), copies);
}

// An in-place save's old bytes left in the folder, where no save is at work on
// them (it holds their lock), go into old-versions.
void moveOldVersion(int folderFd, const QByteArray &folder, const QByteArray &name,
                    RecoveryNotes *notes, bool *moved)
{
    // Open for writing: a write lock wants it so.
    const FileDescriptor fd(
        ::openat(folderFd, name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid() || TryLock(fd.get()) == Lock::Busy ||
        !StillNamed(folderFd, name, fd.get()))
        return;
    if (!moveAside(folderFd, name, kOldVersionsFolder))
        return;
    *moved = true;
    if (notes)
        count(&notes->oldVersions, folderName(folder, kOldVersionsFolder));
}

} // namespace

QByteArray EncodeRecoveryText(const RecoveryText &copy, quint64 serial)
{
    const FileBase &base = copy.base;
    QByteArray bytes = kMagicPrefix + "2\n";
    bytes += "path " + QFile::encodeName(copy.path).toPercentEncoding() + '\n';
    bytes += "file " +
             (base.identity ? QByteArray::number(base.identity->device) + ' ' +
                                  QByteArray::number(base.identity->inode)
                            : QByteArray("-")) +
             '\n';
    bytes += "size " + (base.size >= 0 ? QByteArray::number(base.size) : QByteArray("-")) + '\n';
    bytes += "digest " + dash(base.digest.toHex()) + '\n';
    bytes += "changed " + QByteArray::number(copy.changedMs) + '\n';
    bytes += "serial " + QByteArray::number(serial) + '\n';
    bytes += "check " + DigestOf(copy.text).toHex() + '\n';
    bytes += "length " + QByteArray::number(copy.text.size()) + "\n\n";
    bytes += copy.text;
    return bytes;
}

std::optional<RecoveryText> DecodeRecoveryText(QByteArrayView bytes, quint64 *serial)
{
    std::optional<Decoded> decoded = decodeHeader(bytes, bytes.size());
    if (!decoded)
        return std::nullopt;
    const QByteArrayView text = bytes.sliced(decoded->textAt);
    if (!decoded->check.isEmpty() && DigestOf(text) != decoded->check)
        return std::nullopt;
    decoded->content.text = text.toByteArray();
    if (serial)
        *serial = decoded->serial;
    return std::move(decoded->content);
}

QString RecoveryFolder()
{
    const QByteArray path = StateFolderPath();
    return path.isEmpty() ? QString() : QDir::cleanPath(QFile::decodeName(path));
}

bool IsPlausibleChangeTime(qint64 changedMs)
{
    constexpr qint64 kYearMs = 366LL * 24 * 3600 * 1000;
    return changedMs >= 0 && changedMs <= QDateTime::currentMSecsSinceEpoch() + kYearMs;
}

std::vector<LeftCopyFound> FindLeftRecoveryCopies(const QList<QByteArray> &folders,
                                                  const QString &ownId, RecoveryNotes *notes)
{
    std::vector<LeftCopyFound> found;
    for (const QByteArray &folder : folders) {
        FolderTrouble trouble;
        const FileDescriptor folderFd = OpenPrivateFolder(folder, false, &trouble);
        if (!folderFd.valid()) {
            if (trouble == FolderTrouble::OtherOwner || trouble == FolderTrouble::OpenToOthers)
                countNotOffered(folder, notes);
            continue;
        }
        const QList<QByteArray> names = namesIn(folderFd.get());
        bool moved = false;
        QList<QByteArray> ids;
        for (const QByteArray &name : names) {
            const QByteArray id = name.left(kIdLength);
            if (isId(id) && id != ownId.toLatin1() && !ids.contains(id))
                ids.append(id);
            else if (isOldBytesCopy(name))
                moveOldVersion(folderFd.get(), folder, name, notes, &moved);
        }
        for (const QByteArray &id : std::as_const(ids)) {
            FileDescriptor lock;
            const LockFile taken = TakeLockFile(folderFd.get(), id + kLockSuffix, true, &lock);
            if (taken == LockFile::Busy)
                continue; // its editor still runs
            if (taken != LockFile::Held) {
                // No lock file of ours: the copies beside it are not to be trusted.
                for (const QByteArray &suffix : {kCopySuffix, kFreshSuffix}) {
                    if (!names.contains(id + suffix) ||
                        !moveAside(folderFd.get(), id + suffix, kDamagedFolder))
                        continue;
                    moved = true;
                    if (notes)
                        count(&notes->damaged, folderName(folder, kDamagedFolder));
                }
                continue;
            }
            // Writes the editor did not finish: the text they hold is in a copy,
            // or was at most a second newer.
            for (const QByteArray &name : names) {
                if (name.startsWith(id + kTemporaryMark))
                    ::unlinkat(folderFd.get(), name.constData(), 0);
            }
            std::optional<Decoded> best = settle(folderFd.get(), folder, id, false, notes, &moved);
            if (best)
                found.push_back({folder, id, std::move(best->content)});
            // Held, so ours to remove; whoever takes the copy makes it again.
            ::unlinkat(folderFd.get(), (id + kLockSuffix).constData(), 0);
        }
        if (moved)
            syncMoves(folderFd.get());
    }
    // Newest first; a time no copy can have been changed at goes last.
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        const bool aKnown = IsPlausibleChangeTime(a.header.changedMs);
        const bool bKnown = IsPlausibleChangeTime(b.header.changedMs);
        if (aKnown != bKnown)
            return aKnown;
        return a.header.changedMs > b.header.changedMs;
    });
    return found;
}

std::optional<LeftRecoveryCopy> TakeLeftRecoveryCopy(const LeftCopyFound &found,
                                                     RecoveryNotes *notes)
{
    FolderTrouble trouble;
    const FileDescriptor folderFd = OpenPrivateFolder(found.folder, false, &trouble);
    if (!folderFd.valid())
        return std::nullopt;
    LeftRecoveryCopy left;
    if (TakeLockFile(folderFd.get(), found.id + kLockSuffix, true, &left.m_lock) != LockFile::Held)
        return std::nullopt;
    bool moved = false;
    std::optional<Decoded> best =
        settle(folderFd.get(), found.folder, found.id, true, notes, &moved);
    if (moved)
        syncMoves(folderFd.get());
    if (!best) {
        ::unlinkat(folderFd.get(), (found.id + kLockSuffix).constData(), 0);
        return std::nullopt;
    }
    left.m_folder = found.folder;
    left.m_id = found.id;
    left.m_content = std::move(best->content);
    left.m_serial = best->serial;
    return left;
}

QString LeftRecoveryCopy::filePath() const
{
    return QFile::decodeName(m_folder + '/' + m_id + kCopySuffix);
}

void LeftRecoveryCopy::discard()
{
    if (!m_lock.valid())
        return;
    FolderTrouble trouble;
    const FileDescriptor folder = OpenPrivateFolder(m_folder, false, &trouble);
    if (!folder.valid())
        return;
    bool removed = false;
    for (const QByteArray &suffix : {kFreshSuffix, kCopySuffix})
        removed = ::unlinkat(folder.get(), (m_id + suffix).constData(), 0) == 0 || removed;
    if (removed)
        SyncFile(folder.get());
    ::unlinkat(folder.get(), (m_id + kLockSuffix).constData(), 0);
    m_lock.reset(-1);
}

// ---- The running editor's copy ----------------------------------------------------

struct RecoveryCopy::Shared
{
    struct Job
    {
        bool write = false;
        RecoveryText content;
        quint64 serial = 0;
    };
    enum class Sync { None, BeforeName, AfterName };

    // The jobs; held only for moments, never while the disk is waited for.
    std::mutex jobs;
    std::condition_variable wake;
    std::condition_variable idle;
    std::optional<Job> quick;   // for the first writer: the newest text, or a removal
    std::optional<Job> durable; // for the second: what the first has put in place
    bool quickBusy = false;
    bool durableBusy = false;
    bool quickRetrying = false;
    bool durableRetrying = false;
    bool stop = false;
    bool quickEnded = false; // the second ends only after the first: it may hand over more
    int running = 0;
    quint64 numbered = 0;
    QByteArray shownId;

    // The names in the folder; held while one changes, never while bytes are
    // written or synced.
    std::mutex files;
    QByteArray folder; // empty: nowhere to keep a copy
    std::shared_ptr<FileDescriptor> folderFd = std::make_shared<FileDescriptor>();
    QByteArray id;
    FileDescriptor lock;
    quint64 freshSerial = 0;
    quint64 copySerial = 0;
    quint64 voidUpTo = 0; // jobs up to this one were removed or belong to another id

    bool settled() const
    {
        return !quickBusy && !durableBusy && (!quick || quickRetrying) &&
               (!durable || durableRetrying);
    }

    // With `files` held.
    bool openFolder()
    {
        if (folderFd->valid())
            return true;
        if (folder.isEmpty())
            return false;
        FolderTrouble trouble;
        FileDescriptor fd = OpenPrivateFolder(folder, true, &trouble);
        if (!fd.valid())
            return false;
        folderFd = std::make_shared<FileDescriptor>(std::move(fd));
        return true;
    }

    // With `files` held.
    bool takeLock()
    {
        if (lock.valid())
            return true;
        for (int tries = 0; tries < 3; ++tries) {
            if (TakeLockFile(folderFd->get(), id + kLockSuffix, true, &lock) == LockFile::Held)
                return true;
            id = newId();
            std::lock_guard shown(jobs);
            shownId = id;
        }
        return false;
    }

    // `named` learns the moment the text has its name, before any sync.
    bool put(const Job &job, const QByteArray &suffix, Sync sync,
             const std::function<void()> &named = {})
    {
        std::shared_ptr<FileDescriptor> folderNow;
        QByteArray idNow;
        {
            std::lock_guard names(files);
            if (job.serial <= voidUpTo)
                return true;
            if (!openFolder() || !takeLock())
                return false;
            folderNow = folderFd;
            idNow = id;
        }
        const int dir = folderNow->get();
        const QByteArray temporary = idNow + kTemporaryMark + newId();
        FileDescriptor fd(::openat(dir, temporary.constData(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                                   0600));
        if (!fd.valid())
            return false;
        bool written = writeAll(fd.get(), EncodeRecoveryText(job.content, job.serial)) &&
                       (sync != Sync::BeforeName || SyncFile(fd.get()));
        {
            std::lock_guard names(files);
            quint64 &done = suffix == kFreshSuffix ? freshSerial : copySerial;
            // Overtaken by a newer text, a removal or an adopted copy: nothing to name.
            if (!written || job.serial <= voidUpTo || job.serial <= done || idNow != id) {
                ::unlinkat(dir, temporary.constData(), 0);
                return written;
            }
            if (::renameat(dir, temporary.constData(), dir, (idNow + suffix).constData()) != 0) {
                ::unlinkat(dir, temporary.constData(), 0);
                return false;
            }
            done = job.serial;
            // The synced copy holds it now: a fresh one as old is no more than a
            // file a power cut could spoil.
            if (suffix == kCopySuffix && freshSerial <= done)
                ::unlinkat(dir, (idNow + kFreshSuffix).constData(), 0);
        }
        if (named)
            named();
        if (sync == Sync::None)
            return true;
        if (sync == Sync::AfterName)
            written = SyncFile(fd.get());
        return SyncFile(dir) && written;
    }

    bool removeNames(const Job &job)
    {
        std::lock_guard names(files);
        voidUpTo = std::max(voidUpTo, job.serial);
        if (!lock.valid())
            return true;
        bool removed = true;
        for (const QByteArray &suffix : {kFreshSuffix, kCopySuffix}) {
            if (::unlinkat(folderFd->get(), (id + suffix).constData(), 0) != 0 && errno != ENOENT)
                removed = false;
        }
        return removed;
    }

    bool syncFolder()
    {
        std::shared_ptr<FileDescriptor> folderNow;
        {
            std::lock_guard names(files);
            folderNow = folderFd;
        }
        return !folderNow->valid() || SyncFile(folderNow->get());
    }

    bool perform(const Job &job, bool durableOne)
    {
        try {
            if (durableOne)
                return job.write ? put(job, kCopySuffix, Sync::BeforeName) : syncFolder();
            return job.write ? put(job, kFreshSuffix, Sync::None) : removeNames(job);
        } catch (const std::bad_alloc &) {
            // Tried again like a full disk.
            return false;
        }
    }

    // One worker's loop: the first puts each text in place at once and hands it
    // to the second, which makes it durable.
    void run(bool durableOne)
    {
        std::optional<Job> &mine = durableOne ? durable : quick;
        bool &busy = durableOne ? durableBusy : quickBusy;
        bool &retrying = durableOne ? durableRetrying : quickRetrying;
        std::unique_lock lock(jobs);
        const auto ending = [&] { return stop && (!durableOne || quickEnded); };
        for (;;) {
            wake.wait(lock, [&] { return ending() || mine; });
            if (!mine)
                break;
            Job job = std::move(*mine);
            mine.reset();
            busy = true;
            lock.unlock();
            const bool done = perform(job, durableOne);
            lock.lock();
            busy = false;
            if (done && !durableOne && (!durable || durable->serial < job.serial)) {
                durable = std::move(job);
                wake.notify_all();
            } else if (!done && !mine && !stop) {
                const quint64 failed = job.serial;
                mine = std::move(job);
                retrying = true;
                idle.notify_all();
                wake.wait_for(lock, kRetry,
                              [&] { return stop || !mine || mine->serial != failed; });
                retrying = false;
                continue;
            }
            idle.notify_all();
        }
        if (!durableOne) {
            quickEnded = true;
            wake.notify_all();
        }
        --running;
        idle.notify_all();
    }
};

RecoveryCopy::RecoveryCopy(const QString &folder) : m_shared(std::make_shared<Shared>())
{
    m_place.wanted = folder;
    const QByteArray wanted = QFile::encodeName(folder);
    OpenPrivateFolder(wanted, false, &m_place.trouble);
    if (m_place.trouble == FolderTrouble::None) {
        m_place.used = folder;
    } else {
        const QByteArray spare = SpareFolderPath();
        FolderTrouble spareTrouble = FolderTrouble::NoHome;
        if (!spare.isEmpty() && spare != wanted)
            OpenPrivateFolder(spare, false, &spareTrouble);
        if (spareTrouble == FolderTrouble::None)
            m_place.used = QFile::decodeName(spare);
    }
    m_shared->folder = QFile::encodeName(m_place.used);
    m_shared->id = newId();
    m_shared->shownId = m_shared->id;
}

RecoveryCopy::~RecoveryCopy()
{
    Shared &shared = *m_shared;
    bool ended;
    {
        std::unique_lock lock(shared.jobs);
        shared.stop = true;
        shared.wake.notify_all();
        ended = shared.idle.wait_for(lock, kEndWait, [&] { return shared.running == 0; });
    }
    for (std::thread *worker : {&m_quick, &m_durable}) {
        if (!worker->joinable())
            continue;
        // A disk that does not answer keeps a worker; it ends with the process.
        if (ended)
            worker->join();
        else
            worker->detach();
    }
    if (!ended)
        return;
    std::lock_guard files(shared.files);
    if (shared.lock.valid())
        ::unlinkat(shared.folderFd->get(), (shared.id + kLockSuffix).constData(), 0);
}

QString RecoveryCopy::id() const
{
    std::lock_guard lock(m_shared->jobs);
    return QString::fromLatin1(m_shared->shownId);
}

QString RecoveryCopy::filePath() const
{
    return m_place.used + u'/' + id() + QString::fromLatin1(kCopySuffix);
}

QList<QByteArray> RecoveryCopy::searchedFolders() const
{
    QList<QByteArray> folders{QFile::encodeName(m_place.wanted)};
    const QByteArray spare = SpareFolderPath();
    if (!spare.isEmpty() && !folders.contains(spare))
        folders.append(spare);
    return folders;
}

void RecoveryCopy::startWorkers()
{
    // The threads come with the first text to write: a start with nothing
    // unsaved costs nothing.
    if (m_quick.joinable())
        return;
    {
        std::lock_guard lock(m_shared->jobs);
        m_shared->running = 2;
    }
    m_quick = std::thread([shared = m_shared] { shared->run(false); });
    m_durable = std::thread([shared = m_shared] { shared->run(true); });
}

void RecoveryCopy::submit(bool write, RecoveryText content)
{
    if (m_place.used.isEmpty())
        return;
    if (!m_quick.joinable()) {
        if (!write) {
            // Nothing was ever written without the lock, which comes with the workers.
            std::lock_guard files(m_shared->files);
            if (!m_shared->lock.valid())
                return;
        }
        startWorkers();
    }
    {
        std::lock_guard lock(m_shared->jobs);
        m_shared->quick = Shared::Job{write, std::move(content), ++m_shared->numbered};
    }
    m_shared->wake.notify_all();
}

void RecoveryCopy::write(RecoveryText content)
{
    submit(true, std::move(content));
}

void RecoveryCopy::remove()
{
    submit(false, {});
}

bool RecoveryCopy::last(bool write, RecoveryText content)
{
    if (m_place.used.isEmpty())
        return false;
    Shared::Job job{write, std::move(content), 0};
    {
        std::lock_guard lock(m_shared->jobs);
        job.serial = ++m_shared->numbered;
        m_shared->quick.reset();
    }
    // On a thread of its own, so that a disk that does not answer holds up
    // neither this thread nor the end; a worker stuck on the disk need not be
    // waited for either.
    struct Outcome
    {
        std::mutex mutex;
        std::condition_variable done;
        bool named = false;
        bool ended = false;
    };
    auto outcome = std::make_shared<Outcome>();
    std::thread([shared = m_shared, job = std::move(job), outcome] {
        const auto named = [&outcome] {
            std::lock_guard lock(outcome->mutex);
            outcome->named = true;
        };
        try {
            if (job.write) {
                shared->put(job, kFreshSuffix, Shared::Sync::AfterName, named);
            } else if (shared->removeNames(job)) {
                named();
                shared->syncFolder();
            }
        } catch (const std::bad_alloc &) {
        }
        std::lock_guard lock(outcome->mutex);
        outcome->ended = true;
        outcome->done.notify_all();
    }).detach();
    std::unique_lock lock(outcome->mutex);
    outcome->done.wait_for(lock, std::chrono::milliseconds(kLastWriteMs),
                           [&] { return outcome->ended; });
    return outcome->named;
}

bool RecoveryCopy::writeNow(RecoveryText content)
{
    return last(true, std::move(content));
}

bool RecoveryCopy::removeNow()
{
    {
        std::lock_guard files(m_shared->files);
        if (!m_shared->lock.valid())
            return true;
    }
    return last(false, {});
}

void RecoveryCopy::adopt(LeftRecoveryCopy &&left)
{
    Shared &shared = *m_shared;
    quint64 serial;
    {
        std::lock_guard lock(shared.jobs);
        shared.quick.reset();
        shared.durable.reset();
        // Numbered on from the left copy's count, so that the newer of its two
        // files is still told by it.
        shared.numbered = std::max(shared.numbered, left.m_serial) + 1;
        serial = shared.numbered;
        shared.shownId = left.m_id;
    }
    std::lock_guard files(shared.files);
    if (shared.lock.valid()) {
        for (const QByteArray &suffix : {kFreshSuffix, kCopySuffix, kLockSuffix})
            ::unlinkat(shared.folderFd->get(), (shared.id + suffix).constData(), 0);
    }
    shared.voidUpTo = serial;
    shared.freshSerial = 0;
    shared.copySerial = 0;
    shared.id = left.m_id;
    shared.lock = std::move(left.m_lock);
    shared.folder = left.m_folder;
    shared.folderFd = std::make_shared<FileDescriptor>();
    shared.openFolder();
    m_place.used = QFile::decodeName(left.m_folder);
}

bool RecoveryCopy::waitUntilIdle(int timeoutMs)
{
    std::unique_lock lock(m_shared->jobs);
    return m_shared->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return m_shared->settled(); });
}
