#pragma once

#include <sys/stat.h>

// Makes a new file what the old one was: owner, group, mode, the inode flags a
// user may set, and every extended attribute with the ACL among them, and none that the new file
// got on its own (a folder's default ACL). False where the new file cannot carry one of them; then
// the old file must be rewritten in place instead.
bool CarryOver(int oldFd, const struct stat &old, int newFd);

// A write by anyone without CAP_FSETID clears the set-user-id and set-group-id
// bits; puts them back where the writer may. False where the mode is not the
// old one afterwards.
bool KeepSetIdBits(int fd, mode_t mode);
