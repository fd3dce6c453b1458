#pragma once

#include <QByteArray>
#include <QString>

// Where a save writes: the folder and the name of the file the user's path
// leads to once every symbolic link on the way is followed. The file need not
// exist yet.
struct TargetPath
{
    QByteArray folder;
    QByteArray name;
};

// False for a path that leads nowhere a file could be: empty, ending in "/",
// a loop of links, a link that cannot be read, or a link in a sticky folder
// that everyone may write whose owner is neither the saver nor the folder's.
bool ResolveTarget(const QString &path, TargetPath *target);
