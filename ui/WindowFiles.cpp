/*
 * Reads, pre-save checks and saves all go through RunWaiting to one m_disk, whose remembered base
 * they share.
 */
#include "ui/WindowFiles.h"

#include "components/Waiting.h"

QByteArray WindowFiles::readWholeFile(const QString &path, qsizetype maxSize)
{
    return RunWaiting<QByteArray>(path, [&] { return m_disk.readWholeFile(path, maxSize); });
}

void WindowFiles::saveWholeFile(const QString &path, QByteArrayView bytes)
{
    // The task holds path and bytes by reference, so both must stay alive until it ends.
    RunWaiting(path, [&] { m_disk.saveWholeFile(path, bytes); });
}

BeforeSave WindowFiles::beforeSave(const QString &path)
{
    return RunWaiting<BeforeSave>(path, [&] { return m_disk.beforeSave(path); });
}
