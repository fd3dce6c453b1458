#pragma once

#include "storage/FileIdentity.h"

#include <QByteArray>
#include <QString>

// Every byte of the regular file at the path. A file over maxSize bytes is
// refused unread. Throws EFOpenError (also for a FIFO, a device or a folder,
// without waiting on them), EOutOfResources or EReadError (also for a file cut
// short while it is read).
// `identity`, where given, gets the file's once it is open.
QByteArray ReadWholeFile(const QString &path, qsizetype maxSize, FileIdentity *identity = nullptr);
