/*
 * Maps the stage a save had reached to the exception thrown for it: EFCreateError for the stages
 * before any byte of the target changes, else EWriteError with one of four texts, of which two
 * also name copyPath.
 */
#include "storage/SaveFailure.h"

void FailSave(SaveStage stage, const QString &path, const QString &copyPath, CodeLocation location)
{
    switch (stage) {
    case SaveStage::FindTarget:
    case SaveStage::OpenTarget:
    case SaveStage::LockTarget:
    case SaveStage::CreateNewFile:
    case SaveStage::NoOldBytes:
        throw EFCreateError(ErrorText::cannotCreate(path), location);
    case SaveStage::WriteNewFile:
    case SaveStage::CopyOldBytes:
    case SaveStage::ReserveSpace:
    case SaveStage::RewriteInPlace:
        throw EWriteError(ErrorText::cannotWrite(path), location);
    case SaveStage::SyncNewName:
        throw EWriteError(ErrorText::savedNotOnDisk(path), location);
    case SaveStage::RemoveCopy:
    case SaveStage::StaleCopyStays:
        throw EWriteError(ErrorText::savedCopyLeft(path, copyPath), location);
    case SaveStage::PutBackOldBytes:
        throw EWriteError(ErrorText::cannotWriteKeptCopy(path, copyPath), location);
    }
    // Reached only by a value that is no enumerator; a noreturn function must not run off its end.
    throw EWriteError(ErrorText::cannotWrite(path), location);
}
