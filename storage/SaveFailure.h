#pragma once

#include "script/ScriptError.h"

#include <QString>

// The steps of a save that can fail. Which message a failure gives, and so
// what it tells the user about the old file, is decided in FailSave alone.
enum class SaveStage {
    FindTarget,      // the path, its links, its folder, the kind of file at the name
    OpenTarget,      // the existing file, opened without changing it
    LockTarget,      // another writer keeps the file
    CreateNewFile,   // a new file beside the old one, before any byte is written
    NoOldBytes,      // in place, but the old bytes cannot be read to be kept
    WriteNewFile,    // the new file written, synced and named
    SyncNewName,     // the new file has its name, but its folder could not be synced
    CopyOldBytes,    // the copy behind an in-place rewrite
    ReserveSpace,    // room for the new text, before the first byte changes
    RewriteInPlace,  // failed, and the old bytes were put back
    PutBackOldBytes, // failed, and only the copy holds the old bytes
    RemoveCopy,      // the new bytes are in place, but their copy could not be removed
    StaleCopyStays,  // the new bytes are in place; an earlier, killed save's copy stays
};

// Throws the failure of a stage: EFCreateError where nothing was changed or
// even opened for writing, EWriteError where writing began; copyPath names the
// copy that alone holds the old bytes. Only SyncNewName says that the new text
// is in place, and RemoveCopy, which names the copy left behind.
[[noreturn]] void FailSave(SaveStage stage, const QString &path, const QString &copyPath = {},
                           CodeLocation location = CodeLocation::current());
