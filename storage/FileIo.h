#pragma once

#include <cstddef>
#include <sys/types.h>

// Every byte at the offset, over short writes and signals.
bool WriteAllAt(int fd, const char *data, size_t size, off_t at);
// Some bytes at the offset, over signals; 0 at the end, -1 on failure.
ssize_t ReadSomeAt(int fd, char *data, size_t size, off_t at);
bool SyncFile(int fd);
