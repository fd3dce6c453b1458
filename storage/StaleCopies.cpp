/*
 * Clears a folder of what killed saves of one file left there. Both sweeps list the folder, pick
 * candidates by prefix and suffix, check the opened file rather than its name, and unlink it only
 * when its content proves to be held elsewhere. One compares with the old bytes and returns the
 * first copy that stays; the other compares with the start of the new bytes and reports nothing.
 * The folder is synced only after a removal.
 */
#include "storage/StaleCopies.h"

#include "storage/FileDescriptor.h"
#include "storage/FileIo.h"
#include "storage/FileLock.h"
#include "storage/UniqueName.h"

#include <QFile>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kChunk = 16 * 1024;
// No save of ours leaves more; a bigger file of that name is someone else's.
constexpr off_t kLargestTemporary = 4 << 20;

// The 6 repeats kSuffixLength of UniqueName.cpp and must change with it, or leftovers are no
// longer recognised. With the prefix "a.txt.alt-", "a.txt.alt-Qx91Zb" passes and
// "a.txt.alt-Qx91Zb~" does not.
bool looksLikeCopy(const QByteArray &name, const QByteArray &prefix)
{
    if (name.size() != prefix.size() + 6 || !name.startsWith(prefix))
        return false;
    for (const char c : name.mid(prefix.size())) {
        // isLetterOrNumber also accepts Latin-1 letters such as 0xE9, so bytes above 0x7F are
        // ruled out separately.
        if (!QChar::isLetterOrNumber(char16_t(uchar(c))) || uchar(c) > 0x7F)
            return false;
    }
    return true;
}

bool sameBytes(int a, int b)
{
    struct stat infoA, infoB;
    if (::fstat(a, &infoA) != 0 || ::fstat(b, &infoB) != 0 || infoA.st_size != infoB.st_size)
        return false;
    char chunkA[kChunk], chunkB[kChunk];
    for (off_t at = 0; at < infoA.st_size;) {
        const ssize_t gotA = ReadSomeAt(a, chunkA, kChunk, at);
        const ssize_t gotB = ReadSomeAt(b, chunkB, kChunk, at);
        // A read error, an early end or reads of unequal length count as a difference, which errs
        // towards keeping the copy.
        if (gotA <= 0 || gotA != gotB || std::memcmp(chunkA, chunkB, size_t(gotA)) != 0)
            return false;
        at += gotA;
    }
    return true;
}

// The left file's bytes are where `bytes` begins.
bool beginsWith(QByteArrayView bytes, int leftFd, off_t size)
{
    if (size > off_t(bytes.size()))
        return false;
    char chunk[kChunk];
    for (off_t at = 0; at < size;) {
        // Capped at what is left of size, so that memcmp stays within the new bytes: a size of
        // 20000 is read as 16384 and then 3616.
        const ssize_t got = ReadSomeAt(leftFd, chunk, size_t(qMin<off_t>(kChunk, size - at)), at);
        if (got <= 0 || std::memcmp(chunk, bytes.data() + at, size_t(got)) != 0)
            return false;
        at += got;
    }
    return true;
}

} // namespace

void SweepLeftTemporaries(const Folder &folder, const QByteArray &targetName,
                          QByteArrayView newBytes)
{
    // A folder open only as a path cannot be listed: nothing to sweep there.
    const QList<QByteArray> names = NamesIn(folder.fd());
    if (names.isEmpty())
        return;
    const QByteArray prefix = FittedPrefix(folder.fd(), ".", targetName, ".");
    bool removed = false;
    for (const QByteArray &name : names) {
        if (!looksLikeCopy(name, prefix))
            continue;
        // Open for writing: a write lock wants it so.
        const FileDescriptor left(
            ::openat(folder.fd(), name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info;
        // A save at work holds its temporary file's lock.
        if (!left.valid() || ::fstat(left.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid() || info.st_size > kLargestTemporary ||
            TryLock(left.get()) == Lock::Busy || !StillNamed(folder.fd(), name, left.get()))
            continue;
        // Must follow the lock check: the still empty temporary file of a running save would pass
        // this comparison and lose its name.
        if (beginsWith(newBytes, left.get(), info.st_size) &&
            ::unlinkat(folder.fd(), name.constData(), 0) == 0)
            removed = true;
    }
    // Should this sync fail, a power cut brings back only what the file holds.
    if (removed) {
        const FileDescriptor named = OpenForReading(folder.fd(), targetName, Link::Refuse);
        folder.sync(named.get());
    }
}

QString SweepStaleCopies(const Folder &folder, const QByteArray &targetName, int oldBytesFd,
                         const QByteArray &ownCopyName)
{
    const QList<QByteArray> names = NamesIn(folder.fd());
    if (names.isEmpty())
        return {};
    const QByteArray prefix = FittedPrefix(folder.fd(), "", targetName, ".alt-");
    QString stays;
    bool removed = false;
    for (const QByteArray &name : names) {
        // This save's own copy holds the very bytes compared below and would be removed, yet the
        // caller still needs it should closing the rewritten file fail.
        if (name == ownCopyName || !looksLikeCopy(name, prefix))
            continue;
        // What cannot be opened, is not a regular file or belongs to another user is passed over:
        // neither removed nor returned as staying.
        const FileDescriptor stale = OpenForReading(folder.fd(), name, Link::Refuse);
        struct stat info;
        if (!stale.valid() || ::fstat(stale.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        if (sameBytes(stale.get(), oldBytesFd) && ::unlinkat(folder.fd(), name.constData(), 0) == 0)
            removed = true;
        else if (stays.isEmpty())
            stays = QFile::decodeName(folder.path() + '/' + name);
    }
    if (removed)
        folder.sync(oldBytesFd);
    return stays;
}
