#pragma once

#include "storage/FileDescriptor.h"
#include "storage/Folder.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <sys/stat.h>
#include <sys/types.h>

// The old bytes of a file rewritten in place, on disk before the first of them
// changes: `NAME.alt-XXXXXX` beside the file where its folder allows, else in
// the user's state folder. Removed when the object goes, unless kept.
class OldCopy
{
public:
    OldCopy() = default;
    ~OldCopy();
    OldCopy(const OldCopy &) = delete;
    OldCopy &operator=(const OldCopy &) = delete;

    // Copies and syncs the copy and its folder; where that fails beside the
    // file (a full disk), in the state folder.
    // The copy is readable by the file's owner and group as the file was, so a
    // colleague can read their own old text; by nobody else.
    bool make(int fromFd, const struct stat &of, const Folder &beside,
              const QByteArray &targetName);
    // Puts the old bytes back over a rewrite that reached at most `touched`
    // bytes, and makes them durable; allocates nothing.
    bool restoreInto(int toFd, off_t touched);

    // Once the new bytes are in place; false where the copy stays.
    bool remove();

    off_t size() const { return m_size; }
    void keep() { m_keep = true; }
    QString path() const;
    int fd() const { return m_fd.get(); }
    // Its name, where it lies beside the file; empty in the state folder.
    QByteArray nameBeside() const { return m_stateFolder ? QByteArray() : m_name; }

private:
    bool createIn(const Folder &folder, const QByteArray &targetName);
    bool copyFrom(int fromFd);
    void shareWith(const struct stat &of);
    bool copyRange(int fromFd, int toFd, off_t from, off_t to);
    bool zeroRange(int fd, off_t from, off_t to);

    const Folder *m_folder = nullptr;
    std::unique_ptr<Folder> m_stateFolder;
    FileDescriptor m_fd;
    QByteArray m_name;
    QByteArray m_chunk;
    QList<std::pair<off_t, off_t>> m_extents; // where the old file holds data
    off_t m_size = 0;
    bool m_keep = false;
    bool m_removed = false;
};
