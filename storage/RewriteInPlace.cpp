#include "storage/RewriteInPlace.h"

#include "storage/CarryOver.h"
#include "storage/FileIo.h"
#include "storage/OldCopy.h"
#include "storage/SaveFailure.h"
#include "storage/StaleCopies.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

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

// The set-id bits and the capability are put back where the saver may (root,
// or the owner for the bits); for anyone else the system clears them on every
// write, as for any program.
bool writeWhole(int fd, QByteArrayView bytes, const ClearedByWriting &cleared)
{
    if (!WriteAll(fd, bytes) || ::ftruncate(fd, off_t(bytes.size())) != 0)
        return false;
    RestoreClearedByWriting(fd, cleared);
    return SyncFile(fd);
}

// After a failed close, the same file opened again to put the old bytes back.
void reopenSameFile(const SaveJob &job, FileDescriptor &fd)
{
    fd.reset(::openat(job.folder.fd(), job.name.constData(),
                      O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat named, now;
    if (fd.valid() &&
        (::fstat(fd.get(), &now) != 0 || !S_ISREG(now.st_mode) ||
         ::fstatat(job.folder.fd(), job.name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
         named.st_ino != now.st_ino))
        fd.reset(-1);
}

} // namespace

void RewriteInPlace(const SaveJob &job, ExistingFile &file)
{
    // Without the old bytes there is nothing to put back.
    if (!file.readable)
        FailSave(SaveStage::NoOldBytes, job.path);
    // Before the reservation, which clears them already: the file's set-id bits
    // and capability, put back after the rewrite.
    const ClearedByWriting cleared = RememberClearedByWriting(file.info, file.fd.get());
    OldCopy copy;
    if (!copy.make(file.fd.get(), file.info, job.folder, job.name))
        FailSave(SaveStage::CopyOldBytes, job.path);
    if (!reserve(file.fd.get(), off_t(job.bytes.size()), copy.size())) {
        RestoreClearedByWriting(file.fd.get(), cleared);
        FailSave(SaveStage::ReserveSpace, job.path);
    }

    // Stale copies go while the file is still locked, so none is another save's.
    QString stale;
    const bool written = writeWhole(file.fd.get(), job.bytes, cleared);
    if (written) {
        stale = SweepStaleCopies(job.folder, job.name, copy.fd(), copy.nameBeside());
        SweepLeftTemporaries(job.folder, job.name, job.bytes);
    }
    if (written && file.fd.close()) {
        if (!copy.remove())
            FailSave(SaveStage::RemoveCopy, job.path, copy.path());
        if (!stale.isEmpty())
            FailSave(SaveStage::StaleCopyStays, job.path, stale);
        return;
    }

    if (!file.fd.valid())
        reopenSameFile(job, file.fd);
    if (file.fd.valid() && copy.restoreInto(file.fd.get(), off_t(job.bytes.size())) &&
        (RestoreClearedByWriting(file.fd.get(), cleared), file.fd.close()))
        FailSave(SaveStage::RewriteInPlace, job.path);
    copy.keep();
    FailSave(SaveStage::PutBackOldBytes, job.path, copy.path());
}
