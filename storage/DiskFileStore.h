#pragma once

#include "script/FileStore.h"

// The script files on disk: the load's reading and the durable save. It keeps
// the path and the bytes of the file it last read or saved whole, to tell when
// another writer has changed that file since.
class DiskFileStore final : public FileStore
{
public:
    QByteArray readWholeFile(const QString &path, qsizetype maxSize) const override;
    void saveWholeFile(const QString &path, QByteArrayView bytes) const override;

    // The path is the file last read or saved, and its bytes are not the ones
    // read or saved then. A file the user picks that is not that one never is.
    bool changedOnDisk(const QString &path) const;

private:
    mutable QString m_knownPath;
    mutable QByteArray m_knownBytes;
};
