#pragma once

#include <QByteArray>

#include <sys/stat.h>

// Makes a new file what the old one was: owner, group, mode, the inode flags a
// user may set, and every extended attribute with the ACL among them, and none that the new file
// got on its own (a folder's default ACL). False where the new file cannot carry one of them; then
// the old file must be rewritten in place instead.
bool CarryOver(int oldFd, const struct stat &old, int newFd);

// What the system takes from a file when it is written: the set-user-id and
// set-group-id bits (for a writer without CAP_FSETID) and the file capability
// (for every writer).
struct ClearedByWriting
{
    mode_t mode = 0;
    QByteArray capability; // empty: none
};

ClearedByWriting RememberClearedByWriting(const struct stat &info, int fd);
// Puts them back where the writer may; false where the file is not as it was.
bool RestoreClearedByWriting(int fd, const ClearedByWriting &cleared);
