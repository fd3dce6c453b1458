#pragma once

#include "storage/FileDescriptor.h"

#include <QByteArray>
#include <QByteArrayView>
#include <sys/types.h>

// The new text before it has its name: unnamed where the file system allows,
// so that a killed save leaves nothing behind, else `.NAME.XXXXXX`, removed
// on every way out that did not give it the name.
class TemporaryFile
{
public:
    TemporaryFile(int folderFd, const QByteArray &targetName, mode_t mode);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    bool valid() const { return m_fd.valid(); }
    int fd() const { return m_fd.get(); }
    // Every byte, synced.
    bool writeThrough(QByteArrayView bytes) { return write(bytes) && sync(); }
    bool write(QByteArrayView bytes);
    bool sync();

    // The complete file takes the target's name where none is there yet
    // (a link, which never replaces).
    bool commitAsNewName(const QByteArray &targetName);
    // The complete file is renamed over the old file of that name.
    enum class Commit {
        Done,
        Failed,      // the new file could not be completed
        NameRefused, // complete, but it cannot take the name: the old file is untouched
    };
    Commit commitReplacing(const QByteArray &targetName);

private:
    bool nameUnnamed(const QByteArray &name);

    int m_folderFd;
    QByteArray m_prefix;
    QByteArray m_name;
    FileDescriptor m_fd;
};
