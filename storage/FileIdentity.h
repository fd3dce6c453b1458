#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <sys/stat.h>

// Who a file is, whatever name leads to it: its device and inode.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;

    bool operator==(const FileIdentity &) const = default;
};

inline FileIdentity IdentityOf(const struct stat &info)
{
    return {quint64(info.st_dev), quint64(info.st_ino)};
}

// What the window knows of the file its text came from, as it last loaded or
// saved it: who the file was, how long, and a digest of every byte. A file whose
// bytes it never saw whole (a load that was refused, or that stopped at a NUL)
// has no digest; a new script has no file at all.
struct FileBase
{
    std::optional<FileIdentity> identity;
    qint64 size = -1;
    QByteArray digest; // SHA-256 of the bytes; empty where they were not seen whole

    bool seenWhole() const { return !digest.isEmpty(); }
    bool operator==(const FileBase &) const = default;
};
