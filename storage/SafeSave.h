#pragma once

#include <QByteArrayView>
#include <QString>

// Puts exactly these bytes in place of the file at the path, or leaves the old
// bytes where they were; either way the file keeps its owner, group, mode, ACL,
// extended attributes and, where it has more than one name, its inode.
//
// A plain file whose owner, group and attributes a new file can carry is
// replaced through a synced temporary file in the same folder. Any other
// regular file is rewritten in place behind a synced copy of its old bytes,
// which puts them back when the rewrite fails. Anything that is not a regular
// file is refused without being opened. A symbolic link is written through,
// unless another user planted it in a sticky folder that everyone may write.
// An existing file is locked for the whole save, so two saves never mix.
// Throws EFCreateError or EWriteError with the path as the caller gave it; a
// message says so where the new bytes are in place although the save failed.
void SaveBytesToFile(const QString &path, QByteArrayView bytes);
