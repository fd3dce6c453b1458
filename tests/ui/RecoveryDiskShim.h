#pragma once

// A slow, full or silent disk under one folder, for the recovery copy's writers.
// write() and fsync() are interposed at link time; only descriptors of the armed
// folder and of files below it meet the fault.
#ifdef __cplusplus
extern "C" {
#endif

enum RecoveryDisk {
    DiskHealthy,
    DiskSlow,     // every write and fsync takes the delay first
    DiskSlowSync, // every fsync takes the delay first
    DiskFull,     // every write fails with ENOSPC
    DiskSilent,   // no fsync ever returns
    DiskDead,     // neither a write nor an fsync ever returns
};

enum { RecoveryDiskDelayMs = 2000 };

void ArmRecoveryDisk(const char *folder, enum RecoveryDisk disk, int delayMs);

// While refused, every thread start fails with EAGAIN, as where the process has
// used up the threads it may have; pthread_create() is interposed too.
void RefuseThreadStarts(int refuse);
// Thread starts refused since the last RefuseThreadStarts(1).
int RefusedThreadStarts(void);

#ifdef __cplusplus
}
#endif
