#include "storage/SafeSave.h"

#include "storage/ExistingFile.h"
#include "storage/Folder.h"
#include "storage/ReplaceFile.h"
#include "storage/RewriteInPlace.h"
#include "storage/SaveFailure.h"
#include "storage/TargetPath.h"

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
    switch (OpenRegularFile(folder, target.name, &file)) {
    case Found::Nothing:
        SaveNewFile(job);
        return;
    case Found::Refused:
        FailSave(SaveStage::OpenTarget, path);
    case Found::RegularFile:
        break;
    }
    if (!ReplaceThroughNewFile(job, file))
        RewriteInPlace(job, file);
}
