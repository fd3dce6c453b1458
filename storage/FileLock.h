#pragma once

#include "storage/FileDescriptor.h"

#include <QByteArray>

#include <sys/stat.h>

// The one lock of the editor's files, for a save and for a recovery copy alike:
// an open-file-description lock (F_OFD_SETLK) on the whole file. It belongs to
// the open file, so a second descriptor of this process does not get it either,
// and it goes when the descriptor is closed.
//
// A holder may remove the file's name as it lets go; whoever had opened that
// file before then locks a file nobody else sees. So a lock counts only once
// the name is seen to lead to the locked file still; and nobody removes a lock
// file he does not hold.
enum class Lock {
    Taken,
    Busy,        // held by another, after the wait where there is one
    Unsupported, // a file system without these locks
};

// At once, without waiting.
Lock TryLock(int fd);
// A save's lock: another editor's save of a full script takes milliseconds, so a
// lock not let go within a second (a program that keeps the file locked) is not
// waited for.
Lock LockForWriting(int fd);

// Whether the name in the folder still leads to the open file: the same device
// and inode, and still linked. `info`, where given, gets the file's status as it
// is now.
bool StillNamed(int folderFd, const QByteArray &name, int fd, struct stat *info = nullptr);

// A lock file in a folder: opened (made, 0600, where missing and `make` says so),
// locked without waiting, and kept only when its name still leads to it; one
// removed or replaced meanwhile is opened again. Anything but a regular file of
// the user's own is refused. On a file system without locks the file is held
// unlocked: one editor at a time is all it can be used by anyway.
enum class LockFile {
    Held,
    Busy,    // another holds it: its owner is at work
    Missing, // not there, and not to be made
    Refused, // no lock file of ours: another kind of file, or another user's
};
LockFile TakeLockFile(int folderFd, const QByteArray &name, bool make, FileDescriptor *held);
