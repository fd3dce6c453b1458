#pragma once

#include "script/FileStore.h"
#include "storage/DiskFileStore.h"

// The script files as the window reaches them: the disk's own (DiskFileStore),
// each call made on the file worker while the window goes on answering
// (RunWaiting), so that a file system that stops answering never holds up the
// window. What the disk store knows of the file the text came from stays in it.
class WindowFiles final : public FileStore
{
public:
    QByteArray readWholeFile(const QString &path, qsizetype maxSize) override;
    void saveWholeFile(const QString &path, QByteArrayView bytes) override;
    BeforeSave beforeSave(const QString &path);

    const FileBase &base() const { return m_disk.base(); }
    const QString &basePath() const { return m_disk.basePath(); }
    void assumeBase(const QString &path, const FileBase &base) { m_disk.assumeBase(path, base); }

private:
    DiskFileStore m_disk;
};
