#include "storage/SafeSave.h"

#include "storage/ExistingFile.h"
#include "storage/FileLock.h"
#include "storage/Folder.h"
#include "storage/ReplaceFile.h"
#include "storage/RewriteInPlace.h"
#include "storage/SaveFailure.h"
#include "storage/TargetPath.h"

namespace {

constexpr int kMaxReopens = 8;

} // namespace

// Not QSaveFile: it always replaces through a new file, so it would split a
// hard link and drop an owner, ACL or attribute the new file cannot carry.
void SaveBytesToFile(const QString &path, QByteArrayView bytes)
{
    TargetPath target;
    if (!ResolveTarget(path, &target))
        FailSave(SaveStage::FindTarget, path);
    const Folder folder(target.folder);
    if (!folder.valid())
        FailSave(SaveStage::FindTarget, path);
    const SaveJob job{path, folder, target.name, bytes};

    ExistingFile file;
    // Another writer that held the file may have replaced it meanwhile: then
    // the new file at the name is the one to save over.
    for (int attempt = 0;; ++attempt) {
        switch (OpenRegularFile(folder, target.name, &file)) {
        case Found::Nothing:
            SaveNewFile(job);
            return;
        case Found::Refused:
            FailSave(SaveStage::OpenTarget, path);
        case Found::RegularFile:
            break;
        }
        if (LockForWriting(file.fd.get()) == Lock::Busy)
            FailSave(SaveStage::LockTarget, path);
        if (StillNamed(folder, target.name, &file))
            break;
        if (attempt == kMaxReopens)
            FailSave(SaveStage::LockTarget, path);
    }
    if (!ReplaceThroughNewFile(job, file))
        RewriteInPlace(job, file);
}
