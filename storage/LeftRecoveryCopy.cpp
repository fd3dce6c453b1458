#include "storage/LeftRecoveryCopy.h"

#include "storage/FileIo.h"
#include "storage/FileLock.h"
#include "storage/StateFolder.h"
#include "storage/UniqueName.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace RecoveryNames;

const QByteArray kDamagedFolder = "damaged";
const QByteArray kOldVersionsFolder = "old-versions";
const QByteArray kOldBytesMark = ".alt-";
constexpr int kSuffixLength = 6;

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

enum class Kind { Absent, Whole, Damaged, NotOurs };

struct Inspected
{
    Kind kind = Kind::Absent;
    std::optional<RecoveryHeader> decoded;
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
    const FileDescriptor fd = OpenForReading(folderFd, name, Link::Refuse);
    struct stat info;
    // The size as it is once open: it may have grown since it was looked at.
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || info.st_ino != named.st_ino ||
        info.st_size > kLargestRecoveryCopy)
        return found;
    const qsizetype size =
        whole ? qsizetype(info.st_size) : qMin<qsizetype>(info.st_size, kLongestRecoveryHeader);
    QByteArray bytes;
    if (ReadFirstBytes(fd.get(), size, &bytes) != ReadEnd::Whole)
        return found;
    found.decoded = DecodeRecoveryHeader(bytes, info.st_size);
    if (!found.decoded)
        return found;
    if (whole) {
        const QByteArray text = bytes.sliced(found.decoded->textAt);
        if (!found.decoded->matches(text)) {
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
        const FileDescriptor sub = OpenFolder(folderFd, subfolder, Link::Refuse);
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
    const FileDescriptor sub = OpenFolder(folderFd, subfolder, Link::Refuse);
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
std::optional<RecoveryHeader> settle(int folderFd, const QByteArray &folder, const QByteArray &id,
                                     bool whole, RecoveryNotes *notes, bool *moved)
{
    std::optional<RecoveryHeader> best;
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

// Copies in a folder that is not the user's alone: left where they are, counted.
void countNotOffered(const QByteArray &folder, RecoveryNotes *notes)
{
    const FileDescriptor fd = OpenFolder(AT_FDCWD, folder);
    if (!fd.valid() || !notes)
        return;
    int copies = 0;
    for (const QByteArray &name : NamesIn(fd.get())) {
        if (IsId(name.left(kIdLength)) &&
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
        const QList<QByteArray> names = NamesIn(folderFd.get());
        bool moved = false;
        QList<QByteArray> ids;
        for (const QByteArray &name : names) {
            const QByteArray id = name.left(kIdLength);
            if (IsId(id) && id != ownId.toLatin1() && !ids.contains(id))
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
            std::optional<RecoveryHeader> best =
                settle(folderFd.get(), folder, id, false, notes, &moved);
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
    std::optional<RecoveryHeader> best =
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
