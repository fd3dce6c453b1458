#pragma once

// A slow or full disk under one folder, for the recovery copy's writer thread.
// write() and fsync() are interposed at link time; only descriptors of files
// below the armed folder meet the fault.
#ifdef __cplusplus
extern "C" {
#endif

enum RecoveryDisk {
    DiskHealthy,
    DiskSlow, // every write and fsync takes RecoveryDiskDelayMs first
    DiskFull, // every write fails with ENOSPC
};

enum { RecoveryDiskDelayMs = 2000 };

void ArmRecoveryDisk(const char *folder, enum RecoveryDisk disk);

#ifdef __cplusplus
}
#endif
