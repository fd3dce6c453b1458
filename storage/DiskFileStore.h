#pragma once

#include "script/FileStore.h"

// The script files on disk: the load's reading and the durable save.
class DiskFileStore final : public FileStore
{
public:
    QByteArray readWholeFile(const QString &path, qsizetype maxSize) const override;
    void saveWholeFile(const QString &path, QByteArrayView bytes) const override;
};
