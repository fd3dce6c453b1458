#pragma once

#include <QByteArray>
#include <sys/types.h>

// A new file in the folder with a name nobody uses: prefix + six letters.
// Returns its descriptor (read and write) or -1 with errno set.
int CreateUniqueFile(int folderFd, const QByteArray &prefix, mode_t mode, QByteArray *name);
// The six letters alone.
QByteArray UniqueSuffix();
