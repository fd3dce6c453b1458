#pragma once

// Faults for the system calls a save makes, armed in a child process. The
// calls are interposed at link time: the test's own definitions come before
// the C library's, so the production save runs unchanged and meets them.
#ifdef __cplusplus
extern "C" {
#endif

enum SaveFault {
    FaultNone,
    FaultWrite,           // writes fail with `error` once `afterBytes` bytes went through
    FaultFsync,           // fsync of a file fails with `error`
    FaultClose,           // close of a written file closes it, then reports `error`
    KillInWrite,          // SIGKILL once `afterBytes` bytes went through
    KillAtFsync,          // SIGKILL on the first fsync of a file
    KillAtLink,           // SIGKILL before the first linkat
    KillAtTruncate,       // SIGKILL before the first ftruncate of a file
    KillAtFolderSync,     // SIGKILL on the first fsync of a folder
    FaultFolderSync,      // fsync of a folder fails with `error`
    NameTakenAtLink,      // another program makes the link's new name just before the first linkat
    NoHardLinks,          // as FAT and exFAT: no O_TMPFILE, and linkat gives EPERM
    NoRenameFlags,        // NoHardLinks, and renameat2 takes no flags either (EINVAL)
    NameTakenNoHardLinks, // NoHardLinks, and the name taken as by NameTakenAtLink
    NameTakenNoRenameFlags, // NoRenameFlags, and the name taken as by NameTakenAtLink
    CopyBesideFull,         // writes to copies of old bytes beside the file fail with ENOSPC
    NoProc,                 // no /proc, as in a sandbox
    CopyStays,              // unlinkat of a copy of old bytes fails with EPERM
    RenameBusy,             // renameat gives EBUSY, as for a bind-mounted file
    SlowWrite,              // every write waits `afterBytes` microseconds first
    FaultReserve, // posix_fallocate reserves half, grows the file that far, then gives `error`
    ShortReads,   // every read of a file gives at most `afterBytes` bytes, as FUSE may
};

struct SaveFaultPlan
{
    enum SaveFault fault;
    long afterBytes;
    int error;
    int persistent; // every later call fails too, not just the first
};

// Only files under `folder`, and not the copies of old bytes (".alt-" in the
// name), meet the faults.
void ArmSaveFault(const char *folder, struct SaveFaultPlan plan);
// Bytes written to those files since the plan was armed.
long SaveFaultBytesWritten(void);
// Bytes written to copies of old bytes since the plan was armed.
long SaveFaultCopyBytes(void);
// Syncs of folders, or of their whole file system, since the plan was armed.
long SaveFaultFolderSyncs(void);
// Syncs of copies of old bytes (wherever they lie) before the first byte went
// to those files.
long SaveFaultCopySyncsBeforeWrite(void);
// The permission bits of every file made under `folder` since the plan was
// armed, together, as each file had them the moment it was made.
long SaveFaultCreatedModes(void);

#ifdef __cplusplus
}
#endif
