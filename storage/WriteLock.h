#pragma once

// One writer at a time: an open-file-description lock on the whole file, taken
// before a save changes anything and held until the descriptor is closed, so
// two editors saving one file (also through two of its names) never mix their
// bytes. A lock that is not released soon, by another editor or by a program
// that is not ours, is not waited for: the save fails instead of hanging.
enum class Lock {
    Taken,
    Busy,        // still held by another after the short wait
    Unsupported, // a file system without locks: saved without
};

Lock LockForWriting(int fd);
