#pragma once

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
