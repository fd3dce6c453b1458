#pragma once

#include <QByteArray>
#include <sys/types.h>

// A new file in the folder with a name nobody uses: prefix + six letters.
// Returns its descriptor (read and write) or -1 with errno set.
int CreateUniqueFile(int folderFd, const QByteArray &prefix, mode_t mode, QByteArray *name);
// The six letters alone.
QByteArray UniqueSuffix();
// head + name + tail, the name cut (at a character's start) so that the six
// letters still fit in the longest name the folder's file system takes.
QByteArray FittedPrefix(int folderFd, QByteArrayView head, const QByteArray &name,
                        QByteArrayView tail);
