#include "storage/ReplaceFile.h"

#include "storage/CarryOver.h"
#include "storage/SaveFailure.h"
#include "storage/StaleCopies.h"
#include "storage/TemporaryFile.h"

#include <fcntl.h>

void SaveNewFile(const SaveJob &job)
{
    // The ordinary mode of a new file: what the umask and the folder's default ACL allow.
    TemporaryFile file(job.folder.fd(), job.name, 0666);
    if (!file.valid())
        FailSave(SaveStage::CreateNewFile, job.path);
    if (!file.writeThrough(job.bytes) || !file.commitAsNewName(job.name))
        FailSave(SaveStage::WriteNewFile, job.path);
    SweepLeftTemporaries(job.folder, job.name, job.bytes);
    // The new file, open again only for a folder that cannot be synced itself.
    const FileDescriptor named(::openat(job.folder.fd(), job.name.constData(),
                                        O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!job.folder.sync(named.get()))
        FailSave(SaveStage::SyncNewName, job.path);
}

bool ReplaceThroughNewFile(const SaveJob &job, const ExistingFile &old)
{
    // A second name would be split off; a folder that keeps every name would
    // keep the temporary one too.
    if (old.info.st_nlink != 1 || job.folder.appendOnly())
        return false;
    TemporaryFile fresh(job.folder.fd(), job.name, 0600);
    if (!fresh.valid() || !CarryOver(old.fd.get(), old.info, fresh.fd()))
        return false;
    if (!fresh.write(job.bytes))
        FailSave(SaveStage::WriteNewFile, job.path);
    if (!RestoreClearedByWriting(fresh.fd(), RememberClearedByWriting(old.info, old.fd.get())))
        return false;
    if (!fresh.sync())
        FailSave(SaveStage::WriteNewFile, job.path);
    switch (fresh.commitReplacing(job.name)) {
    case TemporaryFile::Commit::Done:
        break;
    case TemporaryFile::Commit::Failed:
        FailSave(SaveStage::WriteNewFile, job.path);
    case TemporaryFile::Commit::NameRefused:
        return false;
    }
    SweepLeftTemporaries(job.folder, job.name, job.bytes);
    if (!job.folder.sync(old.fd.get()))
        FailSave(SaveStage::SyncNewName, job.path);
    return true;
}
