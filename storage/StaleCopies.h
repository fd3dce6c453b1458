#pragma once

#include "storage/Folder.h"

#include <QByteArray>
#include <QString>

// Copies of old bytes that an earlier in-place save of the same file left
// beside it when it was killed. Run once the new bytes are in place, with the
// file locked, so no other save of it is under way: a stale copy that holds
// exactly the bytes this save replaced holds nothing that is lost, and goes;
// any other stays. Returns the path of one that stays, or an empty text.
QString SweepStaleCopies(const Folder &folder, const QByteArray &targetName, int oldBytesFd,
                         const QByteArray &ownCopyName);

// Temporary files that a kill left beside the file (.NAME.XXXXXX: on a file
// system without unnamed files, or in the instant before the rename). Run once
// the new bytes are in place: one that no save holds and that holds nothing but
// a beginning of the bytes just written (or nothing at all) keeps nothing that
// is not in the file now, and goes; any other stays.
void SweepLeftTemporaries(const Folder &folder, const QByteArray &targetName,
                          QByteArrayView newBytes);
