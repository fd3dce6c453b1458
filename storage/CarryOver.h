#pragma once

#include <sys/stat.h>

// Makes a new file what the old one was: owner, group, mode, and every
// extended attribute with the ACL among them, and none that the new file got
// on its own (a folder's default ACL). False where the new file cannot carry
// one of them; then the old file must be rewritten in place instead.
bool CarryOver(int oldFd, const struct stat &old, int newFd);
