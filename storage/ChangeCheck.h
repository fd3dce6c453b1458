#pragma once

#include "storage/FileIdentity.h"

#include <QByteArrayView>
#include <QString>

// Whether the file at the path still holds exactly these bytes. Compared byte
// for byte, not by times: FAT keeps times to two seconds only.
enum class OnDisk {
    Same,
    Changed,
    Unknown, // gone, or not readable: nothing there that a save could lose unseen
};

OnDisk CompareWithDisk(const QString &path, QByteArrayView known);

// The digest a FileBase keeps of these bytes.
QByteArray DigestOf(QByteArrayView bytes);

// The file a name leads to now (links followed), where there is one.
std::optional<FileIdentity> IdentityAt(const QString &path);

// What a save to the path would replace, against the bytes of a file as the
// window last saw them.
enum class BeforeSave {
    Nothing, // no file there, or none a save would write over
    Same,    // exactly the bytes the window saw
    Changed, // other bytes: another program's change
    NotSeen, // bytes the window never showed whole, or cannot read now
};
BeforeSave CompareWithBase(const QString &path, const FileBase &base);
