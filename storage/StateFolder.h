#pragma once

#include <QByteArray>

// The user's own folder for what the editor keeps between saves:
// $XDG_STATE_HOME/dorvale, by default ~/.local/state/dorvale. Without HOME,
// the home folder comes from the password database.
QByteArray StateFolderPath();

// Makes the folder where it is missing, private to the user (0700) like every
// folder on the way that it makes; false where that cannot be done.
bool MakeStateFolder(const QByteArray &path);
