#pragma once

#include "storage/FileDescriptor.h"

#include <QByteArray>

// The user's own folder for what the editor keeps between saves:
// $XDG_STATE_HOME/dorvale, by default ~/.local/state/dorvale. Without HOME,
// the home folder comes from the password database.
QByteArray StateFolderPath();

// Makes the folder where it is missing, private to the user (0700) like every
// folder on the way that it makes; false where that cannot be done.
bool MakeStateFolder(const QByteArray &path);

// Why a folder cannot hold what is the user's alone.
enum class FolderTrouble {
    None,
    NoHome,       // no path at all: no home folder to put it under
    CannotMake,   // missing, and it cannot be made
    NotAFolder,   // something else has the name
    OtherOwner,   // another user's
    OpenToOthers, // others may write to it, or (reached through a link) read it
    CannotWrite,  // the user may not write to it, or not search it
};

// Opens the folder as a private place: the user's own, others kept out (0700),
// open to the user. Where it is missing it is made first (0700, as every folder
// on the way) when `make` says so; otherwise the descriptor is invalid, with no
// trouble where it could be made. A folder of the user's own that others may
// read but not write is narrowed to 0700; a link to a folder is followed only to
// one that is private already, which it leaves as it is.
FileDescriptor OpenPrivateFolder(const QByteArray &path, bool make, FolderTrouble *trouble);

// Where the user's private files go when the state folder cannot take them:
// $XDG_RUNTIME_DIR/dorvale, where that folder is the user's alone; else empty.
// It lives until the user logs out.
QByteArray SpareFolderPath();
